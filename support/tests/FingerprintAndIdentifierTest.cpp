/*
 * Checks three small support types: a 32-byte SHA-256 value, a validated signature field name and
 * an injectable UTC clock. The first two are built through factories that return an empty optional
 * for unacceptable input, so a test proves a value is present before it dereferences it. Both also
 * print a fixed redacted text in place of their contents, and that text is compared on more than
 * one printing path. The clock test brackets a real reading between two others, then swaps in a
 * fixed clock through the same base interface.
 */
#include "support/Sha256Fingerprint.hpp"
#include "support/SignatureFieldIdentifier.hpp"
#include "support/UtcClock.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

namespace tesk {
namespace {

// Goes through operator<<, so the test covers the stream output separately from description() and
// from GoogleTest's own printer.
template <typename T>
std::string streamed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(Sha256Fingerprint, ExactlyThirtyTwoBytesRedactedAndComparedWhole) {
    // One byte short, one byte long and no bytes at all are refused with an empty optional;
    // nothing is padded or cut to fit.
    EXPECT_EQ(Sha256Fingerprint::fromRawBytes(std::vector<std::uint8_t>(31)), std::nullopt);
    EXPECT_EQ(Sha256Fingerprint::fromRawBytes(std::vector<std::uint8_t>(33)), std::nullopt);
    EXPECT_EQ(Sha256Fingerprint::fromRawBytes({}), std::nullopt);

    // This value serves as the baseline that the loop below compares its one-bit variations with.
    const auto zero = Sha256Fingerprint::fromRawBytes(std::vector<std::uint8_t>(32));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->description(), "<sha-256 fingerprint: redacted>");
    EXPECT_EQ(streamed(*zero), "<sha-256 fingerprint: redacted>");
    // GoogleTest prints operands this way when an assertion fails, so redaction here keeps
    // fingerprint bytes out of test logs too.
    EXPECT_EQ(testing::PrintToString(*zero), "<sha-256 fingerprint: redacted>");

    // A difference in any single position makes them unequal; equal bytes hash equally.
    for (std::size_t position : {0u, 15u, 31u}) {
        // Sets one bit in the first, a middle or the last byte. A comparison that stopped early or
        // skipped an end would miss at least one of the three.
        std::vector<std::uint8_t> bytes(32);
        bytes[position] = 0x80;
        const auto other = Sha256Fingerprint::fromRawBytes(bytes);
        EXPECT_NE(*zero, *other) << position;
        EXPECT_EQ(*other, *Sha256Fingerprint::fromRawBytes(bytes));
        EXPECT_EQ(std::hash<Sha256Fingerprint>{}(*other), std::hash<Sha256Fingerprint>{}(*Sha256Fingerprint::fromRawBytes(bytes)));
    }

    // Expected result of hashing no input. It fixes all 32 bytes and their order, while the "abc"
    // check below looks at the first byte alone.
    const std::uint8_t emptyDigest[] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                        0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                        0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
    EXPECT_EQ(Sha256Fingerprint::digest({}), *Sha256Fingerprint::fromRawBytes(emptyDigest));
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Sha256Fingerprint::digest(abc).rawBytes()[0], 0xba);
}

TEST(SignatureFieldIdentifier, NameRule) {
    // The length limit counts UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and
    // fail, 127 make 254 and pass. Literals such as "\x8b" "1" are split because a hex escape
    // would otherwise swallow the following digit, and the NUL case passes an explicit length of 5
    // because construction from a plain C string would end at the NUL.
    const struct {
        const char* label;
        std::string name;
        bool valid;
    } cases[] = {
        {"empty", "", false},
        {"255 ASCII letters", std::string(255, 'a'), true},
        {"256 ASCII letters", std::string(256, 'a'), false},
        {"128 two-byte letters", [] { std::string s; for (int i = 0; i < 128; ++i) s += "\xc3\xa9"; return s; }(), false},
        {"127 two-byte letters", [] { std::string s; for (int i = 0; i < 127; ++i) s += "\xc3\xa9"; return s; }(), true},
        {"line feed", "Sig\n1", false},
        {"tab", "Sig\t1", false},
        {"NUL", std::string("Sig\0" "1", 5), false},
        {"DEL", "Sig\x7f", false},
        {"C1 control U+0085", "Sig\xc2\x85", false},
        {"full stop", "Sig.1", false},
        {"spaces and accents", "Podpis \xc5\xbdluťoučký 1", true},
        {"format character U+200B", "Sig\xe2\x80\x8b" "1", true},
        {"no-break space", "Sig\xc2\xa0" "1", true},
        {"ill-formed UTF-8", "Sig\xc3", false},
        {"encoded surrogate", "Sig\xed\xa0\x80", false},
        {"overlong full stop", "Sig\xc0\xae", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto identifier = SignatureFieldIdentifier::fromName(c.name);
        // A mismatch ends the whole test here, so later rows do not run; the trace label tells
        // which row failed.
        ASSERT_EQ(identifier.has_value(), c.valid);
        if (identifier) {
            EXPECT_EQ(identifier->name(), c.name);
            EXPECT_EQ(identifier->description(), "<signature field name: redacted>");
            EXPECT_EQ(testing::PrintToString(*identifier), "<signature field name: redacted>");
        }
    }
}

// Equality and hashing treat canonically equivalent spellings as one name, while name() still
// returns the bytes that were passed in.
TEST(SignatureFieldIdentifier, CanonicallyEquivalentNamesAreEqualButKeptAsGiven) {
    const auto composed = SignatureFieldIdentifier::fromName("Podpis \xc3\xa9");     // U+00E9
    const auto decomposed = SignatureFieldIdentifier::fromName("Podpis e\xcc\x81"); // e + U+0301
    const auto other = SignatureFieldIdentifier::fromName("Podpis e");
    ASSERT_TRUE(composed && decomposed && other);
    EXPECT_EQ(*composed, *decomposed);
    EXPECT_NE(*composed, *other);
    EXPECT_EQ(decomposed->name(), "Podpis e\xcc\x81");
    // Three insertions leave two elements because the composed and decomposed forms collapse into
    // one. That needs equal hashes as well as equality, so a change to one must be matched in the
    // other.
    std::unordered_set<SignatureFieldIdentifier> set{*composed, *decomposed, *other};
    EXPECT_EQ(set.size(), 2u);
    // Compatibility forms are not canonical equivalents.
    EXPECT_NE(*SignatureFieldIdentifier::fromName("\xef\xac\x81"), *SignatureFieldIdentifier::fromName("fi"));
}

// Returns the instant given at construction on each call, which makes time-dependent results
// repeatable.
class FixedClock final : public UtcClock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point instant) : instant_(instant) {}
    std::chrono::system_clock::time_point now() const override { return instant_; }

private:
    std::chrono::system_clock::time_point instant_;
};

TEST(UtcClock, SystemClockIsNowAndAnyClockCanBeInjected) {
    const SystemUtcClock system;
    // The order of the three readings matters: before, seen, after. The system clock is not
    // monotonic, so setting it back during the test could break these bounds.
    const auto before = std::chrono::system_clock::now();
    const auto seen = static_cast<const UtcClock&>(system).now();
    EXPECT_LE(before, seen);
    EXPECT_LE(seen, std::chrono::system_clock::now());

    // Midnight UTC on 1 January 2001 lies 31 years after the Unix epoch with 8 leap days between:
    // 31 * 365 + 8 = 11323 days, times 86400 gives 978307200 seconds.
    const FixedClock fixed(std::chrono::sys_days{std::chrono::year{2001} / 1 / 1});
    const UtcClock& clock = fixed;
    EXPECT_EQ(std::chrono::system_clock::to_time_t(clock.now()), 978307200);
}

} // namespace
} // namespace tesk
