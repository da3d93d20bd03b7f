/*
 * Checks which identities enumerateIdentities() lists, in what order and with what errors, and
 * then the values a listing is made of. The live tests go through TestTokens, whose static calls
 * choose the visible cards before a repository lists them; the others feed a FakeSecurityAdapter,
 * so that filtering and sorting can be checked with made-up fingerprints. Card visibility and the
 * preferred languages live outside the test objects and have to be set before a listing is made or
 * a sentence is read.
 */
#include "support/token/TokenIdentityRepository.hpp"

#include "platform/TeskLocalization.hpp"
#include "support/token/TokenIdentityResolver.hpp"
#include "support/tests/token/TokenTestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tesk {
namespace {

using testing::fakeCandidate;
using testing::FakeSecurityAdapter;
using testing::fixtureCertificate;
using testing::opensslFingerprint;
using testing::TestTokens;
using Component = TokenIdentityRepositoryError::Component;
using Reason = TokenIdentityRepositoryError::Reason;
using KeyType = TokenIdentityMetadata::PublicKeyType;

class TokenIdentityRepositoryLiveTest : public ::testing::Test {
protected:
    void SetUp() override { TestTokens::prepare(); }
};

// Turns a thrown listing error into a value that EXPECT_EQ can compare. std::nullopt means that
// nothing was thrown, so a comparison with an expected error also fails when the listing succeeds.
std::optional<TokenIdentityRepositoryError> listingError(const TokenIdentityRepository& repository) {
    try {
        repository.enumerateIdentities();
    } catch (const TokenIdentityRepositoryError& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(TokenIdentityRepositoryLiveTest, ListsTheCardsIdentitiesByFingerprintWithoutLoggingIn) {
    const auto listed = TokenIdentityRepository(TestTokens::card()).enumerateIdentities();
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_LT(listed[0].certificateSHA256, listed[1].certificateSHA256);

    // The rows are compared exactly: key usage names count in their order, with "Critical" last,
    // and the serial keeps its leading zeros, so "00A11CE0" would not match "A11CE0".
    const struct {
        std::string name;
        std::string subject;
        KeyType type;
        std::int64_t bits;
        std::vector<std::string> keyUsage;
        std::string serial;
    } expected[] = {
        {"alice", "Alice RSA", KeyType::rsa, 3072, {"Digital Signature", "Content Commitment", "Critical"}, "00A11CE0"},
        {"bob", "Bob EC", KeyType::ellipticCurve, 256, {"Digital Signature"}, "0B0B"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        // The expected fingerprint does not come from the listing under test. SHA-256 is 32 bytes,
        // hence 64 hex digits; a value of another length stops the test here.
        const auto fingerprint = opensslFingerprint(e.name);
        ASSERT_EQ(fingerprint.size(), 64U);
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const auto& m) { return m.certificateSHA256 == fingerprint; });
        ASSERT_NE(found, listed.end());
        EXPECT_TRUE(found->isTokenBacked);
        EXPECT_EQ(found->subjectSummary, e.subject);
        EXPECT_EQ(found->issuerSummary, "CZ, Tesk Test CA, Tesk Test Root");
        EXPECT_EQ(found->serialNumberHex, e.serial);
        EXPECT_EQ(found->publicKeyType, e.type);
        EXPECT_EQ(found->publicKeySizeInBits, e.bits);
        EXPECT_EQ(found->keyUsage, e.keyUsage);
        EXPECT_EQ(found->certificateDerBytes, fixtureCertificate(e.name));
        ASSERT_TRUE(found->notValidBefore && found->notValidAfter);
        // Both fixtures are valid for 730 days, so the difference must be 730 * 24 = 17520 hours.
        // duration_cast drops a remainder below one hour.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(*found->notValidAfter - *found->notValidBefore).count(),
                  730 * 24);
        ASSERT_TRUE(found->persistentReferenceHint.has_value());
        const auto& uri = found->persistentReferenceHint->rawValue();
        EXPECT_EQ(std::string(uri.begin(), uri.begin() + 7), "pkcs11:");
    }
}

TEST_F(TokenIdentityRepositoryLiveTest, TheSameCertificateOnTwoCardsIsListedTwiceSideBySide) {
    TestTokens::showOnly({"Tesk A", "Tesk B"});
    const auto listed = TokenIdentityRepository(TestTokens::card()).enumerateIdentities();
    // Tesk A carries alice and bob, Tesk B a second alice: 2 + 1 = 3 entries. A listing that
    // merged equal fingerprints would give 2.
    ASSERT_EQ(listed.size(), 3U);
    const auto alice = opensslFingerprint("alice");
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].certificateSHA256 == alice) {
            positions.push_back(i);
        }
    }
    ASSERT_EQ(positions.size(), 2U);
    // Where the pair stands depends on bob's fingerprint, so the positions may be 0 and 1 or 1 and
    // 2. Sorting by fingerprint only promises that they are neighbours.
    EXPECT_EQ(positions[1], positions[0] + 1);
    EXPECT_NE(listed[positions[0]].persistentReferenceHint, listed[positions[1]].persistentReferenceHint);
}

TEST_F(TokenIdentityRepositoryLiveTest, SubjectWithoutCommonNameAndCertificateWithoutKeyUsage) {
    TestTokens::showOnly({"Tesk C"});
    const auto listed = TokenIdentityRepository(TestTokens::card()).enumerateIdentities();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].subjectSummary, "carol@example.test");
    // An absent key usage gives an empty list. That differs from usage bits of 0, which
    // tokenKeyUsageNames() turns into "Unspecified".
    EXPECT_TRUE(listed[0].keyUsage.empty());
    EXPECT_EQ(listed[0].certificateSHA256, opensslFingerprint("carol"));
}

TEST_F(TokenIdentityRepositoryLiveTest, FaultsGiveTheirReasons) {
    // No card at all is an empty listing, not a failure.
    TestTokens::showOnly({});
    EXPECT_TRUE(TokenIdentityRepository(TestTokens::card()).enumerateIdentities().empty());

    // A certificate object that is not a certificate spoils the whole listing.
    TestTokens::showOnly({"Tesk A", "Tesk D"});
    EXPECT_EQ(listingError(TokenIdentityRepository(TestTokens::card())), TokenIdentityRepositoryError(Reason::malformedIdentity, Component::certificate));

    // A card pulled while it is being listed is left out.
    TestTokens::showOnly({"Tesk A", "Tesk B"});
    // This has to be armed before the listing, which triggers it. Bob exists only on Tesk A and
    // goes with it, so the one alice left is the copy on Tesk B.
    TestTokens::removeOnNextFind("Tesk A");
    const auto listed = TokenIdentityRepository(TestTokens::card()).enumerateIdentities();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].certificateSHA256, opensslFingerprint("alice"));

    // A path without a file and a module that fails must look the same to the caller:
    // middlewareUnavailable, with no component.
    for (const std::string& path : {std::string("/nonexistent/module.so"), TestTokens::failingModulePath()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(listingError(TokenIdentityRepository(TestTokens::cardWithModule(path))),
                  TokenIdentityRepositoryError(Reason::middlewareUnavailable));
    }
}

TEST(TokenIdentityRepository, KeepsTokenBackedIdentitiesWithKeysSortedByFingerprintThenSubject) {
    // Seven candidates go in and five come out. The two to be dropped, one not token-backed and
    // one without a private key, have the lowest fingerprints, "00" and "01", so they would head
    // the list if the filter let them through.
    auto adapter = std::make_shared<FakeSecurityAdapter>(std::vector<SecurityIdentityCandidate>{
        fakeCandidate("F1", "A first"),
        fakeCandidate("0A", "Z last"),
        fakeCandidate("0A", "B same", "ref-1"),
        fakeCandidate("0A", "B same", "ref-2"),
        fakeCandidate("00", "ordinary keychain", "", false),
        fakeCandidate("01", "no private key", "", true, false),
        fakeCandidate("a0", "lower case sorts after upper"),
    });
    const auto listed = TokenIdentityRepository(adapter).enumerateIdentities();
    std::vector<std::string> order;
    for (const auto& m : listed) {
        order.push_back(m.certificateSHA256 + " " + m.subjectSummary);
    }
    // Fingerprints are compared by character code, with the subject breaking ties. 'a' (0x61)
    // comes after 'F' (0x46), which puts "a0" behind "F1", although 0xA0 is the smaller number.
    EXPECT_EQ(order, (std::vector<std::string>{"0A B same", "0A B same", "0A Z last", "F1 A first",
                                               "a0 lower case sorts after upper"}));
    // Equal keys keep the card layer's order.
    EXPECT_EQ(listed[0].persistentReferenceHint->rawValue(), std::vector<std::uint8_t>({'r', 'e', 'f', '-', '1'}));
}

TEST(TokenIdentityRepository, PassesTheAdaptersErrorOnUnchanged) {
    const auto error = TokenIdentityRepositoryError(Reason::securityFailure, -7);
    EXPECT_EQ(listingError(TokenIdentityRepository(FakeSecurityAdapter::failing(error))), error);
}

TEST(TokenIdentityMetadata, KeyUsageNamesFollowTheTable) {
    // Bits 0 to 8 each name a usage, in that order: 0x1FF sets nine bits and gives nine names. Bit
    // 9 has no name, so alone it counts as "Unspecified". Bit 31 adds "Critical", which comes
    // last.
    const struct {
        std::uint32_t bits;
        std::vector<std::string> names;
    } cases[] = {
        {0, {"Unspecified"}},
        {1u << 9, {"Unspecified"}},
        {(1u << 31) | 1u | 2u, {"Digital Signature", "Content Commitment", "Critical"}},
        {0x1FFu, {"Digital Signature", "Content Commitment", "Key Encipherment", "Data Encipherment", "Key Agreement",
                  "Certificate Signing", "CRL Signing", "Encipher Only", "Decipher Only"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(tokenKeyUsageNames(c.bits), c.names);
    }
}

TEST(TokenIdentityMetadata, NamesWithoutTextAreUnavailable) {
    const auto der = fixtureCertificate("no-names");
    auto fields = *platformReadCertificate(der).fields;
    fields.issuerValues.clear();
    const auto metadata = makeTokenIdentityMetadata(der, fields, true, std::nullopt, "");
    EXPECT_EQ(metadata.subjectSummary, "Unavailable");
    EXPECT_EQ(metadata.issuerSummary, "Unavailable");
    EXPECT_FALSE(metadata.persistentReferenceHint.has_value());
    EXPECT_EQ(metadata.publicKeyType, KeyType::ellipticCurve);

    // A missing key is an error, unlike a missing name. The component is certificateMetadata here,
    // while a certificate object that is no certificate is reported as certificate.
    fields.publicKey = nullptr;
    try {
        makeTokenIdentityMetadata(der, fields, true, std::nullopt, "");
        ADD_FAILURE() << "a certificate without a readable key was accepted";
    } catch (const TokenIdentityRepositoryError& error) {
        EXPECT_EQ(error, TokenIdentityRepositoryError(Reason::malformedIdentity, Component::certificateMetadata));
    }
}

TEST(PersistentIdentityHint, IsNeverEmptyAndNeverPrinted) {
    // An empty value gives no hint at all, so whoever holds a hint holds at least one byte.
    EXPECT_FALSE(PersistentIdentityHint::make({}).has_value());
    const auto hint = PersistentIdentityHint::make({'p', 'k', 'c', 's'});
    ASSERT_TRUE(hint.has_value());
    std::ostringstream printed;
    // Stream output and description() both hide the bytes, so printing a hint does not show its
    // reference; rawValue() does.
    printed << *hint;
    EXPECT_EQ(printed.str(), "<persistent identity hint: redacted>");
    EXPECT_EQ(hint->description(), "<persistent identity hint: redacted>");
    EXPECT_EQ(hint, PersistentIdentityHint::make({'p', 'k', 'c', 's'}));
    EXPECT_NE(hint, PersistentIdentityHint::make({'p', 'k', 'c'}));
}

TEST(TokenIdentityRepositoryError, RawValuesAndDescriptions) {
    for (const auto component : allCases<Component>()) {
        EXPECT_EQ(fromRawValue<Component>(rawValue(component)), component);
    }
    EXPECT_FALSE(fromRawValue<Component>("QueryResult").has_value());
    for (const auto reason : allCases<Reason>()) {
        EXPECT_EQ(fromRawValue<Reason>(rawValue(reason)), reason);
    }
    for (const auto reason : allCases<TokenIdentityResolutionError::Reason>()) {
        // The listing's and the resolution's codes share a domain and never a name.
        EXPECT_FALSE(fromRawValue<Reason>(rawValue(reason)).has_value());
    }
    EXPECT_STREQ(TokenIdentityRepositoryError(Reason::middlewareUnavailable).what(),
                 "identity.listing-middleware-unavailable");
    EXPECT_EQ(fromRawValue<TokenIdentityMetadata::PublicKeyType>("ellipticCurve"), KeyType::ellipticCurve);
    EXPECT_FALSE(fromRawValue<TokenIdentityMetadata::PublicKeyType>("EC").has_value());

    teskSetPreferredLanguages({"en"});
    // The sentences are the listing's failure texts.
    EXPECT_EQ(TokenIdentityRepositoryError(Reason::malformedIdentity, Component::queryResult).errorDescription(),
              "The card middleware returned an unusable token identity component: queryResult.");
    // The status is shown as an unsigned 32-bit number: 2^32 - 25300 = 4294941996 = 0xFFFF9D2C.
    // Small values get no leading zeros, as in 0x30 below.
    EXPECT_EQ(TokenIdentityRepositoryError(Reason::securityFailure, -25300).errorDescription(),
              "The card middleware could not list the certificates on the cards (PKCS#11 error 0xFFFF9D2C).");
    EXPECT_EQ(TokenIdentityRepositoryError(Reason::securityFailure, 0x30).errorDescription(),
              "The card middleware could not list the certificates on the cards (PKCS#11 error 0x30).");
    EXPECT_EQ(TokenIdentityRepositoryError(Reason::middlewareUnavailable).errorDescription(), "Token middleware is unavailable.");
    EXPECT_NE(TokenIdentityRepositoryError(Reason::accessDenied), TokenIdentityRepositoryError(Reason::authenticationFailed));
    EXPECT_NE(TokenIdentityRepositoryError(Reason::securityFailure, 1), TokenIdentityRepositoryError(Reason::securityFailure, 2));

    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(TokenIdentityRepositoryError(Reason::securityFailure, 5).errorDescription(),
              "Software pro čipové karty nedokázal vypsat certifikáty na kartách (chyba PKCS#11 0x5).");
    // The language choice outlives this test, so it is cleared for those that follow.
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk
