/*
 * Sends a time-stamp query as an HTTP POST and returns the body of the reply once its status and
 * content type have passed. Each send builds one request and one delegate, then loops: the
 * platform performs the request, and the delegate either turns a redirect into the next request or
 * refuses it. The delegate also answers requests for a client certificate and keeps its redirect
 * count and failure flag behind a lock. Failures leave send as a TspTransportError after a
 * diagnostic event, if a sink is set; cancellation passes through unchanged.
 */
#include "trust/TspTransport.hpp"

#include "platform/Checked.hpp"
#include "platform/DiagnosticName.hpp"
#include "platform/TeskLocalization.hpp"
#include "trust/HttpDeadline.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace tesk {

namespace {

using Reason = TspTransportErrorReason;

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
std::string lowerCased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

// The lower-cased scheme, or empty when the text is no URL with a scheme.
std::string schemeOf(std::string_view url) {
    const auto parsed = platformParseUrl(url);
    return parsed ? parsed->scheme : std::string();
}

// (scheme, host, port) with the port made explicit, as origins are compared.
std::tuple<std::string, std::string, long> originOf(std::string_view url) {
    const auto parsed = platformParseUrl(url);
    if (!parsed) {
        // The empty scheme cannot equal that of an endpoint, whose constructor refuses a URL
        // without one, so such a URL counts as a foreign origin.
        return {"", "", 80};
    }
    const long port = parsed->port.value_or(parsed->scheme == "https" ? 443 : 80);
    return {parsed->scheme, parsed->host, port};
}

// Other 3xx codes, such as 300 and 304, are not followed; the head check in send ends them as an
// unexpected status.
bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Compares the media type alone: parameters after ';' are dropped, blanks trimmed and case
// ignored, so "Application/Timestamp-Reply ; x=1" passes. A missing header does not.
bool isTimestampReply(const std::optional<std::string>& contentType) {
    if (!contentType) {
        return false;
    }
    std::string_view mediaType(*contentType);
    mediaType = mediaType.substr(0, mediaType.find(';'));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!mediaType.empty() && blank(mediaType.front())) mediaType.remove_prefix(1);
    while (!mediaType.empty() && blank(mediaType.back())) mediaType.remove_suffix(1);
    return lowerCased(mediaType) == "application/timestamp-reply";
}

// RFC 4648 base64 with padding and no line breaks.
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each char goes through uint8_t first, because a signed char of 0x80 or above would be
        // sign-extended and overwrite the higher bits.
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes remain and are padded to four characters: "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    if (const auto rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Adds only the Basic credential. A client certificate is not part of the request; the delegate
// supplies it when the handshake asks.
PlatformHttpRequest buildRequest(std::span<const std::uint8_t> query, const TspEndpoint& endpoint,
                                 const TsaCredentialProviding& credentials) {
    PlatformHttpRequest request;
    request.method = "POST";
    request.url = endpoint.url();
    request.headers = {{"Content-Type", "application/timestamp-query"}, {"Accept", "application/timestamp-reply"}};
    request.body.assign(query.begin(), query.end());
    if (const auto& identifier = endpoint.basicCredentialIdentifier()) {
        // Tested before the provider is asked, so no password is fetched for a connection that is
        // not https. The endpoint's constructor enforces the same rule earlier.
        if (schemeOf(endpoint.url()) != "https") {
            throw TspTransportError(Reason::credentialsRequireHttps);
        }
        const auto credential = credentials.basicCredential(*identifier);
        if (!credential) {
            throw TspTransportError(Reason::credentialUnavailable);
        }
        request.headers.push_back({"Authorization", "Basic " + base64(credential->username + ":" + credential->password)});
    }
    return request;
}

const TeskDiagnosticCategory& postCategory() {
    static const TeskDiagnosticCategory category("timestamp", "post");
    return category;
}

} // namespace

// Every reason except timedOut shares the general text; the exact reason goes to the diagnostics
// in send.
std::string TspTransportError::userMessage() const {
    // A time-out has one cause, as its title says: the authority was there and gave no answer.
    if (reason == Reason::timedOut) {
        return teskLocalizedString("The time-stamp authority did not answer in time. No time-stamp was issued.");
    }
    return teskLocalizedString("The time-stamp service could not be reached safely. No time-stamp was issued.");
}

// The rule for diagnostic names applies because send puts the identifier into a diagnostic code.
bool isValidTimestampAuthorityIdentifier(std::string_view identifier) noexcept {
    return isValidDiagnosticName(identifier);
}

// Throws on a combination that is not allowed, so an endpoint that exists has a valid identifier
// and either https or explicitly allowed http without credentials.
TspEndpoint::TspEndpoint(std::string identifier, std::string url, bool allowsInsecureHttp,
                         std::optional<std::string> basicCredentialIdentifier,
                         std::optional<std::string> clientIdentityIdentifier)
    : identifier_(std::move(identifier)),
      url_(std::move(url)),
      allowsInsecureHttp_(allowsInsecureHttp),
      basicCredentialIdentifier_(std::move(basicCredentialIdentifier)),
      clientIdentityIdentifier_(std::move(clientIdentityIdentifier)) {
    // Reads the members, since the parameters of the same meaning have been moved from by now.
    const auto scheme = schemeOf(url_);
    if (!isValidTimestampAuthorityIdentifier(identifier_) || scheme.empty()) {
        throw TspTransportError(Reason::endpointNotAllowed);
    }
    // With https the insecure flag makes no difference and either kind of credential may be named.
    if (scheme == "https") {
        return;
    }
    if (scheme != "http" || !allowsInsecureHttp_) {
        throw TspTransportError(Reason::endpointNotAllowed);
    }
    if (basicCredentialIdentifier_ || clientIdentityIdentifier_) {
        throw TspTransportError(Reason::credentialsRequireHttps);
    }
}

TspSessionDelegate::TspSessionDelegate(TspEndpoint endpoint, std::shared_ptr<const TsaCredentialProviding> credentials,
                                       std::int64_t maximumRedirects)
    : endpoint_(std::move(endpoint)), credentials_(std::move(credentials)), maximumRedirects_(maximumRedirects) {
    teskPrecondition(credentials_ != nullptr, "time-stamp transport without a credential provider");
}

// Decides on one redirect and performs nothing itself: it returns the request to send next, or
// nullopt to refuse.
std::optional<PlatformHttpRequest> TspSessionDelegate::redirect(const PlatformHttpRequest& current,
                                                                const PlatformHttpResponseHead& response) {
    std::int64_t earlier = 0;
    {
        // Reading and raising the count under one lock gives every proposal its own number. With a
        // maximum of 2, the first two see 0 and 1 and may go on, while the third sees 2 and is
        // refused.
        std::lock_guard guard(lock_);
        earlier = redirectCount_;
        ++redirectCount_; // refused proposals count too
    }
    if (!response.location) {
        return std::nullopt;
    }
    // The hop's origin is the URL that answered with the redirect.
    const std::string& hopUrl = current.url;
    if (earlier >= maximumRedirects_) {
        return std::nullopt;
    }
    // What an HTTP client proposes: 307 and 308 repeat the request, the others turn it into a
    // GET, which a time-stamp query cannot be.
    const bool keepsMethod = response.status == 307 || response.status == 308;
    const std::string method = keepsMethod ? current.method : "GET";
    if (method != "POST") {
        return std::nullopt;
    }
    // A Location without a scheme gives an empty string here and is refused below.
    const auto scheme = schemeOf(*response.location);
    // An http target needs an http endpoint that allows it and a hop that was itself http. A chain
    // that has reached https therefore cannot drop back: http to https to http is refused at the
    // last step.
    const bool acceptable =
        scheme == "https" || (scheme == "http" && schemeOf(endpoint_.url()) != "https" &&
                              endpoint_.allowsInsecureHttp() && schemeOf(hopUrl) == "http");
    if (!acceptable) {
        return std::nullopt;
    }
    PlatformHttpRequest next = current;
    next.url = *response.location;
    // The comparison is with the endpoint, not the previous hop. Because next is copied from
    // current, an Authorization header removed once stays removed, even if a later hop returns to
    // the first origin.
    if (originOf(next.url) != originOf(endpoint_.url())) {
        std::erase_if(next.headers, [](const PlatformHttpHeader& header) {
            return lowerCased(header.name) == "authorization";
        });
    }
    return next;
}

// Answers in one of three ways: the default when the endpoint names no identity, present when the
// provider has the certificate, and refuse when it does not.
PlatformHttpCertificateAnswer TspSessionDelegate::challenge() {
    PlatformHttpCertificateAnswer answer;
    const auto& identifier = endpoint_.clientIdentityIdentifier();
    if (!identifier) {
        return answer; // default handling: the handshake goes on without a certificate
    }
    std::optional<TsaClientCertificateCredential> credential;
    try {
        credential = credentials_->clientCertificateCredential(*identifier);
    } catch (...) {
        // A provider that throws is treated like one that has no certificate, so the exception
        // does not leave this callback.
        credential.reset();
    }
    if (credential) {
        answer.kind = PlatformHttpCertificateAnswer::Kind::present;
        answer.certificate = std::move(*credential);
        return answer;
    }
    {
        // Recorded so that send can tell, after the exchange has failed, that the credential was
        // what was lacking. The flag is not cleared again.
        std::lock_guard guard(lock_);
        credentialFailure_ = true;
    }
    answer.kind = PlatformHttpCertificateAnswer::Kind::refuse;
    return answer;
}

std::int64_t TspSessionDelegate::redirectCount() const {
    std::lock_guard guard(lock_);
    return redirectCount_;
}

bool TspSessionDelegate::credentialFailure() const {
    std::lock_guard guard(lock_);
    return credentialFailure_;
}

// The provider is shared, but the sink is a plain pointer that is not owned: it may be null, and
// otherwise must outlive the transport.
TspTransport::TspTransport(Configuration configuration, std::shared_ptr<const TsaCredentialProviding> credentials,
                           TeskDiagnosticSink* diagnostics)
    : configuration(configuration), credentials(std::move(credentials)), diagnostics(diagnostics) {
    // this-> is needed because the parameter hides the member and has already been moved from.
    teskPrecondition(this->credentials != nullptr, "time-stamp transport without a credential provider");
}

std::vector<std::uint8_t> TspTransport::send(std::span<const std::uint8_t> query, const TspEndpoint& endpoint) const {
    const auto start = std::chrono::steady_clock::now();
    // Computed anew at each call, so the duration runs from the start of send to the moment of the
    // report, redirects included.
    const auto commonFields = [&] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return std::vector<TeskDiagnosticField>{
            {"endpoint", TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::timestamp, endpoint.identifier()))},
            {"duration", TeskDiagnosticValue::durationMilliseconds(elapsed.count())},
        };
    };
    // Reports the failure and returns the error instead of throwing it, so that callers write
    // "throw fail(...)". The handlers below throw from outside the try block, so no sibling
    // handler catches the result and reports it twice.
    const auto fail = [&](Reason reason) {
        if (diagnostics != nullptr) {
            auto fields = commonFields();
            fields.emplace_back("code", TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::timestamp, rawValue(reason))));
            teskEmit(diagnostics, {postCategory(), TeskDiagnosticSeverity::fault, std::nullopt, std::move(fields)});
        }
        return TspTransportError(reason);
    };

    try {
        PlatformHttpRequest current = buildRequest(query, endpoint, *credentials);
        // One delegate serves all hops; a new one per hop would restart the redirect count.
        TspSessionDelegate delegate(endpoint, credentials, configuration.maximumRedirects);

        PlatformHttpExchange exchange;
        // Set once before the loop, so all redirects share one time limit instead of each getting
        // a fresh one.
        exchange.deadline = httpDeadlineAfter(configuration.timeout);
        // A negative limit is raised to 0.
        exchange.maximumResponseBytes = std::max<std::int64_t>(configuration.maximumResponseBytes, 0);
        // Judges the head before the body: a redirect is skipped, a 200 with the right content
        // type is read, and anything else ends the send with its own reason.
        exchange.onHead = [](const PlatformHttpResponseHead& head) {
            if (isRedirectStatus(head.status)) {
                return PlatformHttpBodyAction::skip; // decided below, without its body
            }
            if (head.status != 200) {
                throw TspTransportError(Reason::unexpectedHttpStatus);
            }
            if (!isTimestampReply(head.field("Content-Type"))) {
                throw TspTransportError(Reason::unexpectedContentType);
            }
            return PlatformHttpBodyAction::read;
        };
        // Holds the delegate by reference, which works because the delegate is declared before the
        // exchange and so outlives it.
        exchange.onClientCertificateRequest = [&delegate] { return delegate.challenge(); };

        for (;;) {
            PlatformHttpResponse response;
            try {
                response = platformHttpPerform(current, exchange);
            } catch (const PlatformHttpError& error) {
                if (error.reason == PlatformHttpErrorReason::clientCertificateUnavailable && delegate.credentialFailure()) {
                    throw TspTransportError(Reason::credentialUnavailable);
                }
                // Goes to the outer handler, whose switch picks the reason.
                throw;
            }
            if (isRedirectStatus(response.head.status)) {
                auto next = delegate.redirect(current, response.head);
                if (!next) {
                    throw TspTransportError(Reason::redirectRefused);
                }
                // The loop ends because the delegate refuses once the maximum number of redirects
                // has been followed.
                current = std::move(*next);
                continue;
            }
            if (diagnostics != nullptr) {
                auto fields = commonFields();
                // The constant is right here, since the head check lets no other status through
                // except the redirects handled above.
                fields.emplace_back("http-status", TeskDiagnosticValue::count(200));
                fields.emplace_back("size", TeskDiagnosticValue::size(teskSizeBucket(static_cast<std::int64_t>(response.body.size()))));
                teskEmit(diagnostics, {postCategory(), TeskDiagnosticSeverity::info, std::nullopt, std::move(fields)});
            }
            // The explicit move avoids a copy, as a member of a local object is not moved
            // implicitly on return.
            return std::move(response.body);
        }
    } catch (const TeskCancellationError&) {
        // Has to stand before the catch-all, which would turn a cancellation into a reported
        // transport failure.
        throw;
    } catch (const TspTransportError& error) {
        // Keeps the reason, but passes through fail so that errors thrown while building the
        // request or checking the head are reported as well.
        throw fail(error.reason);
    } catch (const PlatformHttpError& error) {
        switch (error.reason) {
        case PlatformHttpErrorReason::timedOut:
            throw fail(Reason::timedOut);
        case PlatformHttpErrorReason::responseTooLarge:
            throw fail(Reason::responseTooLarge);
        case PlatformHttpErrorReason::clientCertificateUnavailable:
            throw fail(Reason::credentialUnavailable);
        default:
            throw fail(Reason::transportFailure);
        }
    } catch (...) {
        // Also takes in other exceptions, such as one thrown by the provider while the Basic
        // credential is fetched.
        throw fail(Reason::transportFailure);
    }
}

} // namespace tesk
