#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

enum class TspErrorReason {
    invalidNonce,
    invalidImprint,
    malformedResponse,
    statusForbidsToken,
    tokenMissing,
    tokenWithoutCertificates,
    unexpectedTokenContent,
    malformedTstInfo,
    unsupportedExtension,
    limitExceeded,
};

constexpr auto teskRawValueTable(TspErrorReason) {
    using R = TspErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::invalidNonce, "tsp-invalid-nonce"},
        {R::invalidImprint, "tsp-invalid-imprint"},
        {R::malformedResponse, "tsp-malformed-response"},
        {R::statusForbidsToken, "tsp-status-forbids-token"},
        {R::tokenMissing, "tsp-token-missing"},
        {R::tokenWithoutCertificates, "tsp-token-without-certificates"},
        {R::unexpectedTokenContent, "tsp-unexpected-token-content"},
        {R::malformedTstInfo, "tsp-malformed-tst-info"},
        {R::unsupportedExtension, "tsp-unsupported-extension"},
        {R::limitExceeded, "tsp-limit-exceeded"},
    });
}

// The error of the RFC 3161 request, response, token and TSTInfo: well-formed input that is not
// the time-stamp exchange Tesk accepts. It names only the rule broken.
class TspError final : public TeskReasonError<TspErrorReason, TeskErrorDomain::timestamp> {
public:
    using Reason = TspErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
