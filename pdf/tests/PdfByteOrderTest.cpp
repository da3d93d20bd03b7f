/*
 * Pins down the order of PDF byte strings: bytes compare as unsigned values, and a proper prefix
 * sorts before the longer string. Pairs go through both the text and the byte-span overload, then
 * a whole list is sorted and must come out in that same order.
 */
#include "pdf/read/PdfByteOrder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesk {
namespace {

TEST(PdfByteOrder, SortsAfter) {
    const struct {
        std::string a, b;
        bool after;
    } rows[] = {
        {"b", "a", true},          {"ab", "a", true},  {"a", "ab", false},       {"a", "a", false},
        {"A", "a", false},         {"", "", false},    {"a", "", true},          {"\x80", "\x7f", true},
        {"\xff", "zzz", true},     {"z", "\xe9", false}, {"Type", "Subtype", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.a + " / " + row.b);
        EXPECT_EQ(byteStringSortsAfter(std::string_view(row.a), std::string_view(row.b)), row.after);
        const std::vector<std::uint8_t> a(row.a.begin(), row.a.end()), b(row.b.begin(), row.b.end());
        EXPECT_EQ(byteStringSortsAfter(std::span<const std::uint8_t>(a), std::span<const std::uint8_t>(b)), row.after);
    }
}

TEST(PdfByteOrder, SortIsAscendingAndStable) {
    // Unsigned comparison puts the key starting with 0xC3 after "a"; with signed bytes it would
    // land before "A".
    std::vector<std::string> keys{"B", "Ab", "\xc3\xa9", "A", "", "a", "A"};
    sortByteStrings(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "A", "A", "Ab", "B", "a", "\xc3\xa9"}));
}

} // namespace
} // namespace tesk
