#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

enum class DerAlgorithmErrorReason {
    unsupportedAlgorithm,
    algorithmParametersMismatch,
    inconsistentPssParameters,
};

constexpr auto teskRawValueTable(DerAlgorithmErrorReason) {
    using R = DerAlgorithmErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unsupportedAlgorithm, "unsupported-algorithm"},
        {R::algorithmParametersMismatch, "algorithm-parameters-mismatch"},
        {R::inconsistentPssParameters, "inconsistent-pss-parameters"},
    });
}

// Well-formed DER naming an algorithm, or algorithm parameters, outside the vocabulary Tesk
// accepts. The algorithm identifier reader sits below every structure that names an algorithm
// (CMS, certificates, time stamps, OCSP, CRLs), so its refusals are its own; their codes and
// message are those the CMS profile error gives for the same reasons.
class DerAlgorithmError final : public TeskReasonError<DerAlgorithmErrorReason, TeskErrorDomain::asn1> {
public:
    using Reason = DerAlgorithmErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
