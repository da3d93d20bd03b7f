/*
 * Checks the object identifier constants against their dotted forms, and the digest and signature
 * enums against their raw values, sizes, families and identifiers. Each enum table is walked
 * alongside allCases, so it fixes the order of the cases as well as their values. Lookups are
 * tested in both directions, then with identifiers and spellings that must find nothing.
 */
#include "der/DerObjectIdentifier.hpp"
#include "der/tests/DerTestSupport.hpp"

namespace tesk {
namespace {

TEST(DerObjectIdentifier, ConstantsHaveTheirDottedForms) {
    namespace O = DerObjectIdentifier;
    // A reference member set in a braced initializer keeps a temporary alive as long as the array,
    // so these rows hold whether an accessor returns a reference or a value.
    const struct {
        const DerOid& oid;
        const char* dotted;
    } cases[] = {
        {O::ContentType::data(), "1.2.840.113549.1.7.1"},
        {O::ContentType::signedData(), "1.2.840.113549.1.7.2"},
        {O::ContentType::tstInfo(), "1.2.840.113549.1.9.16.1.4"},
        {O::Digest::sha256(), "2.16.840.1.101.3.4.2.1"},
        {O::Digest::sha384(), "2.16.840.1.101.3.4.2.2"},
        {O::Digest::sha512(), "2.16.840.1.101.3.4.2.3"},
        {O::Signature::ecdsaWithSha256(), "1.2.840.10045.4.3.2"},
        {O::Signature::ecdsaWithSha384(), "1.2.840.10045.4.3.3"},
        {O::Signature::ecdsaWithSha512(), "1.2.840.10045.4.3.4"},
        {O::Signature::sha256WithRsaEncryption(), "1.2.840.113549.1.1.11"},
        {O::Signature::sha384WithRsaEncryption(), "1.2.840.113549.1.1.12"},
        {O::Signature::sha512WithRsaEncryption(), "1.2.840.113549.1.1.13"},
        {O::Signature::rsaEncryption(), "1.2.840.113549.1.1.1"},
        {O::Signature::rsaSsaPss(), "1.2.840.113549.1.1.10"},
        {O::MaskGenerationFunction::mgf1(), "1.2.840.113549.1.1.8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.oid.dottedDecimal(), c.dotted);
    }
    // content() leaves out the tag and length. The first two arcs share an octet, 1 * 40 + 2 = 42
    // (2A), and 840 = 6 * 128 + 72 becomes 86 48.
    EXPECT_EQ(O::ContentType::data().content(), test::hex("2A 86 48 86 F7 0D 01 07 01"));
}

TEST(DerDigestAlgorithm, CasesRawValuesAndLookups) {
    const struct {
        DerDigestAlgorithm digest;
        const char* raw;
        int bytes;
    } cases[] = {{DerDigestAlgorithm::sha256, "sha-256", 32},
                 {DerDigestAlgorithm::sha384, "sha-384", 48},
                 {DerDigestAlgorithm::sha512, "sha-512", 64}};
    // Must come before the loop, which indexes both lists with the same i. A new digest stops the
    // test here until it has a row.
    ASSERT_EQ(allCases<DerDigestAlgorithm>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allCases<DerDigestAlgorithm>()[i], c.digest);
        EXPECT_EQ(rawValue(c.digest), c.raw);
        EXPECT_EQ(fromRawValue<DerDigestAlgorithm>(c.raw), c.digest);
        EXPECT_EQ(derDigestByteCount(c.digest), c.bytes);
        // Goes from digest to identifier and back, so two digests sharing one identifier would be
        // caught.
        EXPECT_EQ(derDigestAlgorithm(derObjectIdentifier(c.digest)), c.digest);
    }
    EXPECT_EQ(derDigestAlgorithm(DerOid::fromArcs({1, 3, 14, 3, 2, 26})), std::nullopt); // SHA-1
    // A signature identifier implies a digest, but this lookup takes only identifiers of digests
    // themselves.
    EXPECT_EQ(derDigestAlgorithm(DerObjectIdentifier::Signature::ecdsaWithSha256()), std::nullopt);
    // Raw values are matched exactly: neither another case nor a missing hyphen is forgiven.
    EXPECT_EQ(fromRawValue<DerDigestAlgorithm>("SHA-256"), std::nullopt);
    EXPECT_EQ(fromRawValue<DerDigestAlgorithm>("sha256"), std::nullopt);
}

TEST(DerSignatureAlgorithm, CasesFamiliesDigestsAndLookups) {
    using S = DerSignatureAlgorithm;
    using F = DerSignatureAlgorithmFamily;
    using D = DerDigestAlgorithm;
    const struct {
        S algorithm;
        const char* raw;
        F family;
        D digest;
    } cases[] = {
        {S::ecdsaWithSha256, "ecdsa-sha-256", F::ecdsa, D::sha256},
        {S::ecdsaWithSha384, "ecdsa-sha-384", F::ecdsa, D::sha384},
        {S::ecdsaWithSha512, "ecdsa-sha-512", F::ecdsa, D::sha512},
        {S::rsaPkcs1WithSha256, "rsa-pkcs1-sha-256", F::rsaPkcs1v15, D::sha256},
        {S::rsaPkcs1WithSha384, "rsa-pkcs1-sha-384", F::rsaPkcs1v15, D::sha384},
        {S::rsaPkcs1WithSha512, "rsa-pkcs1-sha-512", F::rsaPkcs1v15, D::sha512},
        {S::rsaPssWithSha256, "rsa-pss-sha-256", F::rsaPss, D::sha256},
        {S::rsaPssWithSha384, "rsa-pss-sha-384", F::rsaPss, D::sha384},
        {S::rsaPssWithSha512, "rsa-pss-sha-512", F::rsaPss, D::sha512},
    };
    ASSERT_EQ(allCases<S>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allCases<S>()[i], c.algorithm);
        EXPECT_EQ(rawValue(c.algorithm), c.raw);
        EXPECT_EQ(fromRawValue<S>(c.raw), c.algorithm);
        EXPECT_EQ(derFamily(c.algorithm), c.family);
        EXPECT_EQ(derDigestAlgorithm(c.algorithm), c.digest);
        // The three PSS algorithms share one identifier, since PSS names its hash in the
        // parameters. The way back from the identifier alone is therefore tested just for the
        // other families.
        if (c.family == F::rsaPss) {
            EXPECT_EQ(derObjectIdentifier(c.algorithm), DerObjectIdentifier::Signature::rsaSsaPss());
        } else {
            EXPECT_EQ(derSignatureAlgorithm(derObjectIdentifier(c.algorithm)), c.algorithm);
        }
    }
    // Neither rsaSsaPss nor rsaEncryption says which digest is used, so the lookup must give
    // nothing instead of picking a default.
    EXPECT_EQ(derSignatureAlgorithm(DerObjectIdentifier::Signature::rsaSsaPss()), std::nullopt);
    EXPECT_EQ(derSignatureAlgorithm(DerObjectIdentifier::Signature::rsaEncryption()), std::nullopt);
    EXPECT_EQ(derSignatureAlgorithm(DerObjectIdentifier::Digest::sha256()), std::nullopt);
    EXPECT_EQ(fromRawValue<S>("ECDSA-sha-256"), std::nullopt);
    EXPECT_EQ(fromRawValue<S>("rsa-pss-sha256"), std::nullopt);
    // Family names in the order allCases lists the families.
    const char* families[] = {"ecdsa", "rsa-pkcs1-v15", "rsa-pss"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rawValue(allCases<F>()[i]), families[i]);
    }
}

} // namespace
} // namespace tesk
