#pragma once

// The revocation transport: one OCSP request (POST) or one CRL download (GET) over HTTP, with
// no redirects, status 200 only and a hard cap on the answer's size. It reads nothing of the
// answer and caches nothing.

#include "platform/TeskError.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tesk {

enum class OcspTransportErrorReason {
    // Raised by the transport itself.
    unsupportedURL,
    badServerResponse,
    dataLengthExceedsMaximum,
    // Failures of the exchange, passed on.
    timedOut,
    cannotConnect,
    secureConnectionFailed,
    networkConnectionLost,
};

constexpr auto teskRawValueTable(OcspTransportErrorReason) {
    using R = OcspTransportErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unsupportedURL, "revocation-unsupported-url"},
        {R::badServerResponse, "revocation-bad-server-response"},
        {R::dataLengthExceedsMaximum, "revocation-data-length-exceeds-maximum"},
        {R::timedOut, "revocation-timed-out"},
        {R::cannotConnect, "revocation-cannot-connect"},
        {R::secureConnectionFailed, "revocation-secure-connection-failed"},
        {R::networkConnectionLost, "revocation-network-connection-lost"},
    });
}

// Every failure of a fetch except cancellation, which is TeskCancellationError (system).
class OcspTransportError final : public TeskReasonError<OcspTransportErrorReason, TeskErrorDomain::trust> {
public:
    using Reason = OcspTransportErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

class OcspTransporting {
public:
    virtual ~OcspTransporting() = default;

    // The answer's body. An empty request body asks by GET (a CRL), any other by POST with
    // "application/ocsp-request". Throws OcspTransportError or TeskCancellationError.
    virtual std::vector<std::uint8_t> fetch(std::span<const std::uint8_t> requestBody, const std::string& url) const = 0;
};

class OcspTransport final : public OcspTransporting {
public:
    OcspTransport(double timeout, std::int64_t maximumResponseBytes)
        : timeout(timeout), maximumResponseBytes(maximumResponseBytes) {}

    std::vector<std::uint8_t> fetch(std::span<const std::uint8_t> requestBody, const std::string& url) const override;

    // http or https (any letter case), a non-empty host, no user name, no password; else
    // unsupportedURL.
    static void validateUrl(const std::string& url);

    // Seconds: the time-out of the whole exchange.
    double timeout;
    std::int64_t maximumResponseBytes;

    // Member-wise: the abstract base has no comparison of its own.
    friend bool operator==(const OcspTransport& a, const OcspTransport& b) {
        return a.timeout == b.timeout && a.maximumResponseBytes == b.maximumResponseBytes;
    }
};

} // namespace tesk
