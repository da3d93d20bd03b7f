#pragma once

// The time-stamp transport: an RFC 3161 query posted to a time-stamp authority over HTTP and
// the reply's bytes brought back, under rules of its own: POST only, https (or http where the
// endpoint allows it), a bounded number of redirects that stay POST and never fall from https
// to http, Basic authorization only over https and never to another origin, status 200 and
// the reply media type only, and a hard cap on the reply size.

#include "platform/http/PlatformHttp.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

enum class TspTransportErrorReason {
    endpointNotAllowed,
    credentialsRequireHttps,
    credentialUnavailable,
    transportFailure,
    timedOut,
    redirectRefused,
    unexpectedHttpStatus,
    unexpectedContentType,
    responseTooLarge,
};

constexpr auto teskRawValueTable(TspTransportErrorReason) {
    using R = TspTransportErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::endpointNotAllowed, "tsp-endpoint-not-allowed"},
        {R::credentialsRequireHttps, "tsp-credentials-require-https"},
        {R::credentialUnavailable, "tsp-credential-unavailable"},
        {R::transportFailure, "tsp-transport-failure"},
        {R::timedOut, "tsp-timed-out"},
        {R::redirectRefused, "tsp-redirect-refused"},
        {R::unexpectedHttpStatus, "tsp-unexpected-http-status"},
        {R::unexpectedContentType, "tsp-unexpected-content-type"},
        {R::responseTooLarge, "tsp-response-too-large"},
    });
}

class TspTransportError final : public TeskReasonError<TspTransportErrorReason, TeskErrorDomain::timestamp> {
public:
    using Reason = TspTransportErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

// 1 to 64 characters of a-z, 0-9 and "-", not beginning or ending with "-": the rule of every
// time-stamp authority identifier (presets, endpoints, credential keys).
bool isValidTimestampAuthorityIdentifier(std::string_view identifier) noexcept;

// Where one authority's queries go. Exists only validated.
class TspEndpoint {
public:
    // Throws TspTransportError: endpointNotAllowed for a bad identifier, a URL without scheme,
    // another scheme than http/https, or http without `allowsInsecureHttp`;
    // credentialsRequireHttps for http with either credential identifier.
    TspEndpoint(std::string identifier, std::string url, bool allowsInsecureHttp,
                std::optional<std::string> basicCredentialIdentifier = std::nullopt,
                std::optional<std::string> clientIdentityIdentifier = std::nullopt);

    const std::string& identifier() const noexcept { return identifier_; }
    const std::string& url() const noexcept { return url_; }
    bool allowsInsecureHttp() const noexcept { return allowsInsecureHttp_; }
    const std::optional<std::string>& basicCredentialIdentifier() const noexcept { return basicCredentialIdentifier_; }
    const std::optional<std::string>& clientIdentityIdentifier() const noexcept { return clientIdentityIdentifier_; }

    friend bool operator==(const TspEndpoint&, const TspEndpoint&) = default;

private:
    std::string identifier_;
    std::string url_;
    bool allowsInsecureHttp_;
    std::optional<std::string> basicCredentialIdentifier_;
    std::optional<std::string> clientIdentityIdentifier_;
};

struct TsaBasicCredential {
    std::string username;
    std::string password;

    friend bool operator==(const TsaBasicCredential&, const TsaBasicCredential&) = default;
};

// A client identity for a TLS client-certificate challenge: the certificate and its key.
using TsaClientCertificateCredential = PlatformHttpClientCertificate;

// Must be safe to call from any thread.
class TsaCredentialProviding {
public:
    virtual ~TsaCredentialProviding() = default;
    virtual std::optional<TsaBasicCredential> basicCredential(const std::string& identifier) const = 0;
    virtual std::optional<TsaClientCertificateCredential> clientCertificateCredential(const std::string& identifier) const = 0;
};

class NoTsaCredentials final : public TsaCredentialProviding {
public:
    std::optional<TsaBasicCredential> basicCredential(const std::string&) const override { return std::nullopt; }
    std::optional<TsaClientCertificateCredential> clientCertificateCredential(const std::string&) const override {
        return std::nullopt;
    }
};

class TspTransporting {
public:
    virtual ~TspTransporting() = default;
    // The reply body. Throws TspTransportError, or TeskCancellationError (system) when the
    // calling task was cancelled. Safe to call from several threads at once.
    virtual std::vector<std::uint8_t> send(std::span<const std::uint8_t> query, const TspEndpoint& endpoint) const = 0;
};

// The decisions of one send: which proposed redirects are followed and how a client
// certificate challenge is answered. Its two counters are guarded by `lock`.
class TspSessionDelegate {
public:
    TspSessionDelegate(TspEndpoint endpoint, std::shared_ptr<const TsaCredentialProviding> credentials,
                       std::int64_t maximumRedirects);

    // The request to follow for the redirect `response` of `current`, or none to refuse it.
    std::optional<PlatformHttpRequest> redirect(const PlatformHttpRequest& current, const PlatformHttpResponseHead& response);
    PlatformHttpCertificateAnswer challenge();

    std::int64_t redirectCount() const;
    bool credentialFailure() const;

private:
    TspEndpoint endpoint_;
    std::shared_ptr<const TsaCredentialProviding> credentials_;
    std::int64_t maximumRedirects_;
    mutable std::mutex lock_;
    std::int64_t redirectCount_ = 0;
    bool credentialFailure_ = false;
};

class TspTransport final : public TspTransporting {
public:
    struct Configuration {
        double timeout = 0;                   // seconds, the whole send
        std::int64_t maximumResponseBytes = 0;
        std::int64_t maximumRedirects = 0;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // The sink, when given, must outlive the transport.
    TspTransport(Configuration configuration, std::shared_ptr<const TsaCredentialProviding> credentials,
                 TeskDiagnosticSink* diagnostics = nullptr);

    std::vector<std::uint8_t> send(std::span<const std::uint8_t> query, const TspEndpoint& endpoint) const override;

    const Configuration configuration;
    const std::shared_ptr<const TsaCredentialProviding> credentials;
    TeskDiagnosticSink* const diagnostics;
};

} // namespace tesk
