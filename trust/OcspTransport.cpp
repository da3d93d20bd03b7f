/*
 * Performs one HTTP exchange for revocation data and turns the HTTP layer's failures into
 * OcspTransportError reasons. A fetch checks the URL first, then builds the request, sets a
 * deadline and a size cap, and lets a callback on the response head refuse the answer before its
 * body is read. Nothing is kept between calls, so a fetch depends only on its arguments and the
 * object's two limits.
 */
#include "trust/OcspTransport.hpp"

#include "platform/http/PlatformHttp.hpp"
#include "platform/TeskLocalization.hpp"
#include "trust/HttpDeadline.hpp"

#include <algorithm>

namespace tesk {

std::string OcspTransportError::userMessage() const {
    return teskLocalizedString("The revocation service could not be reached.");
}

// The scheme is compared with lower-case names, so accepting any letter case rests on
// platformParseUrl returning it in lower case.
void OcspTransport::validateUrl(const std::string& url) {
    const auto parsed = platformParseUrl(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty() ||
        parsed->hasUser || parsed->hasPassword) {
        throw OcspTransportError(OcspTransportError::Reason::unsupportedURL);
    }
}

std::vector<std::uint8_t> OcspTransport::fetch(std::span<const std::uint8_t> requestBody, const std::string& url) const {
    using Reason = OcspTransportError::Reason;
    validateUrl(url);

    PlatformHttpRequest request;
    request.url = url;
    if (requestBody.empty()) {
        request.method = "GET";
    } else {
        request.method = "POST";
        request.headers.push_back({"Content-Type", "application/ocsp-request"});
        request.body.assign(requestBody.begin(), requestBody.end());
    }

    PlatformHttpExchange exchange;
    exchange.deadline = httpDeadlineAfter(timeout);
    // A negative cap admits no byte, like a cap of 0.
    exchange.maximumResponseBytes = std::max<std::int64_t>(maximumResponseBytes, 0);
    // Redirects are never followed, so a 3xx arrives here as the final response.
    exchange.onHead = [](const PlatformHttpResponseHead& head) {
        // Other 2xx codes are refused too: a 204 fails just as a 500 does. The error thrown here
        // is not a PlatformHttpError, so the catch below does not translate it.
        if (head.status != 200) {
            throw OcspTransportError(Reason::badServerResponse);
        }
        return PlatformHttpBodyAction::read;
    };

    try {
        return platformHttpPerform(request, exchange).body;
    } catch (const PlatformHttpError& error) {
        switch (error.reason) {
        case PlatformHttpErrorReason::invalidUrl:
            throw OcspTransportError(Reason::unsupportedURL);
        case PlatformHttpErrorReason::responseTooLarge:
            throw OcspTransportError(Reason::dataLengthExceedsMaximum);
        case PlatformHttpErrorReason::notHttpResponse:
            throw OcspTransportError(Reason::badServerResponse);
        case PlatformHttpErrorReason::timedOut:
            throw OcspTransportError(Reason::timedOut);
        case PlatformHttpErrorReason::connectionFailed:
            throw OcspTransportError(Reason::cannotConnect);
        case PlatformHttpErrorReason::tlsFailed:
        case PlatformHttpErrorReason::clientCertificateUnavailable:
            throw OcspTransportError(Reason::secureConnectionFailed);
        case PlatformHttpErrorReason::exchangeFailed:
            throw OcspTransportError(Reason::networkConnectionLost);
        }
        // Reached only by a reason that has no case above; it is then reported as a lost
        // connection instead of leaving the function without a result.
        throw OcspTransportError(Reason::networkConnectionLost);
    }
}

} // namespace tesk
