/*
 * Pins the words and the grouping the plan editor shows: how a dropped row position is read, how
 * card certificates are sorted into chooser sections, and how a certificate's line, details and
 * notice are worded. The functions under test take plain values and give plain values back, so the
 * options are filled in by hand and no card, model or window is involved. The interface language
 * is state shared outside a test: tests that read worded text set it first and set an empty list
 * at the end. Dates are read under a fixed time zone.
 */
#include "app/model/planning/PlanEditorScreen.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/tests/ScopedTimeZone.hpp"

#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

// The whole text has to be the number: a sign alone, a leading space or a trailing letter gives
// nothing, while leading zeros are allowed. The parser does not judge the range of rows, so -1
// comes through as -1. The lowest 64-bit value has a magnitude one above the highest, so reading
// the digits as a positive number and negating afterwards would overflow on it.
TEST(PlanEditorScreenTest, ADroppedTextIsARowPositionOnlyWhenItIsABase10Integer) {
    const struct {
        const char* text;
        std::optional<std::int64_t> position;
    } cases[] = {
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"1a", std::nullopt},
        {" 1", std::nullopt},
        {"0x1", std::nullopt},
        {"12345678901234567890", std::nullopt}, // 20 digits: beyond 64 bits
        {"7", 7},
        {"-1", -1},
        {"+2", 2},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"\u0663", std::nullopt}, // an Arabic-Indic digit is not ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDroppedRowPosition(c.text), c.position);
    }
}

// The subject doubles as the fingerprint, so a result can be told by name; only the eligibility
// state decides the section.
SigningIdentityOption option(const char* subject, QesEligibilityState state) {
    SigningIdentityOption result;
    result.fingerprint = subject;
    result.subjectSummary = subject;
    result.eligibility.state = state;
    return result;
}

TEST(PlanEditorScreenTest, ChooserSectionsFollowTheGroupOrderAndLeaveEmptyGroupsOut) {
    using S = QesEligibilityState;
    // No options give no sections at all, not four empty ones.
    EXPECT_TRUE(identityChooserSections({}).empty());
    // The input runs against the expected order: the blocked option comes first and must end last.
    // Five options make four sections because the unknown and the generic-only state share the
    // generic one.
    const auto sections = identityChooserSections({option("blocked", S::blocked), option("unknown", S::unknown),
                                                   option("qes", S::qesEligible), option("generic", S::genericOnly),
                                                   option("qscd", S::qualifiedCertificateQscdUnconfirmed)});
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].group, SigningIdentityGroup::qesEligible);
    EXPECT_EQ(sections[1].group, SigningIdentityGroup::qualifiedCertificateQscdUnconfirmed);
    EXPECT_EQ(sections[2].group, SigningIdentityGroup::generic);
    ASSERT_EQ(sections[2].options.size(), 2u);
    EXPECT_EQ(sections[2].options[0].subjectSummary, "unknown") << "the model's order within a group";
    EXPECT_EQ(sections[2].options[1].subjectSummary, "generic");
    EXPECT_EQ(sections[3].group, SigningIdentityGroup::unavailable);
    EXPECT_EQ(sections[3].options[0].subjectSummary, "blocked");
}

TEST(PlanEditorScreenTest, TheDetailLineShowsTheValidityEndInTheInterfaceLanguage) {
    SigningIdentityOption o;
    o.fingerprint = "ABCDEF0123456789ABCDEF0123456789";
    o.publicKeyDescription = "rsa, 3072-bit";
    teskSetPreferredLanguages({"en"});
    // The line shows the first eight and the last eight digits of the fingerprint in lower case,
    // and drops the validity part altogether when there is no end date.
    EXPECT_EQ(identityDetailLine(o), "abcdef01…23456789 · RSA, 3072-bit") << "two parts without a validity end";
    // Noon UTC is 13:00 in Prague on this date, so the calendar day is the same in both; fixing
    // the zone keeps the expected day independent of the computer's own setting.
    const ScopedTimeZone prague("Europe/Prague");
    o.notValidAfter = std::chrono::system_clock::time_point(std::chrono::seconds(1804248000)); // 2027-03-05 12:00 UTC
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(identityDetailLine(o), "abcdef01…23456789 · valid until Mar 5, 2027 · RSA, 3072-bit");
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(mediumDateText(*o.notValidAfter), "5. 3. 2027");
    EXPECT_NE(identityDetailLine(o).find("platný do 5. 3. 2027"), std::string::npos) << identityDetailLine(o);
    // The key's description is the card layer's raw wording; the line names it in the language.
    const struct {
        const char* description;
        const char* czech;
    } keys[] = {
        {"ellipticCurve, 256-bit", "EC, 256 bitů"},
        {"rsa, unknown size", "RSA, velikost neznámá"},
        {"unknown, 1024-bit", "neznámý typ klíče, 1024 bitů"},
        {"odd", "odd"},
    };
    // Without the end date the line is just the fingerprint and the key, so the whole text can be
    // compared.
    o.notValidAfter.reset();
    // The key type and the size are worded separately: an unknown type still keeps its 1024 bits,
    // and an unknown size still keeps RSA. A description that does not have the two parts is shown
    // unchanged.
    for (const auto& k : keys) {
        o.publicKeyDescription = k.description;
        EXPECT_EQ(identityDetailLine(o), std::string("abcdef01…23456789 · ") + k.czech);
    }
    teskSetPreferredLanguages({});
}

// A certificate's details in words: why it cannot be chosen, each finding of its check with the
// profile's reasons under it, and its facts; a code without a sentence stands as it is.
TEST(PlanEditorScreenTest, DetailsSayWhyACertificateCannotBeChosenAndWhatItIs) {
    teskSetPreferredLanguages({"en"});
    SigningIdentityOption o;
    o.fingerprint = "ABCDEF0123456789ABCDEF0123456789";
    o.subjectSummary = "Jana Nováková";
    o.issuerSummary = "Test CA";
    o.serialNumberHex = "0a1b";
    o.publicKeyDescription = "ellipticCurve, 256-bit";
    const ScopedTimeZone prague("Europe/Prague");
    o.notValidAfter = std::chrono::system_clock::time_point(std::chrono::seconds(1804248000)); // 2027-03-05 12:00 UTC
    // The purpose decides the sentence expected below: although the profile reasons also refuse
    // the certificate, the user is told it is an authentication certificate.
    o.purpose = SigningIdentityPurpose::authentication;
    o.isTokenBacked = true;
    o.profileReasons = {CertificateProfileReason::keyUsageForbidsCommitment};
    o.eligibility.state = QesEligibilityState::genericOnly;
    // The root code is only a container and is not shown. Its three children become findings, and
    // the reason under the refused profile becomes a dashed line below it, which makes four lines.
    // The reason under the trusted-list finding is not listed.
    o.eligibility.reasoning = TrustReason{
        "qes-eligibility",
        {TrustReason{"certificate-profile-refused", {TrustReason{"key-usage-forbids-commitment", {}}}},
         TrustReason{"trusted-list-not-qualified", {TrustReason{"no-matching-service", {}}}},
         TrustReason{"some-future-finding", {}}}};

    const auto qualified = IdentityDetails::of(o, SigningIdentityMode::qualified);
    EXPECT_EQ(qualified.subject, "Jana Nováková");
    EXPECT_EQ(qualified.groupTitle, "Ordinary electronic signature");
    EXPECT_EQ(qualified.unavailable, "This is an authentication certificate, not a signing certificate. This card carries a "
                                     "separate one for signing documents.");
    EXPECT_EQ(qualified.findings,
              (std::vector<std::string>{"The certificate is not made for signing documents:",
                                        "\u2013 Its key usage does not include signing documents (non-repudiation).",
                                        "The trusted list does not show this certificate as qualified.",
                                        "some-future-finding"}));
    using Fact = IdentityDetails::Fact;
    // The order of the facts is part of the expectation. The start date and the key usage were
    // left unset and must read as not stated instead of disappearing, and the fingerprint is shown
    // whole, in lower-case groups of eight.
    EXPECT_EQ(qualified.facts, (std::vector<Fact>{{"Issued by", "Test CA"},
                                                   {"Valid from", "Not stated"},
                                                   {"Valid until", "Mar 5, 2027"},
                                                   {"Key", "EC, 256-bit"},
                                                   {"Key location", "On a card"},
                                                   {"Key usage", "Not stated"},
                                                   {"Purpose", "Proving your identity to services"},
                                                   {"Qualification", "Not a qualified certificate"},
                                                   {"Serial number", "0a1b"},
                                                   {"SHA-256", "abcdef01 23456789 abcdef01 23456789"}}));
    // The obstacle belongs to the mode, not to the certificate: the same option can be chosen for
    // an ordinary signature.
    EXPECT_EQ(IdentityDetails::of(o, SigningIdentityMode::generic).unavailable, std::nullopt);

    teskSetPreferredLanguages({"cs"});
    const auto czech = IdentityDetails::of(o, SigningIdentityMode::qualified);
    // Index 2 is the trusted-list finding, because the dashed reason of the first finding takes
    // index 1.
    EXPECT_EQ(czech.findings[2], "Důvěryhodný seznam tento certifikát neuvádí jako kvalifikovaný.");
    EXPECT_EQ(czech.facts[2], (Fact{"Platný do", "5. 3. 2027"}));
    teskSetPreferredLanguages({});
}

// The key usage the card reports is shown in the interface language; "Critical" is the
// extension's property, not a usage. Every fact Tesk words itself is Czech in a Czech window.
TEST(PlanEditorScreenTest, TheKeyUsageAndEveryFactOfTheDetailsFollowTheInterfaceLanguage) {
    // "Critical" is taken out of the list and put in brackets at the end. An empty list and
    // "Unspecified" both read as not stated, and a name without a translation is passed through as
    // it came.
    const struct {
        const char* language;
        std::vector<std::string> names;
        const char* text;
    } cases[] = {
        {"en", {"Digital Signature", "Content Commitment", "Critical"},
         "Digital signature, Content commitment (non-repudiation) (critical extension)"},
        {"en", {"Content Commitment"}, "Content commitment (non-repudiation)"},
        {"en", {"Unspecified"}, "Not stated"},
        {"en", {"Key Agreement", "Some Future Usage"}, "Key agreement, Some Future Usage"},
        {"cs", {"Digital Signature", "Content Commitment", "Critical"},
         "Digitální podpis, Nepopiratelnost (závazek k obsahu) (kritické rozšíření)"},
        {"cs", {"Key Encipherment", "Data Encipherment", "Certificate Signing", "CRL Signing"},
         "Šifrování klíčů, Šifrování dat, Podepisování certifikátů, Podepisování seznamů zneplatněných certifikátů"},
        {"cs", {"Encipher Only", "Decipher Only"}, "Pouze šifrování, Pouze dešifrování"},
        {"cs", {}, "Neuvedeno"},
    };
    for (const auto& c : cases) {
        teskSetPreferredLanguages({c.language});
        EXPECT_EQ(keyUsageText(c.names), c.text) << c.language;
    }

    // The dates stay unset on purpose: their values are then the words for not stated, which must
    // differ between the languages like the other worded facts.
    SigningIdentityOption o;
    o.fingerprint = "ABCDEF0123456789ABCDEF0123456789";
    o.subjectSummary = "Jana Nováková";
    o.issuerSummary = "Test CA";
    o.serialNumberHex = "0a1b";
    o.publicKeyDescription = "ellipticCurve, 256-bit";
    o.keyUsage = {"Digital Signature", "Content Commitment", "Critical"};
    o.purpose = SigningIdentityPurpose::documentSigning;
    o.isTokenBacked = true;
    teskSetPreferredLanguages({"en"});
    const auto english = IdentityDetails::of(o, SigningIdentityMode::qualified).facts;
    teskSetPreferredLanguages({"cs"});
    const auto czech = IdentityDetails::of(o, SigningIdentityMode::qualified).facts;
    // The loop below reads both lists by the same index, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(english.size(), czech.size());
    for (std::size_t i = 0; i < english.size(); ++i) {
        if (english[i].label != "SHA-256") {
            EXPECT_NE(czech[i].label, english[i].label);
        }
        // Outside text (the issuer) and numbers (serial, fingerprint) are the same in any language.
        const bool outside = english[i].label == "Issued by" || english[i].label == "Serial number" ||
                             english[i].label == "SHA-256" || english[i].label == "Key";
        // The key is left out of this comparison; the Czech wording of key types and sizes is
        // checked in the detail line test.
        if (!outside) {
            EXPECT_NE(czech[i].value, english[i].value) << english[i].label;
        }
    }
    teskSetPreferredLanguages({});
}

TEST(PlanEditorScreenTest, TheChooserSaysWhyItOffersNoCertificate) {
    teskSetPreferredLanguages({"en"});
    // The cases refer to these two vectors instead of copying them.
    const std::vector<SigningIdentityOption> none;
    const std::vector<SigningIdentityOption> one(1);
    // The listing count separates still looking (0) from looked and found nothing (2 here). A
    // failure sentence replaces the no-card text, gains advice and sets the notice's flag, and a
    // single option is enough for no notice at all.
    const struct {
        const std::vector<SigningIdentityOption>& options;
        std::optional<std::string> failure;
        std::int64_t listings;
        std::optional<IdentityChooserNotice> notice;
    } cases[] = {
        {none, std::nullopt, 0, IdentityChooserNotice{"Looking for cards…", false}},
        {none, std::nullopt, 2,
         IdentityChooserNotice{"No card was found. Put your card in the reader, then press Look again.", false}},
        {none, "The card middleware is not available.", 1,
         IdentityChooserNotice{"The card middleware is not available. Check the reader and the card's middleware, then "
                               "press Look again.",
                               true}},
        {one, std::nullopt, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identityChooserNotice(c.options, c.failure, c.listings), c.notice);
    }
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk::app
