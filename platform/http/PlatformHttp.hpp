#pragma once

// The HTTP layer: one request and its one response over libcurl, nothing more. Redirects are
// never followed here: a 3xx response comes back like any other, with its Location resolved,
// and the caller decides hop by hop. Every exchange gets a fresh handle and connection: http
// and https only, peer and host verification on, no cookies, no cache, no stored credentials,
// no session reuse, libcurl's own Accept and Expect headers removed, one deadline for the
// whole exchange, the body capped while it arrives, and the current task's cancellation
// asked in the progress callback. A proxy named in the environment carries the exchange; only
// the server's answer is read.

#include "platform/TeskDiagnostics.hpp" // diagnosticFields() returns its field type
#include "platform/TeskError.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

struct PlatformHttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const PlatformHttpHeader&, const PlatformHttpHeader&) = default;
};

struct PlatformHttpRequest {
    // "GET" or "POST"; a POST sends `body` (possibly empty), a GET sends none.
    std::string method;
    std::string url;
    // Sent in this order after the request line and Host; nothing else is added.
    std::vector<PlatformHttpHeader> headers;
    std::vector<std::uint8_t> body;
};

struct PlatformHttpResponseHead {
    long status = 0;
    // The header fields of the final response in arrival order.
    std::vector<PlatformHttpHeader> headers;
    // Content-Length; -1 when the length is unknown (no header, chunked, unreadable).
    std::int64_t declaredLength = -1;
    // The Location field resolved against the request URL; absent when there is none or it
    // cannot be resolved.
    std::optional<std::string> location;

    // The value of the first field of that name, compared without letter case.
    std::optional<std::string> field(std::string_view name) const;
};

struct PlatformHttpResponse {
    PlatformHttpResponseHead head;
    std::vector<std::uint8_t> body;
};

enum class PlatformHttpBodyAction {
    read, // go on and read the body
    skip, // end the exchange here and return the head with an empty body
};

enum class PlatformHttpErrorReason {
    invalidUrl,                   // not an absolute http or https URL with a host
    timedOut,                     // the deadline passed
    responseTooLarge,             // declared or received body above the cap
    clientCertificateUnavailable, // the server asked for a certificate and the caller refused
    connectionFailed,             // no connection (resolve, connect, reset)
    tlsFailed,                    // handshake or certificate verification failed
    notHttpResponse,              // the peer did not answer in HTTP
    exchangeFailed,               // any other failure of the exchange
};

constexpr auto teskRawValueTable(PlatformHttpErrorReason) {
    using R = PlatformHttpErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::invalidUrl, "http-invalid-url"},
        {R::timedOut, "http-timed-out"},
        {R::responseTooLarge, "http-response-too-large"},
        {R::clientCertificateUnavailable, "http-client-certificate-unavailable"},
        {R::connectionFailed, "http-connection-failed"},
        {R::tlsFailed, "http-tls-failed"},
        {R::notHttpResponse, "http-not-http-response"},
        {R::exchangeFailed, "http-exchange-failed"},
    });
}

// Every failure of an exchange except cancellation, which is TeskCancellationError (system).
class PlatformHttpError final : public TeskReasonError<PlatformHttpErrorReason, TeskErrorDomain::io> {
public:
    using Reason = PlatformHttpErrorReason;
    explicit PlatformHttpError(Reason reason, int curlCode = 0) : TeskReasonError(reason), curlCode(curlCode) {}

    std::string userMessage() const override;

    // The libcurl result code behind the failure, 0 when there was none.
    int curlCode;
};

// A client certificate with its private key, both DER (the key as PKCS#8 or a bare key).
struct PlatformHttpClientCertificate {
    std::vector<std::uint8_t> certificateDer;
    std::vector<std::uint8_t> privateKeyDer;

    friend bool operator==(const PlatformHttpClientCertificate&, const PlatformHttpClientCertificate&) = default;
};

struct PlatformHttpCertificateAnswer {
    enum class Kind {
        withoutCertificate, // the handshake goes on; the server decides
        refuse,             // the exchange ends
        present,            // `certificate` is presented
    };
    Kind kind = Kind::withoutCertificate;
    PlatformHttpClientCertificate certificate;
};

struct PlatformHttpExchange {
    // The end of the whole exchange: connection, request and body.
    std::chrono::steady_clock::time_point deadline;
    // Largest body read; a declared length above it is refused before the body is read.
    std::int64_t maximumResponseBytes = 0;
    // Asked once the head of the final (non-1xx) response has arrived, before any body byte is
    // kept. Whatever it throws ends the exchange and reaches the caller unchanged. Unset: read.
    std::function<PlatformHttpBodyAction(const PlatformHttpResponseHead&)> onHead;
    // Asked when the TLS server requests a client certificate. Unset: go on without one.
    // A refusal ends the exchange with clientCertificateUnavailable.
    std::function<PlatformHttpCertificateAnswer()> onClientCertificateRequest;
};

// One exchange. Throws PlatformHttpError, TeskCancellationError (system) when the current
// task was cancelled, or what `onHead` threw.
PlatformHttpResponse platformHttpPerform(const PlatformHttpRequest& request, const PlatformHttpExchange& exchange);

// An absolute URL taken apart by libcurl's parser; schemes and hosts come back in lower case.
struct PlatformUrl {
    std::string scheme;
    std::string host;
    std::optional<long> port; // the explicit port only
    bool hasUser = false;
    bool hasPassword = false;

    friend bool operator==(const PlatformUrl&, const PlatformUrl&) = default;
};

// Absent when the text is not an absolute URL with a scheme (any scheme is taken apart).
std::optional<PlatformUrl> platformParseUrl(std::string_view text);

// `reference` resolved against the absolute `base`; absent when either cannot be parsed.
std::optional<std::string> platformResolveUrl(std::string_view base, std::string_view reference);

// Test hook: the certificate authority file that verifies https peers instead of the system
// store; unset returns to the system store.
void platformSetHttpTestCertificateAuthorityFile(std::optional<std::string> path);

} // namespace tesk
