#pragma once

#include "platform/TeskDiagnostics.hpp" // diagnosticFields() returns its field type
#include "platform/TeskError.hpp"

namespace tesk {

enum class ByteSourceErrorReason {
    rangeOutOfBounds,
    offsetOverflow,
    totalSizeLimitExceeded,
    allocationLimitExceeded,
    scanDistanceLimitExceeded,
    rangesNotOrderedAndDisjoint,
    sourceChangedAfterOpen,
    unreadableSource,
};

constexpr auto teskRawValueTable(ByteSourceErrorReason) {
    using R = ByteSourceErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::rangeOutOfBounds, "range-out-of-bounds"},
        {R::offsetOverflow, "offset-overflow"},
        {R::totalSizeLimitExceeded, "total-size-limit-exceeded"},
        {R::allocationLimitExceeded, "allocation-limit-exceeded"},
        {R::scanDistanceLimitExceeded, "scan-distance-limit-exceeded"},
        {R::rangesNotOrderedAndDisjoint, "ranges-not-ordered-and-disjoint"},
        {R::sourceChangedAfterOpen, "source-changed-after-open"},
        {R::unreadableSource, "unreadable-source"},
    });
}

// The error of byte sources and byte ranges, and of every component that reports a bad range
// or an exceeded input budget in those terms.
class ByteSourceError final : public TeskReasonError<ByteSourceErrorReason, TeskErrorDomain::io> {
public:
    using Reason = ByteSourceErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
