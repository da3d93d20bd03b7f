/*
 * Exercises X509CertificateExtensions on certificates assembled in memory from DER pieces. The
 * helpers wrap extension values in a certificate, read it under CmsLimits::standard and, for
 * refusals, reduce the result to an optional error code. RefusalTable pairs malformed or
 * borderline extensions with the expected code, Frame covers the structure around the extension
 * list, and DecodedValues compares what a successful read returns. Several expectations fix which
 * of two possible errors wins, so reordering checks in the reader can fail a test even when the
 * same inputs are still refused.
 */
#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/tests/X509TestParts.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using D = DerCanonicalError::Reason;
using X = X509CertificateError::Reason;
using E = X509CertificateExtensions;

// The field goes into trailing so that it ends the TBSCertificate, the one position where the
// reader takes it for extensions; Frame covers what happens when another element follows.
Bytes certificateWith(const std::vector<Bytes>& extensions) {
    CertificateParts parts;
    parts.trailing = extensionsField(extensions);
    return parts.build();
}

E readExtensions(const std::vector<Bytes>& extensions) {
    return E::read(certificateWith(extensions), CmsLimits::standard);
}

// The decoded value is dropped: nullopt means the read finished without a refusal, and a refusal
// is compared with the text from code().
std::optional<std::string> outcomeOf(const std::vector<Bytes>& extensions) {
    return outcome([&] { readExtensions(extensions); });
}

std::vector<Bytes> repeated(const Bytes& member, std::size_t count) { return std::vector<Bytes>(count, member); }

// Repeats one identifier, which is enough for the cases with 33 entries because they test the
// count. Repetition inside a purpose list is no error in itself, as DecodedValues shows.
Bytes oidSequence(std::size_t count, std::string_view oid) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes one = oidElement(oid);
        all.insert(all.end(), one.begin(), one.end());
    }
    return tlv(0x30, all);
}

// The last arc differs in each extension, so 33 of them hit the count limit and not the duplicate
// check.
std::vector<Bytes> numberedExtensions(std::size_t count) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(extension("1.3.6.1.4.1.99999." + std::to_string(i), false, hex("05 00")));
    }
    return out;
}

// A BIT STRING with one unused bit. Bit 0 is the most significant, so 0x86, or 1000 0110, sets
// bits 0, 5 and 6, and the unused last bit is zero as DER requires. The table's 03 02 01 81
// differs in setting that unused bit, and is refused.
const Bytes keyUsageValue = hex("03 02 01 86");
// An AccessDescription whose location has tag [6], the URI form of GeneralName. Of the four
// descriptions in DecodedValues it is the only one expected in the result.
const Bytes ocspUri = sequence({oidElement("1.3.6.1.5.5.7.48.1"), tlv(0x86, text("http://127.0.0.1/ocsp"))});

// Pins down the order of checks as well as the refusals. A second key usage with a malformed value
// must give duplicateExtension, so duplicates have to be found before the value is decoded. The
// value of an unknown extension is not parsed: broken DER there is accepted even when the
// extension is critical, yet a repeated unknown identifier is still refused.
TEST(X509CertificateExtensions, RefusalTable) {
    // The code tells which layer refuses. A wrong tag on an Extension, its identifier or its
    // critical flag gives a DerCanonicalError reason, and so does a flag byte of 01. A wrong
    // number of elements, or a fault inside the value of a recognised extension, gives
    // malformedExtension, even where that value is truncated DER. Exceeding a count gives
    // tooManyExtensions, except in the QcType list, where 33 types are malformedExtension.
    const struct {
        const char* name;
        // Rows that break the Extension frame itself build it by hand with sequence or tlv in
        // place of extension().
        std::vector<Bytes> extensions;
        // With nullopt the row must be accepted, as for an explicit FALSE flag, although DER
        // leaves default values out.
        std::optional<std::string> expected;
    } cases[] = {
        {"32 extensions", numberedExtensions(32), std::nullopt},
        {"33 extensions", numberedExtensions(33), code(X::tooManyExtensions)},
        {"33 purposes", {extension("2.5.29.37", false, oidSequence(33, "1.3.6.1.5.5.7.3.4"))}, code(X::tooManyExtensions)},
        {"33 policies", {extension("2.5.29.32", false, tlv(0x30, joined(repeated(sequence({oidElement("2.5.29.32.0")}), 33))))},
         code(X::tooManyExtensions)},
        {"key usage twice, the second malformed",
         {extension("2.5.29.15", false, keyUsageValue), extension("2.5.29.15", false, hex("04 00"))}, code(X::duplicateExtension)},
        {"an unknown extension twice",
         {extension("1.2.3.4", false, hex("05 00")), extension("1.2.3.4", true, hex("FF"))}, code(X::duplicateExtension)},
        {"constructed OCTET STRING value", {sequence({oidElement("2.5.29.15"), tlv(0x24, tlv(0x04, keyUsageValue))})},
         code(X::malformedExtension)},
        {"Extension of four elements", {sequence({oidElement("2.5.29.15"), hex("01 01 FF"), tlv(0x04, keyUsageValue), hex("05 00")})},
         code(X::malformedExtension)},
        {"Extension of one element", {sequence({oidElement("2.5.29.15")})}, code(X::malformedExtension)},
        {"INTEGER as the critical flag", {sequence({oidElement("2.5.29.15"), hex("02 01 01"), tlv(0x04, keyUsageValue)})},
         code(D::unexpectedTag)},
        {"critical flag 01", {sequence({oidElement("2.5.29.15"), hex("01 01 01"), tlv(0x04, keyUsageValue)})}, code(D::malformedValue)},
        {"explicit FALSE", {sequence({oidElement("2.5.29.15"), hex("01 01 00"), tlv(0x04, keyUsageValue)})}, std::nullopt},
        {"extnID as an INTEGER", {sequence({hex("02 01 01"), tlv(0x04, keyUsageValue)})}, code(D::unexpectedTag)},
        {"Extension as a SET", {tlv(0x31, concat({oidElement("2.5.29.15"), tlv(0x04, keyUsageValue)}))}, code(D::unexpectedTag)},
        {"extKeyUsage as a SET", {extension("2.5.29.37", false, tlv(0x31, oidElement("1.3.6.1.5.5.7.3.4")))}, code(X::malformedExtension)},
        {"purpose not an identifier", {extension("2.5.29.37", false, sequence({hex("05 00")}))}, code(X::malformedExtension)},
        {"keyUsage as an OCTET STRING", {extension("2.5.29.15", false, hex("04 01 80"))}, code(X::malformedExtension)},
        {"keyUsage with a set unused bit", {extension("2.5.29.15", false, hex("03 02 01 81"))}, code(X::malformedExtension)},
        {"policies not DER", {extension("2.5.29.32", false, hex("30 05 30"))}, code(X::malformedExtension)},
        {"unknown value not DER", {extension("1.2.3.4", true, hex("30 05 30"))}, std::nullopt},
        {"empty PolicyInformation", {extension("2.5.29.32", false, sequence({hex("30 00")}))}, code(X::malformedExtension)},
        {"empty QCStatement", {extension("1.3.6.1.5.5.7.1.3", false, sequence({hex("30 00")}))}, code(X::malformedExtension)},
        {"QCStatement of three",
         {extension("1.3.6.1.5.5.7.1.3", false, sequence({sequence({oidElement("0.4.0.1862.1.1"), hex("05 00 05 00")})}))},
         code(X::malformedExtension)},
        {"QcType without types", {extension("1.3.6.1.5.5.7.1.3", false, sequence({sequence({oidElement("0.4.0.1862.1.6")})}))},
         code(X::malformedExtension)},
        {"QcType with an empty list",
         {extension("1.3.6.1.5.5.7.1.3", false, sequence({sequence({oidElement("0.4.0.1862.1.6"), hex("30 00")})}))},
         code(X::malformedExtension)},
        {"QcType with 33 types",
         {extension("1.3.6.1.5.5.7.1.3", false,
                    sequence({sequence({oidElement("0.4.0.1862.1.6"), oidSequence(33, "0.4.0.1862.1.6.1")})}))},
         code(X::malformedExtension)},
        {"basicConstraints {TRUE, 1, 2}", {extension("2.5.29.19", true, hex("30 09 01 01 FF 02 01 01 02 01 02"))},
         code(X::malformedExtension)},
        {"basicConstraints {1, TRUE}", {extension("2.5.29.19", true, hex("30 06 02 01 01 01 01 FF"))}, code(X::malformedExtension)},
        {"basicConstraints {TRUE, NULL}", {extension("2.5.29.19", true, hex("30 05 01 01 FF 05 00"))}, code(X::malformedExtension)},
        {"basicConstraints as an INTEGER", {extension("2.5.29.19", true, hex("02 01 00"))}, code(X::malformedExtension)},
        {"subjectKeyIdentifier as a SEQUENCE", {extension("2.5.29.14", false, hex("30 00"))}, code(X::malformedExtension)},
        {"AccessDescription of three", {extension("1.3.6.1.5.5.7.1.1", false, sequence({sequence({oidElement("1.3.6.1.5.5.7.48.1"),
                                                                                                    hex("86 00 86 00")})}))},
         code(X::malformedExtension)},
        {"primitive DistributionPoint", {extension("2.5.29.31", false, sequence({hex("04 00")}))}, code(X::malformedExtension)},
        {"empty Extensions", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; EXPECT_EQ does not stop the loop, so one run reports
        // every failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf(c.extensions), c.expected);
    }
}

TEST(X509CertificateExtensions, Frame) {
    const auto read = [](const Bytes& der) { return outcome([&] { E::read(der, CmsLimits::standard); }); };
    // An outer SEQUENCE with nothing in it has no TBSCertificate, which is a different error from
    // an element with the wrong tag, as in the next two lines.
    EXPECT_EQ(read(hex("30 00")), code(X::malformedTbsCertificate));
    EXPECT_EQ(read(hex("31 00")), code(D::unexpectedTag));
    EXPECT_EQ(read(hex("30 02 04 00")), code(D::unexpectedTag));
    // Certificate, TBSCertificate and [3] are all present, but [3] holds a SET where the SEQUENCE
    // of extensions belongs.
    EXPECT_EQ(read(hex("30 06 30 04 A3 02 31 00")), code(D::unexpectedTag));

    // No [3] as the TBSCertificate's last element: no extensions.
    CertificateParts none;
    EXPECT_EQ(E::read(none.build(), CmsLimits::standard), E{});
    // The same kind of field followed by a NULL is no longer last, so its critical key usage is
    // passed over without an error.
    none.trailing = concat({extensionsField({extension("2.5.29.15", true, keyUsageValue)}), hex("05 00")});
    EXPECT_EQ(E::read(none.build(), CmsLimits::standard), E{});
    // An empty [3] in last place also counts as no extensions. The TBSCertificate here has no
    // other element, so this read does not depend on the serial number, names or validity.
    EXPECT_EQ(E::read(hex("30 04 30 02 A3 00"), CmsLimits::standard), E{});

    // Three distinct extensions against a maximum of two show that the bound comes from the limits
    // passed in and is not fixed in the reader.
    CmsLimits small;
    small.maximumSetMemberCount = 2;
    EXPECT_EQ(outcome([&] { E::read(certificateWith(numberedExtensions(3)), small); }), code(X::tooManyExtensions));
}

TEST(X509CertificateExtensions, DecodedValues) {
    // All sixteen bits are set and none is unused. KeyUsage defines bits 0 to 8, so 9 to 15 are
    // dropped without a refusal.
    const auto all16 = readExtensions({extension("2.5.29.15", false, hex("03 03 00 FF FF"))});
    EXPECT_EQ(all16.keyUsage->setBits, (std::set<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // One certificate carries ten extensions, with oddities that must be tolerated: a repeated
    // purpose, a path length without a CA flag, an empty key identifier and locations that are not
    // usable URIs.
    const auto values = readExtensions({
        extension("2.5.29.15", true, keyUsageValue),
        extension("2.5.29.37", false, sequence({oidElement("1.3.6.1.5.5.7.3.9"), oidElement("1.3.6.1.5.5.7.3.9")})),
        extension("2.5.29.32", false, sequence({sequence({oidElement("2.5.29.32.0"), hex("30 00")})})),
        extension("1.3.6.1.5.5.7.1.3", false,
                  sequence({sequence({oidElement("0.4.0.1862.1.1")}),
                            sequence({oidElement("0.4.0.1862.1.6"), sequence({oidElement("0.4.0.1862.1.6.1"),
                                                                             oidElement("0.4.0.1862.1.6.2")})}),
                            sequence({oidElement("0.4.0.1862.1.3"), hex("02 01 0A")})})),
        extension("2.5.29.19", false, hex("30 03 02 01 03")),
        extension("2.5.29.14", false, hex("04 00")),
        extension("1.3.6.1.5.5.7.1.1", false,
                  sequence({ocspUri, sequence({oidElement("1.3.6.1.5.5.7.48.2"), tlv(0xA4, nameElement("CA"))}),
                            sequence({oidElement("1.3.6.1.5.5.7.48.1"), tlv(0x86, hex("68 C3 A9"))}),
                            sequence({oidElement("1.3.6.1.5.5.7.48.1"), tlv(0xA6, hex("04 00"))})})),
        extension("2.5.29.31", false,
                  sequence({sequence({tlv(0xA0, tlv(0xA0, concat({tlv(0x86, text("http://127.0.0.1/a.crl")),
                                                                 tlv(0x86, text("ldap://127.0.0.1/b.crl"))}))),
                                      tlv(0xA2, tlv(0xA4, nameElement("CRL issuer")))}),
                            sequence({tlv(0xA0, tlv(0xA1, hex("31 00")))})})),
        extension("2.5.29.17", true, hex("30 00")),
        extension("1.3.6.1.4.1.99999.1", false, hex("05 00")),
    });
    EXPECT_EQ(values.keyUsage, (E::KeyUsage{true, {0, 5, 6}}));
    // digitalSignature is bit 0, which the value sets; nonRepudiation is bit 1, which it does not.
    EXPECT_TRUE(values.keyUsage->includesDigitalSignature());
    EXPECT_FALSE(values.keyUsage->includesNonRepudiation());
    // Purposes keep their order and their repeats.
    EXPECT_EQ(values.extendedKeyUsage, (E::ExtendedKeyUsage{false, {"1.3.6.1.5.5.7.3.9", "1.3.6.1.5.5.7.3.9"}}));
    // The policy's empty qualifier list leaves no trace; only the identifier is kept.
    EXPECT_EQ(values.certificatePolicies, (E::CertificatePolicies{false, {std::string(E::anyPolicyOid)}}));
    // ASSERT ends the test here if the statements are absent, because the lines below dereference
    // them.
    ASSERT_TRUE(values.qcStatements);
    EXPECT_TRUE(values.qcStatements->claimsQcCompliance());
    EXPECT_FALSE(values.qcStatements->claimsQcSscd());
    EXPECT_EQ(values.qcStatements->allQcTypeOids(), (std::vector<std::string>{"0.4.0.1862.1.6.1", "0.4.0.1862.1.6.2"}));
    // This statement carries INTEGER 10 as its information. It is accepted but not kept, so the
    // second member, which holds type identifiers for QcType, stays empty.
    EXPECT_EQ(values.qcStatements->statements.back(), (E::QcStatement{"0.4.0.1862.1.3", {}}));
    // Not critical, no CA flag, path length 3: the length is reported even though the flag is
    // missing.
    EXPECT_EQ(values.basicConstraints, (E::BasicConstraints{false, false, 3}));
    EXPECT_EQ(values.subjectKeyIdentifier, Bytes{});
    // The directoryName, the non-ASCII URI and the constructed [6] leave no trace.
    EXPECT_EQ(values.authorityInfoAccess,
              (std::vector<E::AccessDescription>{{std::string(E::ocspAccessMethodOid), "http://127.0.0.1/ocsp"}}));
    // Both URIs come from the full name of the first point, in order and whatever their scheme.
    // Its CRL issuer, and the second point with only a relative name, add nothing.
    EXPECT_EQ(values.crlDistributionPointUris, (std::vector<std::string>{"http://127.0.0.1/a.crl", "ldap://127.0.0.1/b.crl"}));
    // Extensions the reader does not decode keep their identifier and critical flag, in
    // certificate order. Only the critical one shows up in the next check.
    EXPECT_EQ(values.otherExtensions, (std::vector<E::OtherExtension>{{"2.5.29.17", true}, {"1.3.6.1.4.1.99999.1", false}}));
    EXPECT_EQ(values.unknownCriticalExtensionOids(), std::vector<std::string>{"2.5.29.17"});

    // The expected members are the critical flag, the CA flag and the path length. A missing CA
    // flag reads as false, and 02 01 FF is the INTEGER -1, which is passed on as it stands, so a
    // caller must expect negative lengths.
    const struct {
        const char* name;
        Bytes value;
        E::BasicConstraints expected;
    } constraints[] = {
        {"{}", hex("30 00"), {true, false, std::nullopt}},
        {"{TRUE}", hex("30 03 01 01 FF"), {true, true, std::nullopt}},
        {"{TRUE, 0}", hex("30 06 01 01 FF 02 01 00"), {true, true, 0}},
        {"{FALSE, -1}", hex("30 06 01 01 00 02 01 FF"), {true, false, -1}},
    };
    for (const auto& c : constraints) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readExtensions({extension("2.5.29.19", true, c.value)}).basicConstraints, c.expected);
    }

    // Unequal values may share a hash in general; this pair checks that the decoded content
    // reaches the hasher at all.
    EXPECT_NE(derHashValue(values), derHashValue(E{}));
    // Covers the entry point that takes an already parsed certificate. The temporary bytes live
    // until the end of this statement, which spans both the parse and the read.
    EXPECT_EQ(E::fromCertificate(DerEncodedCertificate::fromCheckedElement(derParseRoot(certificateWith({}))),
                                 CmsLimits::standard),
              E{});
}

} // namespace
} // namespace tesk
