/*
 * Builds signed attribute sets of a time-stamp token from small DER helpers, reads them through
 * TspTokenSignedAttributes and compares the result or the refusal code. AttributeParts starts as a
 * set that reads successfully, a test changes a part of it, build() encodes it as a
 * CmsAttributeSet, and read() hands that to the constructor with a digest algorithm and limits. In
 * the tables tspOutcome turns a refusal into text, which is matched with code(), and nullopt
 * stands for a successful read. The last test stands apart from this path and pins the reason
 * codes and messages of PadesAttributeError.
 */
#include "der/cms/PadesAttributeError.hpp"
#include "der/tsp/TspTokenSignedAttributes.hpp"
#include "der/tsp/tests/TspTestParts.hpp"

#include <functional>

namespace tesk {
namespace {

using namespace tesk::test;
using A = PadesAttributeError::Reason;
using D = DerDigestAlgorithm;
using Reference = TspSigningCertificateReference;

// Expected outcomes are spelled as text: missingMandatoryAttribute becomes
// "asn1.missing-mandatory-signed-attribute", the same prefix that what() carries.
std::string code(A r) { return "asn1." + std::string(rawValue(r)); }

const DerOid contentTypeType = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 3});
const DerOid messageDigestType = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 4});
const DerOid signingTimeType = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 5});
const DerOid signingCertificateV2Type = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 47});
const DerOid signingCertificateType = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 12});

// Tag 0x04 is an OCTET STRING. The default fill 0x5A is also the byte ReadsTheThreeAttributes
// expects back as the message digest, so changing it breaks that test.
Bytes octets(std::size_t length, std::uint8_t fill = 0x5A) { return tlv(0x04, Bytes(length, fill)); }
// The serial arrives as a complete element with tag and length, not as bare content, so a case can
// pass a wrong tag such as 04 01 05. The issuer sits in a [4] name inside its own SEQUENCE.
Bytes issuerSerial(const Bytes& serial) {
    return tlv(0x30, concat({tlv(0x30, tlv(0xA4, testIssuer())), serial}));
}
// Joins encoded elements without a wrapper of their own; the caller supplies the enclosing
// SEQUENCE. A count of 0 gives empty bytes.
Bytes repeated(const Bytes& element, std::size_t count) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        all = concat({all, element});
    }
    return all;
}
// SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ..., policies OPTIONAL }
Bytes signingCertificate(const Bytes& identifiers, const Bytes& policies = {}) {
    // The identifiers are one or more encoded elements already joined, and they always get their
    // inner SEQUENCE, even when empty. Empty policies add no bytes, so the optional second element
    // is then absent rather than empty.
    return tlv(0x30, concat({tlv(0x30, identifiers), policies}));
}

// For each attribute nullopt means it is left out of the set, while a vector of two encodings
// means one attribute with two values. That difference lets cases tell a missing attribute from a
// multiply valued one.
struct AttributeParts {
    std::optional<std::vector<Bytes>> contentType = std::vector<Bytes>{tstInfoOid()};
    std::optional<std::vector<Bytes>> messageDigest = std::vector<Bytes>{octets(32)};
    std::optional<std::vector<Bytes>> version2 = std::vector<Bytes>{signingCertificate(tlv(0x30, octets(32, 0x77)))};
    // Starts absent, so the default set rests on the version-2 reference alone.
    std::optional<std::vector<Bytes>> version1;
    bool signingTime = false;

    CmsAttributeSet build() const {
        std::vector<CmsAttribute> attributes;
        // The table holds pointers to the members to avoid copying the values; they are used
        // within this call and must not outlive it.
        const std::pair<const DerOid*, const std::optional<std::vector<Bytes>>*> all[] = {
            {&contentTypeType, &contentType},
            {&messageDigestType, &messageDigest},
            {&signingCertificateV2Type, &version2},
            {&signingCertificateType, &version1}};
        for (const auto& [type, values] : all) {
            // Tests whether the optional is engaged, not whether the vector has elements: an
            // engaged but empty vector would still be handed to CmsAttribute.
            if (*values) {
                attributes.emplace_back(*type, **values, CmsLimits::standard);
            }
        }
        if (signingTime) {
            // A UTCTime of 13 characters, "261212213705Z", which is 12 December 2026, 21:37:05
            // UTC.
            attributes.emplace_back(signingTimeType, std::vector<Bytes>{hex("17 0D 32 36 31 32 31 32 32 31 33 37 30 35 5A")},
                                    CmsLimits::standard);
        }
        // The set is built under the standard limits whatever limits a test uses, so tighter
        // limits passed to read() act on the reader and not on this construction.
        return CmsAttributeSet(std::move(attributes), CmsLimits::standard);
    }
};

// Encodes the parts anew on each call, so two reads of the same parts give independent objects, as
// the equality checks need.
TspTokenSignedAttributes read(const AttributeParts& parts, D digest = D::sha256, const CmsLimits& limits = CmsLimits::standard) {
    return TspTokenSignedAttributes(parts.build(), digest, limits);
}

TEST(TspTokenSignedAttributes, ReadsTheThreeAttributes) {
    AttributeParts parts;
    parts.signingTime = true; // neither required nor refused
    const auto attributes = read(parts);
    EXPECT_EQ(attributes.attributes(), parts.build());
    EXPECT_EQ(attributes.digestAlgorithm(), D::sha256);
    EXPECT_EQ(attributes.messageDigest(), Bytes(32, 0x5A));
    // The default identifier carries no algorithm and no issuerSerial, so the reader has to supply
    // SHA-256 itself and report no serial.
    EXPECT_EQ(attributes.signingCertificate(), (Reference{Reference::Sha2{D::sha256}, Bytes(32, 0x77), std::nullopt}));
    EXPECT_EQ(attributes, read(parts));
    EXPECT_EQ(derHashValue(attributes), derHashValue(read(parts)));
    // Neither the digest nor the certificate hash may appear in printed text; the algorithm may.
    EXPECT_EQ(textOf(attributes), "TspTokenSignedAttributes(digest: sha-256, values: redacted)");
    EXPECT_EQ(textOf(attributes.signingCertificate()), "TspSigningCertificateReference(algorithm: sha-256, redacted)");
    EXPECT_EQ(textOf(Reference{Reference::Sha1EssCertIdV1{}, Bytes(20, 1), std::nullopt}),
              "TspSigningCertificateReference(algorithm: sha-1-ess-cert-id-v1, redacted)");
    // Differs from the reference just read in its serial alone, which shows that the serial takes
    // part in both equality and the hash value.
    const Reference withSerial{Reference::Sha2{D::sha256}, Bytes(32, 0x77), hex("05")};
    EXPECT_NE(withSerial, attributes.signingCertificate());
    EXPECT_NE(derHashValue(withSerial), derHashValue(attributes.signingCertificate()));
}

TEST(TspTokenSignedAttributes, CertificateReferenceTable) {
    // The bare hash element, 34 bytes long with its header. Rows put it alone in an identifier to
    // rely on the default algorithm, or after an algorithm identifier to state one.
    const Bytes sha256Hash = octets(32, 0x77);
    const Bytes sha384Id = sha384Identifier();
    const Bytes sha512Id = hex("30 0B 06 09 60 86 48 01 65 03 04 02 03");
    const Bytes sha1Id = hex("30 07 06 05 2B 0E 03 02 1A");
    // A row that reads has no expected code and a reference to compare; a row that is refused has
    // a code and no reference.
    struct Case {
        const char* name;
        Bytes version2; // empty: no version-2 attribute
        Bytes version1; // empty: no version-1 attribute
        std::optional<std::string> expected;
        std::optional<Reference> reference;
    };
    // Shared by the rows for an omitted algorithm, an explicit SHA-256 and SHA-256 with NULL
    // parameters: all three encodings must give the same reference.
    const Reference sha256Plain{Reference::Sha2{D::sha256}, Bytes(32, 0x77), std::nullopt};
    // The hash length must fit the algorithm: SHA-384 with 48 bytes reads, with 32 it is
    // malformed. Serials come back as magnitudes, so 02 02 00 FF yields FF, and 64 bytes are the
    // longest accepted. Up to 32 references are allowed and the first one counts; 33 are refused.
    // Version 1 takes a 20-byte hash without an algorithm, whereas SHA-1 named in version 2 is
    // unsupported. When both attributes are present version 1 is left unread, so its 05 00 does no
    // harm.
    const std::vector<Case> cases = {
        {"v2, default SHA-256", signingCertificate(tlv(0x30, sha256Hash)), {}, std::nullopt, sha256Plain},
        {"v2, explicit SHA-256", signingCertificate(tlv(0x30, concat({sha256Identifier(), sha256Hash}))), {}, std::nullopt, sha256Plain},
        {"v2, SHA-256 with NULL", signingCertificate(tlv(0x30, concat({hex("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00"), sha256Hash}))), {},
         std::nullopt, sha256Plain},
        {"v2, SHA-384 with 48 bytes", signingCertificate(tlv(0x30, concat({sha384Id, octets(48, 0x77)}))), {}, std::nullopt,
         Reference{Reference::Sha2{D::sha384}, Bytes(48, 0x77), std::nullopt}},
        {"v2, SHA-512 with issuerSerial", signingCertificate(tlv(0x30, concat({sha512Id, octets(64, 0x77), issuerSerial(hex("02 02 00 FF"))}))), {},
         std::nullopt, Reference{Reference::Sha2{D::sha512}, Bytes(64, 0x77), hex("FF")}},
        {"v2, SHA-384 with 32 bytes", signingCertificate(tlv(0x30, concat({sha384Id, sha256Hash}))), {}, code(A::malformedAttributeValue), {}},
        {"v2, SHA-1", signingCertificate(tlv(0x30, concat({sha1Id, octets(20)}))), {}, code(A::unsupportedCertificateHashAlgorithm), {}},
        {"v2, signature algorithm", signingCertificate(tlv(0x30, concat({ecdsaSha256Identifier(), sha256Hash}))), {},
         code(A::unsupportedCertificateHashAlgorithm), {}},
        {"v2, unreadable algorithm", signingCertificate(tlv(0x30, concat({hex("30 03 02 01 01"), sha256Hash}))), {},
         code(A::unsupportedCertificateHashAlgorithm), {}},
        {"v2, algorithm only", signingCertificate(tlv(0x30, sha256Identifier())), {}, code(A::malformedAttributeValue), {}},
        {"v2, certHash as INTEGER", signingCertificate(tlv(0x30, tlv(0x02, Bytes(32, 0x77)))), {}, code(A::malformedAttributeValue), {}},
        {"v2, 31-byte certHash", signingCertificate(tlv(0x30, octets(31))), {}, code(A::malformedAttributeValue), {}},
        {"v2, element after issuerSerial", signingCertificate(tlv(0x30, concat({sha256Hash, issuerSerial(hex("02 01 05")), hex("05 00")}))), {},
         code(A::malformedAttributeValue), {}},
        {"v2, four elements", signingCertificate(tlv(0x30, concat({sha256Identifier(), sha256Hash, issuerSerial(hex("02 01 05")), hex("05 00")}))), {},
         code(A::malformedAttributeValue), {}},
        {"v2, empty ESSCertIDv2", signingCertificate(hex("30 00")), {}, code(A::malformedAttributeValue), {}},
        {"v2, no certificate identifier", signingCertificate({}), {}, code(A::malformedAttributeValue), {}},
        {"v2, two references: the first is read",
         signingCertificate(concat({tlv(0x30, sha256Hash), tlv(0x30, octets(32, 0x88))})), {}, std::nullopt, sha256Plain},
        {"v2, 32 references", signingCertificate(repeated(tlv(0x30, sha256Hash), 32)), {}, std::nullopt, sha256Plain},
        {"v2, 33 references", signingCertificate(repeated(tlv(0x30, sha256Hash), 33)), {}, code(A::malformedAttributeValue), {}},
        {"v2 with policies", signingCertificate(tlv(0x30, sha256Hash), hex("30 00")), {}, std::nullopt, sha256Plain},
        {"v2 with a third element", tlv(0x30, concat({tlv(0x30, tlv(0x30, sha256Hash)), hex("30 00 30 00")})), {},
         code(A::malformedAttributeValue), {}},
        {"v2 a SET", tlv(0x31, tlv(0x30, tlv(0x30, sha256Hash))), {}, code(A::malformedAttributeValue), {}},
        {"issuerSerial with issuerUID",
         signingCertificate(tlv(0x30, concat({sha256Hash, tlv(0x30, concat({tlv(0x30, tlv(0xA4, testIssuer())), hex("02 01 05 03 01 00")}))}))), {},
         code(A::malformedAttributeValue), {}},
        {"issuerSerial negative", signingCertificate(tlv(0x30, concat({sha256Hash, issuerSerial(hex("02 01 FF"))}))), {},
         code(A::malformedAttributeValue), {}},
        {"issuerSerial non-minimal", signingCertificate(tlv(0x30, concat({sha256Hash, issuerSerial(hex("02 02 00 05"))}))), {},
         code(A::malformedAttributeValue), {}},
        {"issuerSerial serial as OCTET STRING", signingCertificate(tlv(0x30, concat({sha256Hash, issuerSerial(hex("04 01 05"))}))), {},
         code(A::malformedAttributeValue), {}},
        {"issuerSerial 64-byte serial", signingCertificate(tlv(0x30, concat({sha256Hash, issuerSerial(tlv(0x02, Bytes(64, 0x11)))}))), {},
         std::nullopt, Reference{Reference::Sha2{D::sha256}, Bytes(32, 0x77), Bytes(64, 0x11)}},
        {"issuerSerial 65-byte serial", signingCertificate(tlv(0x30, concat({sha256Hash, issuerSerial(tlv(0x02, Bytes(65, 0x11)))}))), {},
         code(A::malformedAttributeValue), {}},
        {"v1", {}, signingCertificate(tlv(0x30, octets(20, 0x99))), std::nullopt,
         Reference{Reference::Sha1EssCertIdV1{}, Bytes(20, 0x99), std::nullopt}},
        {"v1 with issuerSerial", {}, signingCertificate(tlv(0x30, concat({octets(20, 0x99), issuerSerial(hex("02 01 05"))}))), std::nullopt,
         Reference{Reference::Sha1EssCertIdV1{}, Bytes(20, 0x99), hex("05")}},
        {"v1 with a 32-byte hash", {}, signingCertificate(tlv(0x30, octets(32))), code(A::malformedAttributeValue), {}},
        {"v1 with three elements", {}, signingCertificate(tlv(0x30, concat({octets(20), issuerSerial(hex("02 01 05")), hex("05 00")}))),
         code(A::malformedAttributeValue), {}},
        {"v1 with an algorithm", {}, signingCertificate(tlv(0x30, concat({sha1Id, octets(20)}))), code(A::malformedAttributeValue), {}},
        {"both: v1 is not read", signingCertificate(tlv(0x30, sha256Hash)), hex("05 00"), std::nullopt, sha256Plain},
        {"neither", {}, {}, code(A::missingMandatoryAttribute), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttributeParts parts;
        // Empty bytes in a row mean that the attribute is absent, so this table can't express an
        // attribute whose value is empty.
        parts.version2 = c.version2.empty() ? std::nullopt : std::optional<std::vector<Bytes>>(std::vector<Bytes>{c.version2});
        parts.version1 = c.version1.empty() ? std::nullopt : std::optional<std::vector<Bytes>>(std::vector<Bytes>{c.version1});
        EXPECT_EQ(tspOutcome([&] { read(parts); }), c.expected);
        // The outcome check above discards what it read, so rows with a reference read once more
        // to compare the value.
        if (c.reference) {
            EXPECT_EQ(read(parts).signingCertificate(), *c.reference);
        }
    }
}

TEST(TspTokenSignedAttributes, ContentTypeAndDigestTable) {
    struct Case {
        const char* name;
        // Edits a default AttributeParts in place; an empty body leaves the valid set as it is and
        // lets the digest algorithm alone decide the outcome.
        std::function<void(AttributeParts&)> change;
        D digest;
        std::optional<std::string> expected;
    };
    // The message digest must be as long as the signer's digest: the default 32 bytes fit SHA-256
    // but fail for SHA-512, which needs 64. The last row pairs that mismatch with a broken
    // certificate attribute and expects the length code, which fixes the order of the two checks.
    // A repeated value is refused even when its first value alone would be acceptable.
    const std::vector<Case> cases = {
        {"no content-type", [](AttributeParts& p) { p.contentType.reset(); }, D::sha256, code(A::missingMandatoryAttribute)},
        {"content-type twice", [](AttributeParts& p) { p.contentType = std::vector<Bytes>{tstInfoOid(), hex("06 03 2A 03 04")}; }, D::sha256,
         code(A::attributeWithMultipleValues)},
        {"content-type id-data", [](AttributeParts& p) { p.contentType = std::vector<Bytes>{hex("06 09 2A 86 48 86 F7 0D 01 07 01")}; }, D::sha256,
         code(A::unexpectedContentType)},
        {"content-type not an OID", [](AttributeParts& p) { p.contentType = std::vector<Bytes>{hex("05 00")}; }, D::sha256,
         code(A::malformedAttributeValue)},
        {"content-type not DER", [](AttributeParts& p) { p.contentType = std::vector<Bytes>{hex("06")}; }, D::sha256,
         code(A::malformedAttributeValue)},
        {"no message-digest", [](AttributeParts& p) { p.messageDigest.reset(); }, D::sha256, code(A::missingMandatoryAttribute)},
        {"message-digest twice", [](AttributeParts& p) { p.messageDigest = std::vector<Bytes>{octets(32, 1), octets(32, 2)}; }, D::sha256,
         code(A::attributeWithMultipleValues)},
        {"message-digest as INTEGER", [](AttributeParts& p) { p.messageDigest = std::vector<Bytes>{tlv(0x02, Bytes(32, 1))}; }, D::sha256,
         code(A::malformedAttributeValue)},
        {"SHA-512 signer, 32-byte digest", [](AttributeParts&) {}, D::sha512, code(A::messageDigestLengthMismatch)},
        {"SHA-512 signer, 64-byte digest", [](AttributeParts& p) { p.messageDigest = std::vector<Bytes>{octets(64)}; }, D::sha512, std::nullopt},
        {"SHA-384 signer, 48-byte digest", [](AttributeParts& p) { p.messageDigest = std::vector<Bytes>{octets(48)}; }, D::sha384, std::nullopt},
        {"signing-certificate-v2 twice",
         [](AttributeParts& p) { p.version2 = std::vector<Bytes>{signingCertificate(tlv(0x30, octets(32, 1))), signingCertificate(tlv(0x30, octets(32, 2)))}; },
         D::sha256, code(A::attributeWithMultipleValues)},
        {"signing-certificate twice, no v2",
         [](AttributeParts& p) { p.version2.reset(); p.version1 = std::vector<Bytes>{signingCertificate(tlv(0x30, octets(20, 1))), signingCertificate(tlv(0x30, octets(20, 2)))}; },
         D::sha256, code(A::attributeWithMultipleValues)},
        {"content-type checked first", [](AttributeParts& p) { p.contentType.reset(); p.messageDigest.reset(); p.version2.reset(); p.signingTime = true; },
         D::sha256, code(A::missingMandatoryAttribute)},
        {"digest before the reference", [](AttributeParts& p) { p.version2 = std::vector<Bytes>{hex("05 00")}; }, D::sha512,
         code(A::messageDigestLengthMismatch)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so a change made by one row can't leak into the next.
        AttributeParts parts;
        c.change(parts);
        EXPECT_EQ(tspOutcome([&] { read(parts, c.digest); }), c.expected);
    }
}

TEST(TspTokenSignedAttributes, OversizeCertificateAttribute) {
    AttributeParts parts;
    // 40 bytes for the default value: a 34-byte hash element, then three nested SEQUENCE headers
    // of 2 bytes each. The message digest value is 34 bytes, so a limit of 39 still admits it and
    // the certificate attribute alone goes over.
    const auto size = static_cast<std::int64_t>((*parts.version2)[0].size());
    EXPECT_EQ(tspOutcome([&] { read(parts, D::sha256, CmsLimits{.maximumEncodedBytes = size}); }), std::nullopt);
    // One byte below the size is refused, so the limit is inclusive. The refusal is reported as a
    // malformed attribute and not as a size error.
    EXPECT_EQ(tspOutcome([&] { read(parts, D::sha256, CmsLimits{.maximumEncodedBytes = size - 1}); }),
              code(A::malformedAttributeValue));
}

TEST(PadesAttributeError, CodesAndMessage) {
    const auto cases = allCases<PadesAttributeError::Reason>();
    // The count and the first and last entries pin the list of reasons, so adding one means
    // updating this test on purpose.
    ASSERT_EQ(cases.size(), 25u);
    EXPECT_EQ(cases.front(), A::unapprovedSignedAttribute);
    EXPECT_EQ(cases.back(), A::claimedCapacityMismatch);
    EXPECT_EQ(std::string(PadesAttributeError(A::signingTimeAttributePresent).what()), "asn1.signing-time-attribute-present");
    EXPECT_EQ(PadesAttributeError(A::signingTimeAttributePresent).userMessage(),
              "This signature's signed attributes are not the ones Tesk accepts.");
    EXPECT_EQ(rawValue(A::missingMandatoryAttribute), "missing-mandatory-signed-attribute");
    // The raw value has "ess" in it and the enumerator does not, so codes can't be derived from
    // enumerator names.
    EXPECT_EQ(rawValue(A::missingIssuerSerial), "missing-ess-issuer-serial");
    // Lookup is case-sensitive, and text that matches no code gives nullopt instead of an
    // exception.
    EXPECT_EQ(fromRawValue<PadesAttributeError::Reason>("MISSING-ESS-ISSUER-SERIAL"), std::nullopt);
    EXPECT_EQ(fromRawValue<PadesAttributeError::Reason>(""), std::nullopt);
    EXPECT_EQ(fromRawValue<PadesAttributeError::Reason>("claimed-capacity-too-long"), A::claimedCapacityTooLong);
}

} // namespace
} // namespace tesk
