#pragma once

#include "support/ByteRange.hpp"
#include "support/ByteSourceError.hpp"

#include <cstdint>
#include <optional>

namespace tesk::testing_support {

// The reason of the ByteSourceError thrown by `action`, or nothing when it did not throw one.
template <typename Action>
std::optional<ByteSourceError::Reason> reasonOf(Action&& action) {
    try {
        action();
    } catch (const ByteSourceError& error) {
        return error.reason;
    }
    return std::nullopt;
}

inline ByteRange range(std::int64_t start, std::int64_t end) {
    return *ByteRange::fromStartEnd(ByteOffset(start), ByteOffset(end));
}

} // namespace tesk::testing_support
