/*
 * Checks how TspTstInfo and TspAccuracy decode time-stamp content, down to the exact refusal code.
 * TstInfoParts holds one encoded element per field and starts as a minimal value that reads; a
 * case replaces some elements, encode() joins them, and readOutcome() reports nullopt or a code.
 * Codes come from three reason types, for DER faults, CMS profile faults and time-stamp faults, so
 * the tables also pin which kind of error each input causes. The time and accuracy tables run each
 * input twice, through its own decoder and inside a whole TSTInfo, and both must agree.
 */
#include "der/tsp/TspTstInfo.hpp"
#include "der/tsp/tests/TspTestParts.hpp"

#include <functional>

namespace tesk {
namespace {

using namespace tesk::test;
using namespace std::chrono;
using T = TspError::Reason;
using R = DerCanonicalError::Reason;
using P = CmsProfileError::Reason;

// The object is built and dropped at once, since the outcome of the constructor is all that
// matters here.
std::optional<std::string> readOutcome(const Bytes& bytes, const CmsLimits& limits = CmsLimits::standard) {
    return tspOutcome([&] { TspTstInfo(bytes, limits); });
}

// The length must be at least 1 because the first byte is overwritten. A first byte from 0x01 to
// 0x7F keeps the integer positive and minimal without a sign octet, so content length and
// magnitude length are equal.
Bytes magnitudeInteger(std::size_t length, std::uint8_t first = 0x01) {
    Bytes content(length, 0x42);
    content[0] = first;
    return tlv(0x02, content);
}

Bytes extension(const Bytes& criticalFlag, const Bytes& value = tlv(0x04, hex("05 00"))) {
    return tlv(0x30, concat({hex("06 03 2A 03 05"), criticalFlag, value}));
}

TEST(TspTstInfo, MinimalTstInfo) {
    const TstInfoParts parts;
    const TspTstInfo info(parts.encode(), CmsLimits::standard);
    EXPECT_EQ(info.policy(), DerOid::fromArcs({1, 2, 3, 4}));
    EXPECT_EQ(info.messageImprint(), TspMessageImprint(DerDigestAlgorithm::sha256, Bytes(32, 0x11)));
    EXPECT_EQ(info.serialNumberMagnitude(), hex("05"));
    EXPECT_EQ(info.genTime(), sys_days(2026y / December / 12) + 21h + 37min + 5s);
    // The optional fields are absent here: accuracy, nonce and tsa read as nullopt, while ordering
    // reads as its default, false.
    EXPECT_EQ(info.accuracy(), std::nullopt);
    EXPECT_FALSE(info.ordering());
    EXPECT_EQ(info.nonceMagnitude(), std::nullopt);
    EXPECT_EQ(info.tsaGeneralNameDerBytes(), std::nullopt);
    EXPECT_EQ(textOf(info), "TspTstInfo(policy: 1.2.3.4, imprint: sha-256, genTime: 2026-12-12T21:37:05Z, ordering: false)");
}

TEST(TspTstInfo, AllOptionalFields) {
    TstInfoParts parts;
    // One second, then [0] with 01 F4, which is 500 milliseconds; together they give the 1.5
    // seconds expected below.
    parts.accuracy = tlv(0x30, hex("02 01 01 80 02 01 F4"));
    parts.ordering = hex("01 01 FF");
    // The leading 00 merely keeps the integer positive, so the magnitude read back is 80 01.
    parts.nonce = hex("02 03 00 80 01");
    // The outer [0] is an explicit wrapper. The accessor returns the name inside it, starting at
    // A4 and without the A0 header.
    parts.tsa = tlv(0xA0, tlv(0xA4, tlv(0x30, hex("31 0B 30 09 06 03 55 04 03 0C 02 54 41"))));
    // One extension omits the critical flag and the other states FALSE; both are accepted.
    parts.extensions = tlv(0xA1, concat({extension({}), extension(hex("01 01 00"))}));
    const TspTstInfo info(parts.encode(), CmsLimits::standard);
    EXPECT_EQ(info.accuracy(), (TspAccuracy{1, 500, std::nullopt}));
    EXPECT_DOUBLE_EQ(info.accuracy()->totalSeconds(), 1.5);
    EXPECT_TRUE(info.ordering());
    EXPECT_EQ(info.nonceMagnitude(), hex("80 01"));
    EXPECT_EQ(info.tsaGeneralNameDerBytes(), tlv(0xA4, tlv(0x30, hex("31 0B 30 09 06 03 55 04 03 0C 02 54 41"))));
    // The text shows none of serial, nonce, imprint bytes or name.
    EXPECT_EQ(textOf(info), "TspTstInfo(policy: 1.2.3.4, imprint: sha-256, genTime: 2026-12-12T21:37:05Z, ordering: true)");

    const TspTstInfo again(parts.encode(), CmsLimits::standard);
    EXPECT_EQ(info, again);
    EXPECT_EQ(derHashValue(info), derHashValue(again));
    // Guards against an equality that ignores the optional fields, as the imprint, serial and time
    // are the same in both values.
    EXPECT_NE(info, TspTstInfo(TstInfoParts{}.encode(), CmsLimits::standard));
}

TEST(TspTstInfo, ReaderTable) {
    struct Case {
        const char* name;
        // Edits the minimal parts in place, so whatever a row leaves alone stays valid and can't
        // be the cause of its outcome.
        std::function<void(TstInfoParts&)> change;
        std::optional<std::string> expected;
    };
    // Captured by reference in the tsa rows, so it has to live as long as the table.
    const Bytes name = tlv(0xA4, tlv(0x30, Bytes{}));
    // Five elements are mandatory, and their count is checked before the version. Limits apply to
    // magnitudes: 65 content bytes starting with 00 make a 64-byte serial and pass, but 65
    // significant bytes do not. A nonce may be 0, a serial may not. Ordering FALSE must be left
    // out, yet an explicit FALSE critical flag is accepted. Optional elements must keep their
    // order and appear once. Up to 32 extensions are read, and an empty list or a critical one is
    // refused.
    const std::vector<Case> cases = {
        {"four elements", [](auto& p) { p.genTime = {}; }, code(T::malformedTstInfo)},
        {"four elements, bad version too", [](auto& p) { p.genTime = {}; p.version = hex("02 01 07"); }, code(T::malformedTstInfo)},
        {"version 2", [](auto& p) { p.version = hex("02 01 02"); }, code(T::malformedTstInfo)},
        {"version as OCTET STRING", [](auto& p) { p.version = hex("04 01 01"); }, code(R::unexpectedTag)},
        {"policy not an OID", [](auto& p) { p.policy = hex("05 00"); }, code(R::unexpectedTag)},
        {"imprint with three elements", [](auto& p) { p.imprint = tlv(0x30, concat({sha256Identifier(), tlv(0x04, Bytes(32, 1)), hex("05 00")})); },
         code(T::invalidImprint)},
        {"serial 0", [](auto& p) { p.serial = hex("02 01 00"); }, code(T::malformedTstInfo)},
        {"serial 0x80", [](auto& p) { p.serial = hex("02 02 00 80"); }, std::nullopt},
        {"negative serial", [](auto& p) { p.serial = hex("02 01 FF"); }, code(R::nonMinimalInteger)},
        {"non-minimal serial", [](auto& p) { p.serial = hex("02 02 00 05"); }, code(R::nonMinimalInteger)},
        {"64-byte serial", [](auto& p) { p.serial = magnitudeInteger(64); }, std::nullopt},
        {"65-byte serial", [](auto& p) { p.serial = magnitudeInteger(65); }, code(T::limitExceeded)},
        {"65-byte serial with sign octet", [](auto& p) { p.serial = tlv(0x02, concat({hex("00"), Bytes(64, 0x80)})); }, std::nullopt},
        {"genTime as UTCTime", [](auto& p) { p.genTime = tlv(0x17, Bytes{'2', '6', '1', '2', '1', '2', '2', '1', '3', '7', '0', '5', 'Z'}); },
         code(R::unexpectedTag)},
        {"ordering TRUE", [](auto& p) { p.ordering = hex("01 01 FF"); }, std::nullopt},
        {"ordering FALSE", [](auto& p) { p.ordering = hex("01 01 00"); }, code(T::malformedTstInfo)},
        {"ordering 0x01", [](auto& p) { p.ordering = hex("01 01 01"); }, code(R::malformedValue)},
        {"nonce 0", [](auto& p) { p.nonce = hex("02 01 00"); }, std::nullopt},
        {"65-byte nonce", [](auto& p) { p.nonce = magnitudeInteger(65); }, code(T::limitExceeded)},
        {"negative nonce", [](auto& p) { p.nonce = hex("02 01 80"); }, code(R::nonMinimalInteger)},
        {"nonce before ordering", [](auto& p) { p.ordering = hex("02 01 07"); p.nonce = hex("01 01 FF"); }, code(T::malformedTstInfo)},
        {"accuracy after ordering", [](auto& p) { p.accuracy = hex("01 01 FF"); p.ordering = tlv(0x30, hex("02 01 01")); },
         code(T::malformedTstInfo)},
        {"repeated nonce", [](auto& p) { p.nonce = hex("02 01 07 02 01 08"); }, code(T::malformedTstInfo)},
        {"tsa", [&](auto& p) { p.tsa = tlv(0xA0, name); }, std::nullopt},
        {"tsa primitive", [](auto& p) { p.tsa = hex("80 01 00"); }, code(T::malformedTstInfo)},
        {"tsa empty", [](auto& p) { p.tsa = hex("A0 00"); }, code(T::malformedTstInfo)},
        {"tsa with two names", [&](auto& p) { p.tsa = tlv(0xA0, concat({name, name})); }, code(T::malformedTstInfo)},
        {"extension non-critical", [](auto& p) { p.extensions = tlv(0xA1, extension({})); }, std::nullopt},
        {"extension critical FALSE", [](auto& p) { p.extensions = tlv(0xA1, extension(hex("01 01 00"))); }, std::nullopt},
        {"extension critical TRUE", [](auto& p) { p.extensions = tlv(0xA1, extension(hex("01 01 FF"))); }, code(T::unsupportedExtension)},
        {"extension value not OCTET STRING", [](auto& p) { p.extensions = tlv(0xA1, extension({}, hex("05 00"))); }, code(T::malformedTstInfo)},
        {"extension value constructed", [](auto& p) { p.extensions = tlv(0xA1, extension({}, hex("24 00"))); }, code(T::malformedTstInfo)},
        {"extension with one element", [](auto& p) { p.extensions = tlv(0xA1, tlv(0x30, hex("06 03 2A 03 05"))); }, code(T::malformedTstInfo)},
        {"extension not a SEQUENCE", [](auto& p) { p.extensions = tlv(0xA1, tlv(0x31, hex("06 03 2A 03 05 04 00"))); }, code(R::unexpectedTag)},
        {"extension id not an OID", [](auto& p) { p.extensions = tlv(0xA1, tlv(0x30, hex("02 01 01 04 00"))); }, code(R::unexpectedTag)},
        {"extensions primitive", [](auto& p) { p.extensions = hex("81 00"); }, code(R::unexpectedTag)},
        {"extensions empty", [](auto& p) { p.extensions = hex("A1 00"); }, code(T::malformedTstInfo)},
        {"32 extensions", [](auto& p) { Bytes all; for (int i = 0; i < 32; ++i) all = concat({all, extension({})}); p.extensions = tlv(0xA1, all); },
         std::nullopt},
        {"33 extensions", [](auto& p) { Bytes all; for (int i = 0; i < 33; ++i) all = concat({all, extension({})}); p.extensions = tlv(0xA1, all); },
         code(T::malformedTstInfo)},
        {"element after the extensions", [](auto& p) { p.extensions = tlv(0xA1, extension({})); p.extra = hex("05 00"); }, code(T::malformedTstInfo)},
        {"unknown element", [](auto& p) { p.extra = hex("0C 01 41"); }, code(T::malformedTstInfo)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TstInfoParts parts;
        c.change(parts);
        EXPECT_EQ(readOutcome(parts.encode()), c.expected);
    }
}

TEST(TspTstInfo, OuterShapeAndLimits) {
    const Bytes bytes = TstInfoParts{}.encode();
    // The limit is inclusive: the exact size passes and one byte less is refused.
    EXPECT_EQ(readOutcome(bytes, CmsLimits{.maximumEncodedBytes = static_cast<std::int64_t>(bytes.size())}), std::nullopt);
    EXPECT_EQ(readOutcome(bytes, CmsLimits{.maximumEncodedBytes = static_cast<std::int64_t>(bytes.size()) - 1}),
              code(R::inputTooLarge));
    // A byte after the outer element is refused, so the input must be one element and nothing
    // more.
    EXPECT_EQ(readOutcome(concat({bytes, hex("00")})), code(R::malformedValue));
    Bytes set = bytes;
    // Turns the outer SEQUENCE into a SET and leaves length and content intact, so the tag is the
    // one fault.
    set[0] = 0x31;
    EXPECT_EQ(readOutcome(set), code(R::unexpectedTag));
    // The tsa name is bounded on its own by maximumElementBytes.
    for (const std::size_t nameLength : {std::size_t{16384}, std::size_t{16385}}) {
        TstInfoParts parts;
        // For 16384 the content is 16380 bytes; lengths of this size take three length octets
        // after the tag.
        const Bytes nameContent(nameLength - 4, 0x41); // a URI: 86 82 xx xx + content
        parts.tsa = tlv(0xA0, tlv(0x86, nameContent));
        ASSERT_EQ(tlv(0x86, nameContent).size(), nameLength);
        // The raised total of 1 MiB keeps the outer limit out of play, so the refusal at 16385
        // comes from the element limit.
        EXPECT_EQ(readOutcome(parts.encode(), CmsLimits{.maximumEncodedBytes = 1 << 20}),
                  nameLength == 16384 ? std::nullopt : std::optional(code(P::elementTooLarge)));
    }
}

TEST(TspTstInfo, GenTimeTable) {
    // The last second of a leap day: a fraction rounded up would spill into March and show at
    // once.
    const auto base = sys_days(2024y / February / 29) + 23h + 59min + 59s;
    // Refused rows have no instant and an empty shown text, which is never compared.
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> instant;
        std::optional<std::string> expected;
        const char* shown;
    };
    // Fractions must not end in a zero or a bare point. Seconds 60 and 61 are refused for a
    // different reason than 62. Signed 64-bit nanoseconds from 1970 end about 0.85 seconds after
    // 23:47:16 on 11 April 2262, so that second reads and the next one does not. The row in 1969
    // checks a fraction before the epoch: 59.75 is 250 ms short of zero, not beyond it. The
    // nanosecond rows compile where system_clock ticks at least that finely.
    const std::vector<Case> cases = {
        {"20240229235959Z", base, std::nullopt, "2024-02-29T23:59:59Z"},
        {"20240229235959.5Z", base + 500ms, std::nullopt, "2024-02-29T23:59:59.5Z"},
        {"20240229235959.125Z", base + 125ms, std::nullopt, "2024-02-29T23:59:59.125Z"},
        {"20240229235959.000001Z", base + 1us, std::nullopt, "2024-02-29T23:59:59.000001Z"},
        {"20240229235959.123456789Z", base + 123456789ns, std::nullopt, "2024-02-29T23:59:59.123456789Z"},
        // Digits below the nanosecond are dropped, never rounded into the next second.
        {"20240229235959.9999999999Z", base + 999999999ns, std::nullopt, "2024-02-29T23:59:59.999999999Z"},
        {"20240229235960Z", {}, code(T::malformedTstInfo), ""},
        {"20240229235961Z", {}, code(T::malformedTstInfo), ""},
        {"20240229235962Z", {}, code(R::malformedValue), ""},
        {"20230229120000Z", {}, code(R::malformedValue), ""},
        {"20240229235959.50Z", {}, code(R::malformedValue), ""},
        {"20240229235959.Z", {}, code(R::malformedValue), ""},
        {"20240229235959", {}, code(R::malformedValue), ""},
        {"20240229235959+0100", {}, code(R::malformedValue), ""},
        {"202402292359Z", {}, code(R::malformedValue), ""},
        {"19700101000000Z", sys_days(1970y / January / 1), std::nullopt, "1970-01-01T00:00:00Z"},
        {"19691231235959.75Z", sys_days(1970y / January / 1) - 250ms, std::nullopt, "1969-12-31T23:59:59.75Z"},
        {"22620411234716Z", sys_days(2262y / April / 11) + 23h + 47min + 16s, std::nullopt, "2262-04-11T23:47:16Z"},
        // Beyond the instants this system holds (about 1677 to 2262): no date results.
        {"22620411234717Z", {}, code(T::malformedTstInfo), ""},
        {"99991231235959Z", {}, code(T::malformedTstInfo), ""},
        {"00000101000000Z", {}, code(T::malformedTstInfo), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TstInfoParts parts;
        parts.genTime = generalizedTime(c.text);
        EXPECT_EQ(readOutcome(parts.encode()), c.expected);
        // The bare element must give the same outcome as the full structure, so the reader passes
        // the time parser's refusals on unchanged.
        EXPECT_EQ(tspOutcome([&] { TspTstInfo::parseGeneralizedTime(derParseRoot(parts.genTime)); }), c.expected);
        if (c.instant) {
            const TspTstInfo info(parts.encode(), CmsLimits::standard);
            EXPECT_EQ(info.genTime(), *c.instant);
            // The text is made from the instant and not from the input, so it also shows that the
            // fraction survived without padding zeros.
            EXPECT_EQ(tspInstantText(info.genTime()), c.shown);
        }
    }
}

TEST(TspAccuracy, Table) {
    // The content is the hex body of the SEQUENCE without its header, which the loop adds.
    struct Case {
        const char* content;
        std::optional<TspAccuracy> accuracy;
        std::optional<std::string> expected;
        double totalSeconds;
    };
    // Units add up: 2 seconds, 3 milliseconds and 4 microseconds make 2.003004. Seconds may be 0,
    // but milliseconds and microseconds must lie between 1 and 999, so 03 E7 passes and 03 E8,
    // which is 1000, fails. Fields must keep their order, occur at most once and not all be
    // missing. The nine-byte integer is 2 to the power of 64, too large for 64 bits, and is
    // refused as a value and not as an accuracy out of range.
    const std::vector<Case> cases = {
        {"02 01 01 80 02 01 F4", TspAccuracy{1, 500, {}}, std::nullopt, 1.5},
        {"02 01 00", TspAccuracy{0, {}, {}}, std::nullopt, 0.0},
        {"80 01 01", TspAccuracy{{}, 1, {}}, std::nullopt, 0.001},
        {"80 02 03 E7", TspAccuracy{{}, 999, {}}, std::nullopt, 0.999},
        {"81 01 64", TspAccuracy{{}, {}, 100}, std::nullopt, 0.0001},
        {"02 01 02 80 01 03 81 01 04", TspAccuracy{2, 3, 4}, std::nullopt, 2.003004},
        {"02 04 00 FF FF FF", TspAccuracy{16777215, {}, {}}, std::nullopt, 16777215.0},
        {"", {}, code(T::malformedTstInfo), 0},
        {"02 01 FF", {}, code(T::malformedTstInfo), 0},
        {"80 01 00", {}, code(T::malformedTstInfo), 0},
        {"80 02 03 E8", {}, code(T::malformedTstInfo), 0},
        {"81 01 00", {}, code(T::malformedTstInfo), 0},
        {"81 02 03 E8", {}, code(T::malformedTstInfo), 0},
        {"81 01 01 80 01 01", {}, code(T::malformedTstInfo), 0},
        {"80 01 01 02 01 01", {}, code(T::malformedTstInfo), 0},
        {"02 01 01 02 01 01", {}, code(T::malformedTstInfo), 0},
        {"02 01 01 80 01 01 81 01 01 05 00", {}, code(T::malformedTstInfo), 0},
        {"82 01 01", {}, code(T::malformedTstInfo), 0},
        {"A0 03 02 01 01", {}, code(R::malformedValue), 0},
        {"80 02 00 01", {}, code(R::nonMinimalInteger), 0},
        {"02 09 01 00 00 00 00 00 00 00 00", {}, code(R::malformedValue), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const Bytes node = tlv(0x30, hex(c.content));
        EXPECT_EQ(tspOutcome([&] { TspAccuracy::decode(derParseRoot(node)); }), c.expected);
        TstInfoParts parts;
        parts.accuracy = node;
        // Read inside a TSTInfo, the same accuracy must fail with the same code, not with a
        // general one for the whole structure.
        EXPECT_EQ(readOutcome(parts.encode()), c.expected);
        if (c.accuracy) {
            const auto read = TspAccuracy::decode(derParseRoot(node));
            EXPECT_EQ(read, *c.accuracy);
            EXPECT_DOUBLE_EQ(read.totalSeconds(), c.totalSeconds);
        }
    }
    // Kept out of the table because the loop wraps each content in a SEQUENCE, while this case
    // needs a SET.
    EXPECT_EQ(tspOutcome([] { TspAccuracy::decode(derParseRoot(hex("31 03 02 01 01"))); }), code(R::unexpectedTag));
}

} // namespace
} // namespace tesk
