#pragma once

// One table per enumeration with stable text raw values: the case list, the raw value of a
// case and the case of a raw value all come from it, so no enumeration needs a pair of
// hand-written switches.
//
// An enumeration opts in by declaring, in its own namespace (found by argument-dependent
// lookup):
//
//     constexpr auto teskRawValueTable(MyReason) {
//         return std::to_array<RawValueEntry<MyReason>>({
//             {MyReason::first, "first"},
//             {MyReason::second, "second-case"},
//         });
//     }
//
// Entries are in declaration order; that order is the order of allCases().

#include "platform/Checked.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tesk {

template <typename E>
struct RawValueEntry {
    E value;
    std::string_view raw;
};

template <typename E>
concept RawValueEnum = std::is_enum_v<E> && requires(E e) {
    { teskRawValueTable(e) };
};

template <RawValueEnum E>
constexpr auto rawValueTable() {
    return teskRawValueTable(E{});
}

template <RawValueEnum E>
constexpr std::string_view rawValue(E value) {
    for (const auto& entry : rawValueTable<E>()) {
        if (entry.value == value) {
            return entry.raw;
        }
    }
    // Every case is in its table; a value outside the enumeration is a programming error.
    teskFatal("enumeration value without a raw value");
}

template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& entry : rawValueTable<E>()) {
        if (entry.raw == text) {
            return entry.value;
        }
    }
    return std::nullopt;
}

template <RawValueEnum E>
constexpr auto allCases() {
    constexpr auto table = rawValueTable<E>();
    std::array<E, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        cases[i] = table[i].value;
    }
    return cases;
}

// True when no two entries share a case or a raw value; tables are checked with it at
// compile time (see TESK_CHECK_RAW_VALUE_TABLE).
template <RawValueEnum E>
constexpr bool rawValueTableIsBijective() {
    constexpr auto table = rawValueTable<E>();
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            if (table[i].value == table[j].value || table[i].raw == table[j].raw) {
                return false;
            }
        }
    }
    return true;
}

} // namespace tesk
