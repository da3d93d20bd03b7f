#pragma once

#include "platform/Checked.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace tesk {

class ByteLength;

// A byte position counted from the start of a source; never negative. Arithmetic refuses
// overflow and negative results by yielding nothing, never a wrapped or clamped value.
class ByteOffset {
public:
    constexpr ByteOffset() noexcept = default;
    // For values known to be non-negative: a negative argument is a programming error.
    constexpr explicit ByteOffset(std::int64_t rawValue) noexcept : rawValue_(rawValue) {
        if (rawValue < 0) {
            teskFatal("negative byte offset");
        }
    }
    // Nothing when the value is negative (for values read from input).
    static constexpr std::optional<ByteOffset> fromRawValue(std::int64_t rawValue) noexcept {
        if (rawValue < 0) {
            return std::nullopt;
        }
        return ByteOffset(rawValue);
    }

    static const ByteOffset zero;

    constexpr std::int64_t rawValue() const noexcept { return rawValue_; }

    // offset + length; nothing on overflow.
    constexpr std::optional<ByteOffset> advanced(ByteLength by) const noexcept;
    // other - this; nothing when other lies before this.
    constexpr std::optional<ByteLength> distance(ByteOffset to) const noexcept;
    // offset - length; nothing when negative.
    constexpr std::optional<ByteOffset> retreated(ByteLength by) const noexcept;

    friend constexpr auto operator<=>(const ByteOffset&, const ByteOffset&) = default;

private:
    std::int64_t rawValue_ = 0;
};

// A byte count; never negative.
class ByteLength {
public:
    constexpr ByteLength() noexcept = default;
    // For values known to be non-negative: a negative argument is a programming error.
    constexpr explicit ByteLength(std::int64_t rawValue) noexcept : rawValue_(rawValue) {
        if (rawValue < 0) {
            teskFatal("negative byte length");
        }
    }
    // Nothing when the value is negative.
    static constexpr std::optional<ByteLength> fromRawValue(std::int64_t rawValue) noexcept {
        if (rawValue < 0) {
            return std::nullopt;
        }
        return ByteLength(rawValue);
    }
    // The size of an in-memory buffer; nothing when it cannot be represented.
    static constexpr std::optional<ByteLength> fromSize(std::size_t size) noexcept {
        if (size > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return ByteLength(static_cast<std::int64_t>(size));
    }

    static const ByteLength zero;

    constexpr std::int64_t rawValue() const noexcept { return rawValue_; }

    // Nothing on overflow.
    constexpr std::optional<ByteLength> adding(ByteLength other) const noexcept {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(rawValue_, other.rawValue_, &sum)) {
            return std::nullopt;
        }
        return ByteLength(sum);
    }
    // Nothing when the factor is negative or the product overflows.
    constexpr std::optional<ByteLength> multiplied(std::int64_t factor) const noexcept {
        std::int64_t product = 0;
        if (factor < 0 || __builtin_mul_overflow(rawValue_, factor, &product)) {
            return std::nullopt;
        }
        return ByteLength(product);
    }

    friend constexpr auto operator<=>(const ByteLength&, const ByteLength&) = default;

private:
    std::int64_t rawValue_ = 0;
};

inline constexpr ByteOffset ByteOffset::zero{};
inline constexpr ByteLength ByteLength::zero{};

constexpr std::optional<ByteOffset> ByteOffset::advanced(ByteLength by) const noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(rawValue_, by.rawValue(), &sum)) {
        return std::nullopt;
    }
    return ByteOffset(sum);
}

constexpr std::optional<ByteLength> ByteOffset::distance(ByteOffset to) const noexcept {
    if (to.rawValue_ < rawValue_) {
        return std::nullopt;
    }
    return ByteLength(to.rawValue_ - rawValue_);
}

constexpr std::optional<ByteOffset> ByteOffset::retreated(ByteLength by) const noexcept {
    if (by.rawValue() > rawValue_) {
        return std::nullopt;
    }
    return ByteOffset(rawValue_ - by.rawValue());
}

// The half-open span [start, end) with end = start + length; no construction can break that.
class ByteRange {
public:
    // The empty range at 0.
    constexpr ByteRange() noexcept = default;
    // The range from offset 0 of this length.
    constexpr explicit ByteRange(ByteLength length) noexcept
        : length_(length), end_(length.rawValue()) {}

    // Nothing when start + length overflows.
    static constexpr std::optional<ByteRange> fromStartLength(ByteOffset start, ByteLength length) noexcept {
        const auto end = start.advanced(length);
        if (!end) {
            return std::nullopt;
        }
        return ByteRange(start, length, *end);
    }
    // Nothing when end lies before start.
    static constexpr std::optional<ByteRange> fromStartEnd(ByteOffset start, ByteOffset end) noexcept {
        const auto length = start.distance(end);
        if (!length) {
            return std::nullopt;
        }
        return ByteRange(start, *length, end);
    }

    constexpr ByteOffset start() const noexcept { return start_; }
    constexpr ByteLength length() const noexcept { return length_; }
    constexpr ByteOffset end() const noexcept { return end_; }

    constexpr bool isEmpty() const noexcept { return length_ == ByteLength::zero; }

    // Empty ranges overlap nothing; ranges that only touch do not overlap.
    constexpr bool overlaps(const ByteRange& other) const noexcept {
        return !isEmpty() && !other.isEmpty() && other.start_ < end_ && start_ < other.end_;
    }

    friend constexpr bool operator==(const ByteRange&, const ByteRange&) = default;

private:
    constexpr ByteRange(ByteOffset start, ByteLength length, ByteOffset end) noexcept
        : start_(start), length_(length), end_(end) {}

    ByteOffset start_;
    ByteLength length_;
    ByteOffset end_;
};

} // namespace tesk

template <>
struct std::hash<tesk::ByteOffset> {
    std::size_t operator()(tesk::ByteOffset value) const noexcept { return std::hash<std::int64_t>{}(value.rawValue()); }
};

template <>
struct std::hash<tesk::ByteLength> {
    std::size_t operator()(tesk::ByteLength value) const noexcept { return std::hash<std::int64_t>{}(value.rawValue()); }
};

template <>
struct std::hash<tesk::ByteRange> {
    std::size_t operator()(const tesk::ByteRange& range) const noexcept {
        // start, length, end in this order.
        std::size_t seed = 0;
        for (const std::int64_t part : {range.start().rawValue(), range.length().rawValue(), range.end().rawValue()}) {
            seed ^= std::hash<std::int64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};
