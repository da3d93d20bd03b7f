#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

enum class CrlErrorReason {
    malformedCrl,
    limitExceeded,
};

constexpr auto teskRawValueTable(CrlErrorReason) {
    using R = CrlErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::malformedCrl, "crl-malformed"},
        {R::limitExceeded, "crl-limit-exceeded"},
    });
}

// The error of the revocation list reader for faults it finds itself (RFC 5280 structure and
// its own size bounds); DER and algorithm faults keep their own error types.
class CrlError final : public TeskReasonError<CrlErrorReason, TeskErrorDomain::trust> {
public:
    using Reason = CrlErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
