/*
 * Feeds well-formed and broken UTF-8 to repairedUtf8String and checks both the resulting text and
 * the flag that says whether anything was replaced. Well-formed input, including an embedded NUL,
 * must come back unchanged with the flag false.
 */
#include "support/RepairedUtf8String.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

TEST(RepairedUtf8String, MaximalSubpartsBecomeOneReplacementEach) {
    const std::string fffd = "\xEF\xBF\xBD";
    // E2 82 is a valid start cut short, so it yields one replacement. In E0 80 AF the 80 may not
    // follow E0, so each of the three bytes is replaced on its own. The literal before "A" is
    // split because A is itself a hex digit.
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
        bool repaired;
    } cases[] = {
        {"empty", "", "", false},
        {"ascii", "Widget", "Widget", false},
        {"two-byte", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"largest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", false},
        {"latin-1 byte", "\xE9t\xE9", fffd + "t" + fffd, true},
        {"stray continuation bytes", "\x80\xBF", fffd + fffd, true},
        {"overlong two-byte", "\xC0\xAF", fffd + fffd, true},
        {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd, true},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true},
        {"F5 lead", "\xF5\x80", fffd + fffd, true},
        {"truncated three-byte at end", "a\xE2\x82", "a" + fffd, true},
        {"truncated four-byte before ascii", "\xF0\x9F\x98" "A", fffd + "A", true},
        {"nul is well formed", std::string("a\0b", 3), std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = repairedUtf8String(c.bytes);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.wasRepaired, c.repaired);
    }
}

} // namespace
} // namespace tesk
