#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

// The size budget handed to every CMS, attribute and certificate reader and builder. Every cap
// is inclusive: a length or count equal to it is accepted.
struct CmsLimits {
    std::int64_t maximumEncodedBytes = 65536;
    std::int64_t maximumSetMemberCount = 32;
    std::int64_t maximumElementBytes = 16384;
    std::int64_t maximumSerialNumberBytes = 64;
    std::int64_t maximumKeyIdentifierBytes = 64;
    std::int64_t maximumSignatureBytes = 1024;

    static const CmsLimits standard;

    friend bool operator==(const CmsLimits&, const CmsLimits&) = default;
};

inline constexpr CmsLimits CmsLimits::standard{};

// True when `size` exceeds the cap.
constexpr bool cmsExceeds(std::size_t size, std::int64_t cap) {
    return cap < 0 || size > static_cast<std::uint64_t>(cap);
}

} // namespace tesk
