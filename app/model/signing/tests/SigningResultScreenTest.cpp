/*
 * Checks the text and button states that the result screen derives from signature results, the
 * listed certificates and the state of a save. Results come from `madeSignature`; each expectation
 * compares finished display strings, so wording, row order and omitted rows are all pinned. Both
 * tests start in English and switch to Czech near their end to check that the same data is worded
 * anew.
 */
#include "app/model/signing/SigningResultScreen.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/signing/tests/SigningResultTestSupport.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using testing::madeSignature;
using Profile = PadesSignatureProfile;
using State = QesEligibilityState;
using Rows = std::vector<SigningResultRow>;

SigningIdentityOption listed(std::string subject, std::string issuer) {
    SigningIdentityOption option;
    // Built the same way as the fingerprint `madeSignature` puts in its results, so the option and
    // the results name one certificate.
    option.fingerprint = lowercaseHex(Sha256Fingerprint::digest({}).rawBytes());
    option.subjectSummary = std::move(subject);
    option.issuerSummary = std::move(issuer);
    return option;
}

// A time-stamped signature whose time stamp was given up: the file holds B-B.
SignatureJobResult finishedWithoutTimestamp() {
    // `madeSignature` sets the reached and the requested profile alike, so the request is raised
    // afterwards; the signature itself keeps level B-B and no time stamp.
    SignatureJobResult result = madeSignature(2, 2, Profile::baselineB, std::nullopt, std::nullopt);
    result.requestedProfile = Profile::baselineT;
    return result;
}

class SigningResultScreenTest : public ::testing::Test {
protected:
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    // The tests switch to Czech partway and the preference outlives a test body, so it is reset
    // here even when an assertion fails.
    void TearDown() override { teskSetPreferredLanguages({}); }
};

TEST_F(SigningResultScreenTest, TheThreeKindsOfCard) {
    // The revision of 1234 shows that the number is written without a thousands separator, and the
    // `<b>` in its listed subject that names are shown literally, not as markup.
    const SignatureJobResult basic = madeSignature(1, 1234, Profile::baselineB, "Jednatel", State::qesEligible);
    const SignatureJobResult lessThanAsked = finishedWithoutTimestamp();
    const SignatureJobResult longTerm = madeSignature(3, 3, Profile::baselineLT, std::nullopt, State::qualifiedCertificateQscdUnconfirmed);
    struct Case {
        SignatureJobResult result;
        std::optional<SigningIdentityOption> option;
        Rows rows;
    };
    // The row count varies with the data: nine for the listed basic signature, eight without an
    // issuer, ten when a time stamp adds its authority row. The claimed time carries 870 ms yet is
    // expected as 07:08:09, so fractions are cut off, not rounded up to :10.
    const std::vector<Case> cases{
        {basic,
         listed("Jana Nováková <b>", "Issuing CA 1"),
         {{"Signature field", basic.partialFieldName},
          {"Revision", "1234"},
          {"Signer", "Jana Nováková <b>"},
          {"Certificate issued by", "Issuing CA 1"},
          {"Claimed capacity", "Jednatel"},
          {"Level", "PAdES B-B"},
          {"Time stamp", "None"},
          {"Expected level", "Qualified electronic signature expected"},
          {"Claimed time", "2026-03-05 07:08:09 UTC"}}},
        // The card was taken out: no issuer row.
        {lessThanAsked,
         std::nullopt,
         {{"Signature field", lessThanAsked.partialFieldName},
          {"Revision", "2"},
          {"Signer", "Not in the current reading"},
          {"Claimed capacity", "None claimed"},
          {"Level", "PAdES B-B — PAdES B-T (time-stamped) was requested"},
          {"Time stamp", "None"},
          {"Expected level", "Ordinary electronic signature"},
          {"Claimed time", "2026-03-05 07:08:09 UTC"}}},
        {longTerm,
         listed("Jana Nováková", "Issuing CA 2"),
         {{"Signature field", longTerm.partialFieldName},
          {"Revision", "3"},
          {"Signer", "Jana Nováková"},
          {"Certificate issued by", "Issuing CA 2"},
          {"Claimed capacity", "None claimed"},
          {"Level", "PAdES B-LT (time-stamped, long-term)"},
          {"Time stamp", "2026-03-05 07:08:11 UTC"},
          {"Time-stamp authority", "Valid, and issued by the authority you chose"},
          {"Expected level", "Advanced electronic signature expected"},
          {"Claimed time", "2026-03-05 07:08:09 UTC"}}},
    };
    long long order = 0;
    for (const auto& c : cases) {
        // Read before the increment below, so the trace counts from 0 while the card counts from
        // 1: a failure traced as 1 concerns "Signature 2 of 3".
        SCOPED_TRACE(order);
        const auto card = SigningResultCardContent::of(c.result, ++order, 3, c.option);
        EXPECT_EQ(card.title, "Signature " + std::to_string(order) + " of 3");
        EXPECT_EQ(card.accessibleLabel, "Signature " + std::to_string(order) + " of 3, self-verification passed");
        EXPECT_EQ(card.rows, c.rows);
    }

    // The level text and the card are built again after the switch, because strings already made
    // keep their language.
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(SigningResultCardContent::levelText(lessThanAsked), "PAdES B-B — požadováno bylo PAdES B-T (s časovým razítkem)");
    EXPECT_EQ(SigningResultCardContent::of(lessThanAsked, 2, 3, std::nullopt).rows[2],
              (SigningResultRow{"Podepisující", "Není mezi právě načtenými"}));
}

TEST_F(SigningResultScreenTest, CardsFollowTheListedCertificatesAndTheFooterTheSave) {
    const std::vector<SignatureJobResult> results{madeSignature(1, 1, Profile::baselineB, std::nullopt, std::nullopt),
                                                  madeSignature(2, 2, Profile::baselineLT, std::nullopt, State::qesEligible)};
    std::vector<std::string> asked;
    std::optional<SigningIdentityOption> listing;
    // Captures `listing` by reference, so assigning it later changes what the next screen finds
    // without a new lookup; `asked` records each request in order.
    const SigningOptionLookup lookup = [&](std::string_view fingerprint) {
        asked.emplace_back(fingerprint);
        return listing;
    };

    SigningResultScreen screen = signingResultScreen(results, 2, lookup, std::nullopt, false);
    EXPECT_EQ(screen.title, "2 signatures made");
    ASSERT_EQ(screen.cards.size(), 2u);
    EXPECT_EQ(screen.cards[1].title, "Signature 2 of 2");
    EXPECT_EQ(screen.cards[0].rows[2], (SigningResultRow{"Signer", "Not in the current reading"}));
    const std::string fingerprint = lowercaseHex(results[0].signingCertificateFingerprint.rawBytes());
    // Both results carry the same certificate, so two equal entries mean one lookup per card. This
    // has to be checked before the next screen is built, which would add more entries to `asked`.
    EXPECT_EQ(asked, (std::vector<std::string>{fingerprint, fingerprint}));
    EXPECT_TRUE(screen.offersSave);
    EXPECT_TRUE(screen.saveEnabled);
    EXPECT_FALSE(screen.savedAsText);

    // The card is back in the reader; a save runs.
    listing = listed("Jana Nováková", "Issuing CA 1");
    screen = signingResultScreen(results, 2, lookup, std::nullopt, true);
    EXPECT_EQ(screen.cards[0].rows[2], (SigningResultRow{"Signer", "Jana Nováková"}));
    // With the certificate listed, the issuer row takes index 3, which the claimed capacity holds
    // when nothing is found.
    EXPECT_EQ(screen.cards[0].rows[3], (SigningResultRow{"Certificate issued by", "Issuing CA 1"}));
    EXPECT_TRUE(screen.offersSave);
    EXPECT_FALSE(screen.saveEnabled);

    // Saved: the button goes for good and the name shows as it stands.
    const PublishedDocument published{.url = "/tmp/<b>x</b>.pdf", .fileName = "<b>x</b>.pdf", .byteCount = ByteLength(1),
                                      .fingerprint = Sha256Fingerprint::digest({}), .usedCollisionFreeName = false};
    // A published document decides alone: the save button stays away whether or not a save is
    // reported as running.
    for (const bool publishing : {false, true}) {
        screen = signingResultScreen(results, 2, lookup, published, publishing);
        EXPECT_FALSE(screen.offersSave);
        EXPECT_FALSE(screen.saveEnabled);
        EXPECT_EQ(screen.savedAsText, "Saved as <b>x</b>.pdf");
    }
    // Beside the opened document the name is enough; elsewhere the folder is named too.
    PublishedDocument inTmp = published;
    // The first path has a slash inside `</b>`, so its parent folder would not be `/tmp`; this one
    // has a plain parent. `fileName` is left unchanged, which shows that the name comes from that
    // field and only the folder from `url`.
    inTmp.url = "/tmp/x.pdf";
    // The last argument is the opened document's path: `/tmp/Contract.pdf` shares the folder, so
    // none is named, while `/home/jana/Contract.pdf` does not, so "in /tmp" is added.
    EXPECT_EQ(signingResultScreen(results, 2, lookup, inTmp, false, "/tmp/Contract.pdf").savedAsText, "Saved as <b>x</b>.pdf");
    EXPECT_EQ(signingResultScreen(results, 2, lookup, inTmp, false, "/home/jana/Contract.pdf").savedAsText,
              "Saved as <b>x</b>.pdf in /tmp");

    EXPECT_EQ(signingResultScreen({results[0]}, 1, lookup, std::nullopt, false).title, "1 signature made");
    teskSetPreferredLanguages({"cs"});
    // In Czech the verb changes with the noun, "Vytvořen 1 podpis" but "Vytvořeny 2 podpisy", so
    // the whole sentence depends on the count.
    EXPECT_EQ(signingResultScreen({results[0]}, 1, lookup, std::nullopt, false).title, "Vytvořen 1 podpis");
    EXPECT_EQ(signingResultScreen(results, 2, lookup, std::nullopt, false).title, "Vytvořeny 2 podpisy");
    EXPECT_EQ(signingResultScreen(results, 2, lookup, published, false).savedAsText, "Uloženo jako <b>x</b>.pdf");
    EXPECT_EQ(signingResultScreen(results, 2, lookup, inTmp, false, "/home/jana/Contract.pdf").savedAsText,
              "Uloženo jako <b>x</b>.pdf ve složce /tmp");
}

} // namespace
} // namespace tesk::app
