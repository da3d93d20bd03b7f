// The CRL reader over handmade lists (every refusal with its reason, every value read), lists
// made by `openssl ca -gencrl`, and large lists from the generator script.

#include "der/revocation/CrlSummary.hpp"
#include "der/revocation/tests/RevocationTestSupport.hpp"
#include "TeskBuildPaths.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using Entry = CrlEntryStatus;

// A Name with a single commonName: a SET (0x31) holding one SEQUENCE of the attribute's identifier
// and a UTF8String (0x0C).
const Bytes issuerName = seq({tlv(0x31, seq({oid({2, 5, 4, 3}), tlv(0x0C, text("Test CA"))}))});
// 2 January 2024, 03:04:05 UTC. Month, day, hour, minute and second all differ, so a reader that
// swapped two of them would fail the comparisons.
const Bytes firstDate = utcTime("240102030405Z");
// Versions are encoded one lower than their name, so the INTEGER 1 means version 2.
const Bytes version2 = integer(hex("01"));

// The extensions argument is the complete encoded third element, not its contents, so a test can
// pass a malformed one.
Bytes revokedEntry(const Bytes& serial, const Bytes& date = firstDate, std::optional<Bytes> extensions = std::nullopt) {
    return extensions ? seq({serial, date, *extensions}) : seq({serial, date});
}
// The critical argument is a whole encoded element as well, which lets the tables put an INTEGER
// or a non-DER BOOLEAN in its place. The value is wrapped in the OCTET STRING here, so callers
// pass only what goes inside.
Bytes extension(const Bytes& id, const Bytes& value, std::optional<Bytes> critical = std::nullopt) {
    return critical ? seq({id, *critical, octets(value)}) : seq({id, octets(value)});
}
const Bytes reasonCodeOid = oid({2, 5, 29, 21});
// Takes the raw content octet, so codes that no CRLReason defines, such as 255, can be built too.
Bytes reason(std::uint8_t value) { return extension(reasonCodeOid, enumerated(Bytes{value})); }
Bytes revokedList(std::initializer_list<Bytes> entries) { return seq(entries); }
Bytes crlExtensions(std::initializer_list<Bytes> extensions) { return ctx(0, {seq(extensions)}); }

// Whatever is passed in `after` follows thisUpdate (1 December 2026) in the given order, with no
// nextUpdate added. This is how the tests leave out, repeat or misplace the optional elements.
Bytes tbs(std::initializer_list<Bytes> after, const Bytes& version = version2) {
    return seq({version, sha256WithRsa(), issuerName, utcTime("261201000000Z"), concat(after)});
}
// The defaults form an acceptable outer shell, so a test that varies only the tbsCertList fails or
// passes because of that part. The signature is not a real one over these bytes; the reader does
// not verify it.
Bytes crl(const Bytes& tbsList, const Bytes& algorithm = sha256WithRsa(), const Bytes& signature = signatureBits()) {
    return seq({tbsList, algorithm, signature});
}
Bytes withEntries(std::initializer_list<Bytes> entries) { return crl(tbs({revokedList(entries)})); }
Bytes withExtensions(std::initializer_list<Bytes> extensions) { return crl(tbs({crlExtensions(extensions)})); }
// Wraps the fields in an issuingDistributionPoint extension. When it is not critical the flag is
// left out altogether, as DER requires for a default value, rather than encoded as FALSE.
Bytes idp(std::initializer_list<Bytes> fields, bool critical = true) {
    return withExtensions({extension(oid({2, 5, 29, 28}), seq(fields), critical ? std::optional(hex("01 01 FF")) : std::nullopt)});
}

CrlSummary read(const Bytes& bytes) { return CrlSummary(bytes); }

// Each row changes one thing in an otherwise acceptable list and names the exact error expected.
// Shape errors of the list itself give a CrlError code, while errors inside a DER value keep the
// code of the DER layer: an OCTET STRING as thisUpdate is malformedCrl, but 31 February is
// malformedValue.
TEST(CrlSummary, RefusalsTable) {
    using C = CrlError::Reason;
    using D = DerCanonicalError::Reason;
    const Bytes serial = integer(hex("05"));
    // An outcome of nullopt means that the list must be read without an exception. Those rows mark
    // the accepted side of a rule, such as year 9999 or a version 1 list, which has no version
    // element.
    const struct {
        const char* name;
        Bytes input;
        std::optional<std::string> outcome;
    } cases[] = {
        {"plain list", crl(tbs({})), std::nullopt},
        {"not DER", hex("30 80 00 00"), code(D::unsupportedLengthForm)},
        {"tag [UNIVERSAL 0]", hex("30 02 00 00"), code(D::malformedValue)},
        {"primitive CertificateList", tlv(0x10, concat({tbs({}), sha256WithRsa(), signatureBits()})), code(C::malformedCrl)},
        {"two top-level elements", seq({tbs({}), sha256WithRsa()}), code(C::malformedCrl)},
        {"outer algorithm a digest", crl(tbs({}), seq({oid({2, 16, 840, 1, 101, 3, 4, 2, 1})})), code(C::malformedCrl)},
        {"outer algorithm unknown", crl(tbs({}), seq({oid({1, 2, 840, 113549, 1, 1, 4}), hex("05 00")})), "asn1.unsupported-algorithm"},
        {"signature with an unused bit", crl(tbs({}), sha256WithRsa(), tlv(0x03, hex("01 FE"))), code(C::malformedCrl)},
        {"signature an OCTET STRING", crl(tbs({}), sha256WithRsa(), octets(hex("01"))), code(D::unexpectedTag)},
        {"primitive tbsCertList", crl(tlv(0x10, hex("05 00"))), code(C::malformedCrl)},
        {"version 0", crl(tbs({}, integer(hex("00")))), code(C::malformedCrl)},
        {"version 2", crl(tbs({}, integer(hex("02")))), code(C::malformedCrl)},
        {"version 1 list", crl(seq({sha256WithRsa(), issuerName, firstDate, revokedList({revokedEntry(serial)})})), std::nullopt},
        {"too few tbsCertList elements", crl(seq({version2, sha256WithRsa(), issuerName})), code(C::malformedCrl)},
        {"inner algorithm unknown", crl(seq({version2, seq({oid({1, 2, 3})}), issuerName, firstDate})), "asn1.unsupported-algorithm"},
        {"thisUpdate an OCTET STRING", crl(seq({version2, sha256WithRsa(), issuerName, octets(hex("01"))})), code(C::malformedCrl)},
        {"thisUpdate with half a second", crl(seq({version2, sha256WithRsa(), issuerName, generalizedTime("20261201000000.5Z")})),
         code(C::malformedCrl)},
        {"thisUpdate in year 9999", crl(seq({version2, sha256WithRsa(), issuerName, generalizedTime("99991231235959Z")})), std::nullopt},
        {"thisUpdate not a date", crl(seq({version2, sha256WithRsa(), issuerName, utcTime("260231000000Z")})), code(D::malformedValue)},
        {"primitive revokedCertificates", crl(tbs({tlv(0x10, {})})), code(C::malformedCrl)},
        {"primitive entry", withEntries({tlv(0x10, concat({serial, firstDate}))}), code(C::malformedCrl)},
        {"entry of one element", withEntries({seq({serial})}), code(C::malformedCrl)},
        {"entry of four elements", withEntries({seq({serial, firstDate, seq({}), seq({})})}), code(C::malformedCrl)},
        {"negative serial", withEntries({revokedEntry(integer(hex("FF")))}), code(D::nonMinimalInteger)},
        {"non-minimal serial", withEntries({revokedEntry(integer(hex("00 05")))}), code(D::nonMinimalInteger)},
        {"serial not an INTEGER", withEntries({revokedEntry(octets(hex("05")))}), code(D::unexpectedTag)},
        {"revocationDate an INTEGER", withEntries({revokedEntry(serial, integer(hex("01")))}), code(C::malformedCrl)},
        {"primitive entry extensions", withEntries({seq({serial, firstDate, tlv(0x10, {})})}), code(C::malformedCrl)},
        {"entry extension of one element", withEntries({revokedEntry(serial, firstDate, seq({seq({reasonCodeOid})}))}), code(C::malformedCrl)},
        {"entry extension value an INTEGER", withEntries({revokedEntry(serial, firstDate, seq({seq({reasonCodeOid, integer(hex("01"))})}))}),
         code(C::malformedCrl)},
        {"entry extension id not an OID", withEntries({revokedEntry(serial, firstDate, seq({seq({integer(hex("01")), octets({})})}))}),
         code(D::unexpectedTag)},
        {"reasonCode of two octets", withEntries({revokedEntry(serial, firstDate, seq({extension(reasonCodeOid, enumerated(hex("00 01")))}))}),
         code(C::malformedCrl)},
        {"reasonCode an INTEGER", withEntries({revokedEntry(serial, firstDate, seq({extension(reasonCodeOid, integer(hex("01")))}))}),
         code(C::malformedCrl)},
        {"reasonCode not DER", withEntries({revokedEntry(serial, firstDate, seq({extension(reasonCodeOid, hex("0A 02 01"))}))}),
         code(D::truncatedValue)},
        {"primitive [0]", crl(tbs({ctxPrimitive(0, {})})), code(C::malformedCrl)},
        {"empty [0]", crl(tbs({ctx(0, {})})), code(C::malformedCrl)},
        {"primitive Extensions", crl(tbs({ctx(0, {tlv(0x10, {})})})), code(C::malformedCrl)},
        {"extension of four elements", withExtensions({seq({oid({1, 2}), hex("01 01 FF"), octets({}), octets({})})}), code(C::malformedCrl)},
        {"extension value an INTEGER", withExtensions({seq({oid({1, 2}), integer(hex("01"))})}), code(C::malformedCrl)},
        {"critical flag 01 01 01", withExtensions({extension(oid({1, 2, 3}), {}, hex("01 01 01"))}), code(C::malformedCrl)},
        {"critical flag an INTEGER", withExtensions({extension(oid({1, 2, 3}), {}, integer(hex("01")))}), code(C::malformedCrl)},
        {"negative CRL number", withExtensions({extension(oid({2, 5, 29, 20}), integer(hex("80")))}), code(D::nonMinimalInteger)},
        {"CRL number not DER", withExtensions({extension(oid({2, 5, 29, 20}), hex("02"))}), code(D::truncatedValue)},
        {"distribution point a SET", withExtensions({extension(oid({2, 5, 29, 28}), tlv(0x31, {}))}), code(C::malformedCrl)},
        {"onlyContainsUserCerts empty", idp({ctxPrimitive(1, {})}), code(C::malformedCrl)},
        {"onlyContainsCACerts constructed", idp({ctx(2, {hex("01 01 FF")})}), code(C::malformedCrl)},
        {"indirectCRL empty", idp({ctxPrimitive(4, {})}), code(C::malformedCrl)},
        {"onlyContainsAttributeCerts empty", idp({ctxPrimitive(5, {})}), code(C::malformedCrl)},
        {"element behind crlExtensions", crl(tbs({crlExtensions({}), hex("05 00")})), code(C::malformedCrl)},
        {"second crlExtensions", crl(tbs({crlExtensions({}), crlExtensions({})})), code(C::malformedCrl)},
        {"entries after crlExtensions", crl(tbs({crlExtensions({}), revokedList({})})), code(C::malformedCrl)},
        {"trailing byte", concat({crl(tbs({})), hex("00")}), code(D::malformedValue)},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since every row fails on the same source line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(anyOutcome([&] { read(c.input); }), c.outcome);
    }
}

TEST(CrlSummary, ListFieldsAndTimes) {
    // The CRL number 128 is encoded as 00 80, because without the leading zero octet it would be
    // negative. The authorityKeyIdentifier holds FF, which is not DER, so the list is only
    // accepted if the reader leaves that value undecoded.
    const Bytes list = tbs({utcTime("261208000000Z"), revokedList({}), crlExtensions({extension(oid({2, 5, 29, 20}), integer(hex("00 80"))),
                                                                                       extension(oid({2, 5, 29, 35}), hex("FF"))})});
    // The outer algorithm is ecdsa-with-SHA384 while the one inside tbs() stays RSA with SHA-256,
    // so the check below can tell which of the two is reported.
    const Bytes bytes = crl(list, seq({oid({1, 2, 840, 10045, 4, 3, 3})}));
    const CrlSummary summary = read(bytes);
    // Comparing with the bytes that went in shows that the kept part includes its own tag and
    // length, which a signature check needs.
    EXPECT_EQ(Bytes(summary.tbsCertListDerBytes().begin(), summary.tbsCertListDerBytes().end()), list);
    EXPECT_EQ(Bytes(summary.issuerDerBytes().begin(), summary.issuerDerBytes().end()), issuerName);
    EXPECT_EQ(summary.thisUpdate(), utc(2026, 12, 1));
    EXPECT_EQ(summary.nextUpdate(), utc(2026, 12, 8));
    // The magnitude comes without the sign octet: 00 80 is reported as 80.
    EXPECT_EQ(summary.crlNumberMagnitude(), hex("80"));
    // The outer algorithm counts; the inner one may name another accepted algorithm.
    EXPECT_EQ(summary.signatureAlgorithm(), DerSignatureAlgorithm::ecdsaWithSha384);
    EXPECT_EQ(Bytes(summary.signatureBytes().begin(), summary.signatureBytes().end()), filled(8, 0x5A));
    EXPECT_FALSE(summary.isDeltaCrl());
    EXPECT_FALSE(summary.issuingDistributionPoint());
    // An empty revokedCertificates is accepted and counts as no entries.
    EXPECT_EQ(summary.entryCount(), 0u);

    // Builds a version 1 list, where thisUpdate is the last element. The instant is returned by
    // value, so it outlives the temporary summary.
    const auto thisUpdate = [](const Bytes& time) {
        return CrlSummary(crl(seq({sha256WithRsa(), issuerName, time}))).thisUpdate();
    };
    // UTCTime has two-digit years: 49 is the last one read as 20xx, and 50 is the first read as
    // 19xx.
    EXPECT_EQ(thisUpdate(utcTime("491231235959Z")), utc(2049, 12, 31, 23, 59, 59));
    EXPECT_EQ(thisUpdate(utcTime("500101000000Z")), utc(1950, 1, 1));
    EXPECT_EQ(thisUpdate(generalizedTime("20261201000000Z")), utc(2026, 12, 1));
    // Leap seconds fall into the next minute, as in OCSP answers.
    EXPECT_EQ(thisUpdate(utcTime("241231235960Z")), utc(2025, 1, 1));
    // Second 61 lands one second into the new year, where second 60 above lands exactly on it.
    EXPECT_EQ(thisUpdate(generalizedTime("20241231235961Z")), utc(2025, 1, 1, 0, 0, 1));

    // Without nextUpdate, the entries follow thisUpdate directly.
    const CrlSummary noNext = read(crl(tbs({revokedList({revokedEntry(integer(hex("07")))})})));
    EXPECT_FALSE(noNext.nextUpdate());
    EXPECT_EQ(noNext.entryStatus(hex("07")), (Entry{Entry::Revoked{utc(2024, 1, 2, 3, 4, 5), std::nullopt}}));

    // A copy shares the list: nothing is read or copied again.
    const CrlSummary copy = noNext;
    // Equal addresses, not just equal bytes, prove that the storage is shared.
    EXPECT_EQ(copy.tbsCertListDerBytes().data(), noNext.tbsCertListDerBytes().data());
}

// Covers the lookup by serial: what each kind of entry extension does to the status, how serials
// are matched, and how repeated listings of one serial are merged.
TEST(CrlSummary, EntriesAndTheirStatus) {
    // The same instant as firstDate, which the entries below use unless they give a date of their
    // own.
    const auto at = utc(2024, 1, 2, 3, 4, 5);
    const auto one = [](const Bytes& extensions) { return revokedEntry(integer(hex("01")), firstDate, extensions); };
    // UnsupportedEntry is expected where the entry cannot be taken as a plain revocation:
    // removeFromCRL (reason 8), a certificateIssuer whether critical or not, or an unknown
    // extension that has a critical element at all. A critical invalidityDate does not have this
    // effect, and the reason after it is still read.
    const struct {
        const char* name;
        Bytes entry;
        Entry expected;
    } cases[] = {
        {"no extensions", revokedEntry(integer(hex("01"))), Entry{Entry::Revoked{at, std::nullopt}}},
        {"empty extensions", one(seq({})), Entry{Entry::Revoked{at, std::nullopt}}},
        {"keyCompromise", one(seq({reason(1)})), Entry{Entry::Revoked{at, 1}}},
        {"reason 255", one(seq({reason(0xFF)})), Entry{Entry::Revoked{at, 255}}},
        {"second reasonCode replaces the first", one(seq({reason(1), reason(4)})), Entry{Entry::Revoked{at, 4}}},
        {"removeFromCRL", one(seq({reason(8)})), Entry{Entry::UnsupportedEntry{}}},
        {"certificateIssuer", one(seq({extension(oid({2, 5, 29, 29}), seq({}))})), Entry{Entry::UnsupportedEntry{}}},
        {"critical certificateIssuer", one(seq({extension(oid({2, 5, 29, 29}), seq({}), hex("01 01 FF"))})), Entry{Entry::UnsupportedEntry{}}},
        {"unknown with a critical element, even FALSE", one(seq({extension(oid({1, 2, 9}), {}, hex("01 01 00"))})), Entry{Entry::UnsupportedEntry{}}},
        {"unknown of two elements", one(seq({extension(oid({1, 2, 9}), {})})), Entry{Entry::Revoked{at, std::nullopt}}},
        {"invalidityDate", one(seq({extension(oid({2, 5, 29, 24}), generalizedTime("20231231000000Z"), hex("01 01 FF")), reason(2)})),
         Entry{Entry::Revoked{at, 2}}},
        {"GeneralizedTime date", revokedEntry(integer(hex("01")), generalizedTime("20240102030405Z")), Entry{Entry::Revoked{at, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CrlSummary summary = read(withEntries({c.entry}));
        EXPECT_EQ(summary.entryStatus(hex("01")), c.expected);
        // A neighbouring serial must stay unlisted, even when the only entry in the list is
        // unsupported.
        EXPECT_EQ(summary.entryStatus(hex("02")), Entry{Entry::NotListed{}});
    }

    // Magnitudes: the lookup adds and strips nothing.
    const CrlSummary magnitudes = read(withEntries({revokedEntry(integer(hex("00"))), revokedEntry(integer(hex("00 FF")))}));
    EXPECT_EQ(magnitudes.entryStatus({}), (Entry{Entry::Revoked{at, std::nullopt}}));
    EXPECT_EQ(magnitudes.entryStatus(hex("FF")), (Entry{Entry::Revoked{at, std::nullopt}}));
    // Callers have to strip the sign octet themselves: 00 FF finds nothing although serial 255 is
    // listed, and neither does 00 for serial 0.
    EXPECT_EQ(magnitudes.entryStatus(hex("00 FF")), Entry{Entry::NotListed{}});
    EXPECT_EQ(magnitudes.entryStatus(hex("00")), Entry{Entry::NotListed{}});

    // A serial listed twice keeps its earliest revocation, whatever the order, and stays
    // unsupported when either listing is; every listing is counted.
    const Bytes later = utcTime("250102030405Z");
    // Both orders are tried, since a reader that kept simply the first or the last listing would
    // pass one of them.
    for (const bool earliestFirst : {true, false}) {
        SCOPED_TRACE(earliestFirst);
        const Bytes early = revokedEntry(integer(hex("09")), firstDate, seq({reason(1)}));
        const Bytes late = revokedEntry(integer(hex("09")), later, seq({reason(8)}));
        const CrlSummary twice = read(earliestFirst ? withEntries({early, late}) : withEntries({late, early}));
        EXPECT_EQ(twice.entryCount(), 2u);
        EXPECT_EQ(twice.distinctEntryCount(), 1u);
        // Date and reason stay together: the record has the 2024 date with reason 1 and takes
        // nothing from the 2025 listing with reason 8.
        EXPECT_EQ(twice.entry(hex("09")), (CrlEntryRecord{at, 1, false}));
    }
    // The unsupported listing has the later date here, so its mark has to survive although the
    // plain listing wins on date.
    const CrlSummary unsupportedTwice = read(withEntries({revokedEntry(integer(hex("09")), later, seq({extension(oid({2, 5, 29, 29}), seq({}))})),
                                                          revokedEntry(integer(hex("09")))}));
    EXPECT_EQ(unsupportedTwice.entryStatus(hex("09")), Entry{Entry::UnsupportedEntry{}});
}

TEST(CrlSummary, ListExtensions) {
    const Bytes unknown = oid({1, 2, 3, 4});
    // Four extensions, of which only the two flagged TRUE are reported. An explicit FALSE and a
    // missing flag both count as not critical, and the identifier that occurs twice is listed
    // twice.
    const CrlSummary critical = read(withExtensions({extension(unknown, {}, hex("01 01 FF")), extension(oid({1, 2, 5}), {}, hex("01 01 00")),
                                                     extension(oid({1, 2, 6}), {}), extension(unknown, hex("05 00"), hex("01 01 FF"))}));
    EXPECT_EQ(critical.unknownCriticalExtensionOids(), (std::vector<std::string>{"1.2.3.4", "1.2.3.4"}));

    // Presence of the delta CRL indicator is enough: FF FF is not a DER value, yet the list reads
    // and counts as a delta. The next line shows that the critical flag does not matter either.
    EXPECT_TRUE(read(withExtensions({extension(oid({2, 5, 29, 27}), hex("FF FF"), hex("01 01 FF"))})).isDeltaCrl());
    EXPECT_TRUE(read(withExtensions({extension(oid({2, 5, 29, 27}), integer(hex("04")))})).isDeltaCrl());
    EXPECT_TRUE(read(withExtensions({})).unknownCriticalExtensionOids().empty());
    // When the CRL number is repeated the last one counts, here 0, whose magnitude is empty.
    EXPECT_EQ(read(withExtensions({extension(oid({2, 5, 29, 20}), integer(hex("01"))), extension(oid({2, 5, 29, 20}), integer(hex("00")))}))
                  .crlNumberMagnitude(),
              Bytes{});

    using Point = CrlSummary::IssuingDistributionPoint;
    // In a GeneralName, context tag 6 marks a URI.
    const auto uri = [](std::string_view s) { return ctxPrimitive(6, text(s)); };
    // Rows on repetition show two rules: a repeated flag takes its last value, so FF followed by
    // 00 ends as false, while URIs from a second fullName are appended to those of the first. A
    // URI with a byte outside ASCII is dropped, an empty one is kept, and names of other kinds are
    // passed over.
    const struct {
        const char* name;
        Bytes input;
        Point expected;
    } points[] = {
        {"empty", idp({}), Point{true, {}, false, false, false, false, false}},
        {"not critical", idp({}, false), Point{false, {}, false, false, false, false, false}},
        {"user certificates", idp({ctxPrimitive(1, hex("FF"))}), Point{true, {}, true, false, false, false, false}},
        {"user certificates FALSE", idp({ctxPrimitive(1, hex("00"))}), Point{true, {}, false, false, false, false, false}},
        {"CA certificates, repeated", idp({ctxPrimitive(2, hex("FF")), ctxPrimitive(2, hex("00"))}), Point{true, {}, false, false, false, false, false}},
        {"some reasons, any form", idp({ctx(3, {})}), Point{true, {}, false, false, true, false, false}},
        {"indirect", idp({ctxPrimitive(4, hex("FF"))}), Point{true, {}, false, false, false, true, false}},
        {"attribute certificates", idp({ctxPrimitive(5, hex("FF"))}), Point{true, {}, false, false, false, false, true}},
        {"URIs in two fullNames, one not ASCII",
         idp({ctx(0, {ctx(0, {uri("http://a/1.crl"), uri("http://b/\xC3.crl"), ctxPrimitive(2, text("dns")), uri("")})}),
              ctx(0, {ctx(0, {uri("http://c/2.crl")}), ctx(1, {})}), tlv(0x05, {})}),
         Point{true, {"http://a/1.crl", "", "http://c/2.crl"}, false, false, false, false, false}},
        {"primitive distributionPoint, constructed URI", idp({ctxPrimitive(0, {}), ctx(0, {ctx(0, {ctx(6, {})})})}),
         Point{true, {}, false, false, false, false, false}},
    };
    for (const auto& c : points) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.input).issuingDistributionPoint(), c.expected);
    }
}

// Checks each limit from both sides: the largest accepted input and the same input with one unit
// more.
TEST(CrlSummary, SizeAndEntryBounds) {
    // Padding in a private non-critical extension brings a list to an exact size.
    const auto sized = [](std::size_t total) {
        // First guess: the missing bytes, as if the lengths of the enclosing elements took no more
        // room than around an empty value.
        std::size_t pad = total - withExtensions({extension(oid({1, 3, 9}), {})}).size();
        Bytes out;
        do {
            out = withExtensions({extension(oid({1, 3, 9}), filled(pad, 0))});
            // A larger value needs longer length fields, so the first try comes out too long. The
            // excess is taken off the padding and the list is built again: 9 bytes too many
            // shorten it by 9. Once the size is exact this changes nothing and the loop ends.
            pad = pad + total - out.size();
        } while (out.size() != total);
        return out;
    };
    EXPECT_EQ(anyOutcome([&] { read(sized(CrlSummary::maximumEncodedBytes)); }), std::nullopt);
    EXPECT_EQ(anyOutcome([&] { read(sized(CrlSummary::maximumEncodedBytes + 1)); }), code(CrlError::Reason::limitExceeded));

    // The entry bound is checked on the element count before any entry is read: a million
    // empty entries pass it (and the first then fails), one more does not.
    const auto empties = [](std::size_t count) {
        Bytes all;
        all.reserve(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            // 30 00 is an empty SEQUENCE, the smallest possible element, which keeps a list of
            // this many entries well away from the size limit that would otherwise be suspected.
            all.insert(all.end(), {0x30, 0x00});
        }
        return crl(tbs({tlv(0x30, all)}));
    };
    // malformedCrl shows that the count was accepted and reading got as far as the first entry;
    // limitExceeded on the next line shows that it did not.
    EXPECT_EQ(anyOutcome([&] { read(empties(CrlSummary::maximumEntryCount)); }), code(CrlError::Reason::malformedCrl));
    EXPECT_EQ(anyOutcome([&] { read(empties(CrlSummary::maximumEntryCount + 1)); }), code(CrlError::Reason::limitExceeded));

    const auto withIssuer = [](const Bytes& issuer) { return crl(seq({sha256WithRsa(), issuer, firstDate})); };
    // 16376 content octets and a 4-octet header make 16380, and the SEQUENCE around them adds
    // another 4, for 16384 in total.
    const Bytes exact = seq({octets(filled(16376, 0))});
    ASSERT_EQ(exact.size(), 16384u);
    EXPECT_EQ(anyOutcome([&] { read(withIssuer(exact)); }), std::nullopt);
    // One octet more makes an issuer of 16385 octets, refused with an error code of the DER layer
    // and not as a CrlError.
    EXPECT_EQ(anyOutcome([&] { read(withIssuer(seq({octets(filled(16377, 0))}))); }), "asn1.der-element-too-large");
}

// Reads lists produced by other programs. The script fills one temporary folder for the whole
// suite, and the tests share it through pki_, adding their own files under names that do not
// clash.
class CrlPeers : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite, so the costly key and
    // certificate generation is not repeated for each test.
    static void SetUpTestSuite() {
        pki_ = new TemporaryFolder;
        ASSERT_EQ(runCommand(std::string(TESK_SOURCE_DIR "/der/revocation/tests/fixtures/make-revocation-pki.sh ") +
                             pki_->path().string()),
                  0);
    }
    static void TearDownTestSuite() {
        delete pki_;
        // Reset so that no dangling pointer is left once the folder object is gone.
        pki_ = nullptr;
    }
    // Valid only between the suite's set-up and tear-down, while pki_ points to the folder.
    static std::string file(const std::string& name) { return (pki_->path() / name).string(); }
    static CrlSummary readFileAsCrl(const std::string& name) { return CrlSummary(readFile(file(name))); }

    static inline TemporaryFolder* pki_ = nullptr;
};

TEST_F(CrlPeers, OpensslGeneratedListsRead) {
    const CrlSummary summary = readFileAsCrl("crl.der");
    EXPECT_EQ(summary.crlNumberMagnitude(), hex("05"));
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(summary.nextUpdate());
    EXPECT_EQ(*summary.nextUpdate() - summary.thisUpdate(), std::chrono::days(7));
    EXPECT_EQ(summary.signatureAlgorithm(), DerSignatureAlgorithm::rsaPkcs1WithSha256);
    const Bytes caSubject = certificateFile(file("ca.der")).subjectDerBytes();
    // The issuer must equal the CA's subject byte for byte, as both come from the same encoded
    // name.
    EXPECT_EQ(Bytes(summary.issuerDerBytes().begin(), summary.issuerDerBytes().end()), caSubject);
    EXPECT_EQ(summary.issuingDistributionPoint(),
              (CrlSummary::IssuingDistributionPoint{true, {"http://127.0.0.1/ca.crl"}, true, false, false, false, false}));
    EXPECT_TRUE(summary.unknownCriticalExtensionOids().empty());
    EXPECT_FALSE(summary.isDeltaCrl());

    const auto at = utc(2024, 1, 2, 3, 4, 5);
    // The serials 10 10 to 10 16 carry the reason of their last digit. Reason 0 is a value of its
    // own, distinct from 10 20, which gives no reason; 10 01 and 10 99 are not in the list.
    const struct {
        Bytes serial;
        Entry expected;
    } entries[] = {
        {hex("10 01"), Entry{Entry::NotListed{}}},          {hex("10 10"), Entry{Entry::Revoked{at, 0}}},
        {hex("10 11"), Entry{Entry::Revoked{at, 1}}},       {hex("10 12"), Entry{Entry::Revoked{at, 2}}},
        {hex("10 13"), Entry{Entry::Revoked{at, 3}}},       {hex("10 14"), Entry{Entry::Revoked{at, 4}}},
        {hex("10 15"), Entry{Entry::Revoked{at, 5}}},       {hex("10 16"), Entry{Entry::Revoked{at, 6}}},
        {hex("10 18"), Entry{Entry::UnsupportedEntry{}}},   {hex("10 20"), Entry{Entry::Revoked{at, std::nullopt}}},
        {hex("10 99"), Entry{Entry::NotListed{}}},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(toHex(e.serial));
        EXPECT_EQ(summary.entryStatus(e.serial), e.expected);
    }
    // Seven serials from 10 10 to 10 16, plus 10 18 and 10 20.
    EXPECT_EQ(summary.entryCount(), 9u);

    // The kept tbsCertList is exactly what the CA signed.
    writeFile(file("tbs.der"), Bytes(summary.tbsCertListDerBytes().begin(), summary.tbsCertListDerBytes().end()));
    writeFile(file("signature.bin"), Bytes(summary.signatureBytes().begin(), summary.signatureBytes().end()));
    // openssl dgst needs the bare public key, so it is first extracted from the CA certificate.
    ASSERT_EQ(runCommand("openssl x509 -in " + file("ca.pem") + " -pubkey -noout > " + file("ca.pub")), 0);
    // The command exits with 0 only if the signature matches, so one byte missing from or added to
    // either written file would fail here.
    EXPECT_EQ(runCommand("openssl dgst -sha256 -verify " + file("ca.pub") + " -signature " + file("signature.bin") + " " + file("tbs.der") +
                         " >/dev/null"),
              0);

    EXPECT_TRUE(readFileAsCrl("delta.der").isDeltaCrl());
    EXPECT_EQ(readFileAsCrl("unknown-critical.der").unknownCriticalExtensionOids(), std::vector<std::string>{"1.2.3.4"});
    EXPECT_TRUE(readFileAsCrl("attribute.der").issuingDistributionPoint()->onlyContainsAttributeCertificates);
    EXPECT_TRUE(readFileAsCrl("some-reasons.der").issuingDistributionPoint()->onlySomeReasons);
}

// Reads a list that fills the size limit exactly, looks up chosen serials in it, and then refuses
// a list one byte larger.
TEST_F(CrlPeers, GeneratedLargeListsAtTheLimits) {
    const std::string generator = TESK_SOURCE_DIR "/der/revocation/tests/fixtures/make-large-crl.py ";
    ASSERT_EQ(runCommand(generator + file("large.der") + " --entries 190000 --serial-bytes 16 --reason-every 3 --duplicate-every 1000 --size " +
                         std::to_string(CrlSummary::maximumEncodedBytes)),
              0);
    const CrlSummary large = readFileAsCrl("large.der");
    // One repeat for every 1000 entries gives 190 extra listings, which count here but not as
    // distinct serials.
    EXPECT_EQ(large.entryCount(), 190000u + 190u);
    EXPECT_EQ(large.distinctEntryCount(), 190000u);
    // Serial i is i + 1 in 16 bytes with 0x40 in the first octet; every third has reason
    // 1 + i % 6; every 1000th is listed again with a later date.
    const auto serial = [](std::uint32_t i) {
        Bytes s = filled(16, 0);
        // An octet of 0x40 is neither zero nor 0x80 and above, so the INTEGER needs no sign octet
        // and the magnitude is the full 16 bytes.
        s[0] = 0x40;
        for (int b = 0; b < 4; ++b) {
            // Writes i + 1 with the lowest octet last: for i = 1000 the value 1001 is 0x03E9, so
            // the serial ends in 03 E9.
            s[15 - b] = static_cast<std::uint8_t>((i + 1) >> (8 * b));
        }
        return s;
    };
    // Index 0 is a multiple of three and gets reason 1 + 0 % 6 = 1.
    EXPECT_EQ(large.entryStatus(serial(0)), (Entry{Entry::Revoked{utc(2024, 1, 2, 3, 4, 5), 1}}));
    // 1000 is not a multiple of three, so no reason is expected.
    EXPECT_EQ(large.entryStatus(serial(1000)), (Entry{Entry::Revoked{utc(2024, 1, 2, 3, 4, 5), std::nullopt}}));
    // The last entry: 189999 is a multiple of three and leaves 3 when divided by 6, which gives
    // reason 4.
    EXPECT_EQ(large.entryStatus(serial(189999)), (Entry{Entry::Revoked{utc(2024, 1, 2, 3, 4, 5), 4}}));
    // The first index past the end, so the serial after the last one must not be found.
    EXPECT_EQ(large.entryStatus(serial(190000)), Entry{Entry::NotListed{}});
    // openssl reads the same list.
    std::string count;
    ASSERT_EQ(runCommand("openssl crl -inform DER -in " + file("large.der") + " -noout -text | grep -c 'Serial Number'", &count), 0);
    // openssl prints each listing, repeats included, so its count matches entryCount and not the
    // distinct count.
    EXPECT_EQ(std::stoul(count), 190190u);

    // Only 1000 entries this time, far below the entry limit, so the refusal can only come from
    // the size.
    ASSERT_EQ(runCommand(generator + file("over.der") + " --entries 1000 --size " + std::to_string(CrlSummary::maximumEncodedBytes + 1)), 0);
    EXPECT_EQ(anyOutcome([&] { readFileAsCrl("over.der"); }), code(CrlError::Reason::limitExceeded));
}

} // namespace
} // namespace tesk
