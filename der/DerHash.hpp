#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tesk {

// Accumulates the structural hash of a DER value: each type feeds its fields in order.
class DerHasher {
public:
    void add(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            addByte(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    // A length, then the bytes, so that neighbouring fields cannot run into each other.
    void addBytes(std::span<const std::uint8_t> bytes) {
        add(bytes.size());
        for (const auto b : bytes) {
            addByte(b);
        }
    }
    void addText(std::string_view text) {
        add(text.size());
        for (const char c : text) {
            addByte(static_cast<std::uint8_t>(c));
        }
    }
    std::size_t value() const { return static_cast<std::size_t>(state_); }

private:
    void addByte(std::uint8_t b) {
        state_ ^= b;
        state_ *= 0x100000001B3ull; // FNV-1a
    }
    std::uint64_t state_ = 0xCBF29CE484222325ull;
};

template <typename T>
concept DerHashable = requires(const T& value, DerHasher& hasher) {
    { value.hashInto(hasher) };
};

template <DerHashable T>
std::size_t derHashValue(const T& value) {
    DerHasher hasher;
    value.hashInto(hasher);
    return hasher.value();
}

} // namespace tesk

template <tesk::DerHashable T>
struct std::hash<T> {
    std::size_t operator()(const T& value) const { return tesk::derHashValue(value); }
};
