/*
 * Checks that decodeHexadecimal turns digit pairs of either case into bytes and refuses the whole
 * input for an odd length or a foreign character.
 */
#include "signing/Hexadecimal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesk {
namespace {

std::optional<std::vector<std::uint8_t>> decode(const std::string& text) {
    return decodeHexadecimal(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(DecodeHexadecimalTest, DigitsOfBothCasesAndRefusals) {
    EXPECT_EQ(decode(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(decode("00fFaA19"), (std::vector<std::uint8_t>{0x00, 0xFF, 0xAA, 0x19}));
    // The last three inputs use neighbours of the digit ranges: '/' and ':' around 0-9, '@' and
    // 'G' around A-F, '`' and 'g' around a-f.
    for (const std::string bad : {"0", "abc", "0g", "g0", "0 ", " 0", "0x", "/:", "@G", "`g"}) {
        EXPECT_FALSE(decode(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace tesk
