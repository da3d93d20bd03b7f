/*
 * Pins down how a PAdES signed attribute set is built, encoded, read back and refused. The first
 * test builds sets through the constructor and decodes them again, comparing values, hashes and
 * encodings. The next two feed faulty input to the constructor and to decode and compare the
 * resulting error code as text, where an empty optional stands for success. Hand-built attributes
 * come from the helpers at the top, so decode can also be given sets that the constructor would
 * refuse. The last two tests fix the identifier mapping and the error texts.
 */
#include "der/pades/PadesSignedAttributes.hpp"
#include "der/pades/tests/PadesTestParts.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using P = PadesAttributeError::Reason;
using T = PadesSignedAttributeType;

// Splits the dotted text into arcs. For "1.2.3" the dots are found at 1 and 3, then the end at 5
// closes the last arc, and the next start, 6, is past the size and ends the loop. An empty arc
// makes std::stoull throw.
CmsAttribute attribute(std::string_view oid, std::vector<Bytes> values) {
    std::vector<std::uint64_t> arcs;
    for (std::size_t at = 0; at <= oid.size();) {
        // The last arc has no dot after it. Taking the smaller of npos and the size turns that
        // case into the end of the text.
        const auto dot = std::min(oid.find('.', at), oid.size());
        arcs.push_back(std::stoull(std::string(oid.substr(at, dot - at))));
        at = dot + 1;
    }
    return CmsAttribute(DerOid::fromArcs(arcs), std::move(values), CmsLimits::standard);
}

// A complete element with tag 06 and length 9, because attribute values are passed as whole
// encodings and not as bare content.
const Bytes idData = hex("06 09 2A 86 48 86 F7 0D 01 07 01");
// An OCTET STRING as long as a SHA-256 digest. The reading test uses it both as the valid digest
// and, with SHA-512 declared, as one of the wrong length.
const Bytes digest32 = tlv(0x04, Bytes(32, 0x11));

// Encodes the value of the signing certificate attribute with the production classes, so rows that
// need a valid reference do not depend on hand-written bytes.
Bytes reference(const X509CertificateSummary& summary) {
    return derEncoded([&](DerWriter& w) { EssSigningCertificateV2{EssCertIdV2(summary)}.serialize(w); });
}

TEST(PadesSignedAttributes, BuildAndReadBack) {
    const auto summary = certificateSummary();
    const PadesSignedAttributes plain(Bytes(32, 0x11), DerDigestAlgorithm::sha256, summary, std::nullopt, {},
                                      CmsLimits::standard);
    // Without a claimed capacity the set holds content type, message digest and signing
    // certificate. The capacity adds the fourth attribute counted further down.
    EXPECT_EQ(plain.attributes().attributes().size(), 3u);
    EXPECT_EQ(PadesSignedAttributes::decode(plain.attributes(), DerDigestAlgorithm::sha256, CmsLimits::standard), plain);
    // These two calls pass by not throwing. An escaping exception would fail the test.
    plain.requireSigningCertificate(summary);
    plain.requireClaimedCapacity(std::nullopt);
    EXPECT_EQ(outcome([&] { plain.requireClaimedCapacity(PadesClaimedCapacity("Director")); }), code(P::claimedCapacityMismatch));
    // Same issuer as the default summary, but serial 5 instead of 257 (02 02 01 01), so a matching
    // issuer alone must not be enough.
    EXPECT_EQ(outcome([&] { plain.requireSigningCertificate(certificateSummary(nameElement("Tesk Test CA"), hex("02 01 05"))); }),
              code(P::signingCertificateMismatch));

    const PadesSignedAttributes withRole(Bytes(64, 0x22), DerDigestAlgorithm::sha512, summary, PadesClaimedCapacity("Director"),
                                         {}, CmsLimits::standard);
    EXPECT_EQ(withRole.attributes().attributes().size(), 4u);
    const auto read = PadesSignedAttributes::decode(withRole.attributes(), DerDigestAlgorithm::sha512, CmsLimits::standard);
    EXPECT_EQ(read, withRole);
    // Equal objects have to hash alike, even when one was built and the other decoded.
    EXPECT_EQ(derHashValue(read), derHashValue(withRole));
    EXPECT_EQ(read.claimedCapacity(), PadesClaimedCapacity("Director"));
    EXPECT_EQ(read.messageDigest(), Bytes(64, 0x22));
    const Bytes set = withRole.derEncodedSet();
    const Bytes implicit = withRole.derEncodedImplicit();
    // CMS signs the attributes under the SET tag 0x31, while SignerInfo carries them under the
    // implicit tag 0xA0. The checks below require the two encodings to differ in that first byte
    // only.
    EXPECT_EQ(set, withRole.attributes().derEncodedForSignature());
    EXPECT_EQ(set.front(), 0x31);
    EXPECT_EQ(implicit.front(), 0xA0);
    EXPECT_EQ(Bytes(implicit.begin() + 1, implicit.end()), Bytes(set.begin() + 1, set.end()));

    std::ostringstream text;
    text << withRole;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
    // means the text begins that way and npos means it does not.
    EXPECT_EQ(text.str().rfind("PadesSignedAttributes(digest: sha-256", 0), std::string::npos);
    EXPECT_EQ(text.str().rfind("PadesSignedAttributes(digest: sha-512, CmsAttributeSet(", 0), 0u);
    // The claimed role must stay out of the printed form.
    EXPECT_EQ(text.str().find("Director"), std::string::npos);
}

TEST(PadesSignedAttributes, BuilderRefusals) {
    const auto summary = certificateSummary();
    // Runs the constructor and yields its error code, or an empty optional when the arguments are
    // accepted.
    const auto build = [&](Bytes digest, DerDigestAlgorithm algorithm, std::optional<PadesClaimedCapacity> capacity,
                           std::vector<CmsAttribute> extra, const CmsLimits& limits = CmsLimits::standard) {
        return outcome([&] { PadesSignedAttributes(std::move(digest), algorithm, summary, capacity, std::move(extra), limits); });
    };
    // SHA-384 produces 48 bytes, so 32 do not fit the declared algorithm.
    EXPECT_EQ(build(Bytes(32, 1), DerDigestAlgorithm::sha384, std::nullopt, {}), code(P::messageDigestLengthMismatch));
    CmsLimits three;
    three.maximumSetMemberCount = 3;
    // The capacity makes a fourth attribute, one above the limit of three. The same call without
    // it, just below, fits exactly and shows that the limit is inclusive.
    EXPECT_EQ(build(Bytes(32, 1), DerDigestAlgorithm::sha256, PadesClaimedCapacity("Director"), {}, three),
              code(CmsProfileError::Reason::tooManySetMembers));
    EXPECT_EQ(build(Bytes(32, 1), DerDigestAlgorithm::sha256, std::nullopt, {}, three), std::nullopt);
    // The value is a well-formed UTCTime, so the refusal comes from the attribute type and not
    // from its content.
    EXPECT_EQ(build(Bytes(32, 1), DerDigestAlgorithm::sha256, std::nullopt,
                    {attribute("1.2.840.113549.1.9.5", {hex("17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A")})}),
              code(P::signingTimeAttributePresent));
    EXPECT_EQ(build(Bytes(32, 1), DerDigestAlgorithm::sha256, std::nullopt, {attribute("1.2.3.4", {hex("05 00")})}),
              code(P::unapprovedSignedAttribute));
    // A role handed in through the extra list while the capacity argument is empty is a mismatch.
    // It has to come through its own parameter.
    EXPECT_EQ(build(Bytes(32, 1), DerDigestAlgorithm::sha256, std::nullopt,
                    {PadesSignerAttributesV2::makeAttribute(PadesClaimedCapacity("Clerk"), CmsLimits::standard)}),
              code(P::claimedCapacityMismatch));
}

TEST(PadesSignedAttributes, ReadingTable) {
    const auto summary = certificateSummary();
    const CmsAttribute contentType = attribute("1.2.840.113549.1.9.3", {idData});
    const CmsAttribute messageDigest = attribute("1.2.840.113549.1.9.4", {digest32});
    const CmsAttribute certificate = attribute("1.2.840.113549.1.9.16.2.47", {reference(summary)});
    const CmsAttribute signingTime = attribute("1.2.840.113549.1.9.5", {hex("17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A")});
    const CmsAttribute counterSignature = attribute("1.2.840.113549.1.9.6", {hex("30 00")});
    // Wraps the given value as SEQUENCE { [0] { SEQUENCE { SEQUENCE { type, SET { value } } } } }.
    // The value is passed already encoded, so a row can supply an empty UTF8String.
    const auto role = [](const Bytes& value) {
        return attribute("0.4.0.19122.1.1", {sequence({tlv(0xA0, sequence({sequence({oidElement("2.5.4.72"), tlv(0x31, value)})}))})});
    };
    // The 200-character issuer name makes this reference long. Its row sets the cap to one byte
    // less than its size, so it fails by the smallest margin.
    const Bytes longReference = reference(certificateSummary(nameElement(std::string(200, 'x'))));
    // Several rows carry more than one fault and so fix the order of the checks. Signing time and
    // counter-signature appear in both orders with different codes, which means the first refused
    // type in the set is reported, ahead of missing mandatory attributes. A bad role is likewise
    // reported before a bad certificate reference.
    const struct {
        const char* name;
        std::vector<CmsAttribute> set;
        // Empty when the set must decode without an error.
        std::optional<std::string> expected;
        std::int64_t maximumEncodedBytes = 65536;
    } cases[] = {
        {"the three mandatory", {contentType, messageDigest, certificate}, std::nullopt},
        {"signing time first, before other faults", {signingTime, counterSignature, messageDigest}, code(P::signingTimeAttributePresent)},
        {"counter-signature first", {counterSignature, signingTime, contentType}, code(P::unapprovedSignedAttribute)},
        {"no message digest", {contentType, certificate}, code(P::missingMandatoryAttribute)},
        {"no signing certificate", {contentType, messageDigest}, code(P::missingMandatoryAttribute)},
        {"content type with two values",
         {attribute("1.2.840.113549.1.9.3", {idData, hex("06 09 2A 86 48 86 F7 0D 01 07 02")}), messageDigest, certificate},
         code(P::attributeWithMultipleValues)},
        {"content type id-signedData", {attribute("1.2.840.113549.1.9.3", {hex("06 09 2A 86 48 86 F7 0D 01 07 02")}), messageDigest, certificate},
         code(P::unexpectedContentType)},
        {"content type as an OCTET STRING", {attribute("1.2.840.113549.1.9.3", {hex("04 01 00")}), messageDigest, certificate},
         code(P::malformedAttributeValue)},
        {"48-byte digest for SHA-256", {contentType, attribute("1.2.840.113549.1.9.4", {tlv(0x04, Bytes(48, 1))}), certificate},
         code(P::messageDigestLengthMismatch)},
        {"digest as a BIT STRING", {contentType, attribute("1.2.840.113549.1.9.4", {hex("03 01 00")}), certificate},
         code(P::malformedAttributeValue)},
        {"signing certificate above the encoded cap", {contentType, messageDigest, attribute("1.2.840.113549.1.9.16.2.47", {longReference})},
         code(P::malformedAttributeValue), static_cast<std::int64_t>(longReference.size() - 1)},
        {"signing certificate as a SET", {contentType, messageDigest, attribute("1.2.840.113549.1.9.16.2.47", {hex("31 00")})},
         code(P::malformedAttributeValue)},
        {"claimed role read before a bad certificate",
         {contentType, messageDigest, attribute("1.2.840.113549.1.9.16.2.47", {hex("30 00")}), role(tlv(0x0C, {}))},
         code(P::claimedCapacityEmpty)},
        {"bad certificate reference", {contentType, messageDigest, attribute("1.2.840.113549.1.9.16.2.47", {hex("30 00")})},
         code(P::malformedAttributeValue)},
        {"with a claimed role", {contentType, messageDigest, certificate, role(tlv(0x0C, text("Director")))}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CmsLimits limits;
        limits.maximumEncodedBytes = c.maximumEncodedBytes;
        EXPECT_EQ(outcome([&] {
                      // The set itself is built under the standard limits, so a row's lower cap
                      // takes effect only inside decode.
                      PadesSignedAttributes::decode(CmsAttributeSet(c.set, CmsLimits::standard), DerDigestAlgorithm::sha256, limits);
                  }),
                  c.expected);
    }
    // A 32-byte digest where the SignerInfo declares SHA-512.
    EXPECT_EQ(outcome([&] {
                  PadesSignedAttributes::decode(CmsAttributeSet({contentType, messageDigest, certificate}, CmsLimits::standard),
                                                DerDigestAlgorithm::sha512, CmsLimits::standard);
              }),
              code(P::messageDigestLengthMismatch));
}

TEST(PadesSignedAttributeType, Identifiers) {
    EXPECT_EQ(derObjectIdentifier(T::signingCertificateV2).content(), hex("2A 86 48 86 F7 0D 01 09 10 02 2F"));
    // Content bytes only, without tag and length. The first two arcs 0.4 merge into 04, and 19122
    // becomes 81 95 32 in base 128 (1, 21, 50, with the top bit set on all but the last).
    EXPECT_EQ(derObjectIdentifier(T::signerAttributesV2).content(), hex("04 00 81 95 32 01 01"));
    // Walks the enumeration, so a newly added type is checked in both directions without an edit
    // here.
    for (const auto type : allCases<T>()) {
        EXPECT_EQ(padesSignedAttributeType(derObjectIdentifier(type)), type);
    }
    // Signing time has an identifier of its own but is no member of the enumeration, so the lookup
    // has to come back empty.
    EXPECT_EQ(padesSignedAttributeType(padesSigningTimeAttributeType()), std::nullopt);
    EXPECT_EQ(fromRawValue<T>("signer-attributes-v2"), T::signerAttributesV2);
}

TEST(PadesAttributeError, EveryReasonAndItsMessage) {
    // Adding or removing a reason fails here until the count is adjusted.
    EXPECT_EQ(allCases<P>().size(), 25u);
    const PadesAttributeError error(P::signingTimeAttributePresent);
    EXPECT_EQ(error.diagnosticCode().description(), "asn1.signing-time-attribute-present");
    EXPECT_EQ(error.userMessage(), "This signature's signed attributes are not the ones Tesk accepts.");
    // The stored text is not always the enumerator's name in another spelling, so it has to be
    // taken from the table.
    EXPECT_EQ(rawValue(P::missingIssuerSerial), "missing-ess-issuer-serial");
    // The lookup is case-sensitive.
    EXPECT_EQ(fromRawValue<P>("SIGNING-TIME-ATTRIBUTE-PRESENT"), std::nullopt);
    EXPECT_EQ(fromRawValue<P>(""), std::nullopt);
}

} // namespace
} // namespace tesk
