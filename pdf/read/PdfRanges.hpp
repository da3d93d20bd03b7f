#pragma once

// Range building shared by the PDF readers, in plain 64-bit positions.

#include "support/ByteSource.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>

namespace tesk {

// The range (start, length) of the source; errors are the source's own.
inline ByteRange pdfCheckedRange(const ByteSource& source, std::int64_t start, std::int64_t length) {
    return source.checkedIntegerRange(start, length);
}

// The span [start, end) of tokens read in order; anything else is a broken invariant.
inline ByteRange pdfSpan(std::int64_t start, std::int64_t end, const char* invariantName) {
    const auto from = ByteOffset::fromRawValue(start);
    const auto to = ByteOffset::fromRawValue(end);
    if (from && to) {
        if (auto range = ByteRange::fromStartEnd(*from, *to)) return *range;
    }
    throw TeskInvariantError(invariantName);
}

} // namespace tesk
