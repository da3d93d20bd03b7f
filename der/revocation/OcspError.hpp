#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

enum class OcspErrorReason {
    malformedResponse,
    unsupportedResponseType,
    limitExceeded,
    malformedCertId,
};

constexpr auto teskRawValueTable(OcspErrorReason) {
    using R = OcspErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::malformedResponse, "ocsp-malformed-response"},
        {R::unsupportedResponseType, "ocsp-unsupported-response-type"},
        {R::limitExceeded, "ocsp-limit-exceeded"},
        {R::malformedCertId, "ocsp-malformed-cert-id"},
    });
}

// The one error of OCSP requests and responses (RFC 6960) apart from DER and profile faults.
class OcspError final : public TeskReasonError<OcspErrorReason, TeskErrorDomain::trust> {
public:
    using Reason = OcspErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
