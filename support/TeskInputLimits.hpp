#pragma once

#include <cstdint>

namespace tesk {

// The one budget of every reader and writer of untrusted input. Passed in as a value, never
// read from a global; a test tightens one field with a designated initializer
// (TeskInputLimits{.maximumNestingDepth = 2}). Byte sources enforce the first three fields;
// the PDF components enforce the others.
struct TeskInputLimits {
    std::uint64_t maximumTotalBytes = 268435456;      // largest source that may be opened
    std::uint64_t maximumAllocationBytes = 67108864;  // largest single read
    std::uint64_t maximumScanDistanceBytes = 1048576; // longest window of a pattern search
    std::int64_t maximumNestingDepth = 64;
    std::int64_t maximumCollectionCount = 65536;
    std::int64_t maximumTokenCount = 5000000;
    std::int64_t maximumObjectCount = 500000;
    std::int64_t maximumDecompressionRatio = 256;
    std::int64_t maximumCachedObjectStreams = 8;
    std::int64_t maximumRevisionCount = 1024;
    std::int64_t maximumPageCount = 10000;

    static const TeskInputLimits standard;

    friend bool operator==(const TeskInputLimits&, const TeskInputLimits&) = default;
};

inline constexpr TeskInputLimits TeskInputLimits::standard{};

} // namespace tesk
