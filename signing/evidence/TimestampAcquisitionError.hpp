#pragma once

// The refusals of time-stamp acquisition that are its own (transport, reader and validator
// errors reach the caller unchanged).

#include "platform/TeskError.hpp"

namespace tesk {

enum class TimestampAcquisitionErrorReason { presetNotFound, presetDisabled, tokenNotGranted };

constexpr auto teskRawValueTable(TimestampAcquisitionErrorReason) {
    using R = TimestampAcquisitionErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::presetNotFound, "timestamp-preset-not-found"},
        {R::presetDisabled, "timestamp-preset-disabled"},
        {R::tokenNotGranted, "timestamp-token-not-granted"},
    });
}

class TimestampAcquisitionError final
    : public TeskReasonError<TimestampAcquisitionErrorReason, TeskErrorDomain::timestamp> {
public:
    using Reason = TimestampAcquisitionErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
