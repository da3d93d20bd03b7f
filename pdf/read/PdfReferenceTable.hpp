#pragma once

#include "pdf/read/PdfObject.hpp"
#include "platform/LargeBuffer.hpp"

#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace tesk {

// A table keyed by object reference, for the large ones a reader fills (an entry per object or
// page): open addressing in one array, so adding and finding allocate nothing per entry, and
// runs of 16 consecutive numbers lie in consecutive slots, so objects met in file order touch
// memory in order. The runs themselves are scattered by Fibonacci hashing of the rest of the
// number and the generation, mixed with a seed drawn once per process: the numbers come from
// the file, and with a known hash a file could choose them so that the runs pile up into one
// long probe sequence, each lookup then walking all of it.
template <typename Value>
class PdfReferenceTable {
public:
    const Value* find(const PdfReference& reference) const noexcept {
        if (slots_.empty()) return nullptr;
        for (auto index = home(reference);; index = (index + 1) & (slots_.size() - 1)) {
            const auto& slot = slots_[index];
            if (!slot.used) return nullptr;
            if (slot.reference == reference) return &slot.value;
        }
    }
    bool contains(const PdfReference& reference) const noexcept { return find(reference) != nullptr; }

    // False, and the table unchanged, when the reference is already in it.
    bool insert(const PdfReference& reference, const Value& value) {
        // At most half full, so every probe ends at an empty slot.
        if (2 * (count_ + 1) > slots_.size()) {
            grow(slots_.empty() ? 64 : 2 * slots_.size());
        }
        for (auto index = home(reference);; index = (index + 1) & (slots_.size() - 1)) {
            auto& slot = slots_[index];
            if (!slot.used) {
                slot = Slot{reference, value, true};
                ++count_;
                return true;
            }
            if (slot.reference == reference) return false;
        }
    }

    std::size_t size() const noexcept { return count_; }

    // Room for `count` entries in all, made at once: a table filled with an entry per object
    // otherwise grows a dozen times, and each growth writes a fresh array twice the size.
    void reserve(std::size_t count) {
        std::size_t wanted = slots_.empty() ? 64 : slots_.size();
        while (wanted < 2 * count) wanted *= 2;
        if (wanted > slots_.size()) grow(wanted);
    }

private:
    struct Slot {
        PdfReference reference;
        Value value{};
        bool used = false;
    };

    void grow(std::size_t slotCount) {
        // A large table is fresh memory written at once: huge pages fault once per 2 MiB.
        std::vector<Slot> fresh;
        platformReserveLargeBuffer(fresh, slotCount);
        fresh.resize(slotCount);
        auto previous = std::exchange(slots_, std::move(fresh));
        groupShift_ = 64 - (std::countr_zero(slots_.size()) - 4);
        count_ = 0;
        for (const auto& slot : previous) {
            if (slot.used) insert(slot.reference, slot.value);
        }
    }

    static std::uint64_t processSeed() {
        static const std::uint64_t seed = []() -> std::uint64_t {
            try {
                std::random_device device;
                return (static_cast<std::uint64_t>(device()) << 32) ^ device();
            } catch (const std::exception&) {
                // No entropy source: the clock still keeps the seed out of a file's reach.
                return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            }
        }();
        return seed;
    }

    // The size is a power of two, at least 64: groups of 16 slots, the group taken from the
    // high bits of the product, where every bit of the run has been mixed in.
    std::size_t home(const PdfReference& reference) const noexcept {
        const auto run = (static_cast<std::uint64_t>(reference.number) >> 4) ^
                         (static_cast<std::uint64_t>(reference.generation) << 44);
        const auto group = ((run ^ seed_) * 0x9E3779B97F4A7C15ULL) >> groupShift_;
        return static_cast<std::size_t>((group << 4) | (static_cast<std::uint64_t>(reference.number) & 15));
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::uint64_t seed_ = processSeed();
    int groupShift_ = 62;
};

} // namespace tesk
