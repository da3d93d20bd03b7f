/*
 * Pins the plain-text report of made signatures, character for character in English and in Czech,
 * and then the wording that depends on eligibility and profile. The fixture holds two ready
 * results, and each golden test sets the language before it calls signingResultsSummary with a
 * list of results and the number of planned signatures. The chosen language lies outside the
 * fixture and is shared by the tests, so each test sets its own and the tear-down clears it. The
 * last test builds one result per eligibility state instead of using the fixture's two.
 */
#include "app/model/signing/SigningResultsSummary.hpp"

#include "app/model/signing/tests/SigningResultTestSupport.hpp"
#include "app/model/kit/UiText.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using namespace std::chrono;
using State = QesEligibilityState;

using testing::madeSignature;

class SigningResultsSummaryTest : public ::testing::Test {
protected:
    // The preferred languages outlive a test; without this, a later test that sets none would run
    // in the language chosen here.
    void TearDown() override { teskSetPreferredLanguages({}); }

    // Two of three planned signatures: a B-B one without capacity or eligibility (nine lines),
    // then a time-stamped long-term one (eleven lines).
    const std::vector<SignatureJobResult> results{
        madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt),
        madeSignature(2, 2, PadesSignatureProfile::baselineLT, "Jednatel", State::qesEligible),
    };
    // The field names are read from the results, so the goldens do not depend on how such a name
    // is made. Both references need results to be constructed first and must stay declared below
    // it.
    const std::string first = results[0].partialFieldName;
    const std::string second = results[1].partialFieldName;
};

TEST_F(SigningResultsSummaryTest, EnglishGoldens) {
    teskSetPreferredLanguages({"en"});
    // With no results the text is the heading alone: no blank line, no line break at its end. The
    // 0 comes from the empty list and the 2 from the second argument.
    EXPECT_EQ(signingResultsSummary({}, 2), "Tesk — 0 of 2 planned signatures made");
    // The total of 3 is the planned number, not the two results passed in, and it appears in the
    // heading and in each block's title. The fixture's nine and eleven lines count the blank line
    // before each block; the two extra lines are the time stamp and its authority. Nothing follows
    // the last line.
    EXPECT_EQ(signingResultsSummary(results, 3), "Tesk — 2 of 3 planned signatures made\n"
                                                 "\n"
                                                 "Signature 1 of 3\n"
                                                 "  Field: " + first + "\n"
                                                 "  Revision: 1\n"
                                                 "  Level: PAdES B-B\n"
                                                 "  Claimed capacity: none\n"
                                                 "  Claimed time: 2026-03-05 07:08:09 UTC\n"
                                                 "  Self-verification: passed\n"
                                                 "  Ordinary electronic signature\n"
                                                 "\n"
                                                 "Signature 2 of 3\n"
                                                 "  Field: " + second + "\n"
                                                 "  Revision: 2\n"
                                                 "  Level: PAdES B-LT (time-stamped, long-term)\n"
                                                 "  Claimed capacity: Jednatel\n"
                                                 "  Claimed time: 2026-03-05 07:08:09 UTC\n"
                                                 "  Time stamp: 2026-03-05 07:08:11 UTC\n"
                                                 "  Time-stamp authority: Valid, and issued by the authority you chose\n"
                                                 "  Self-verification: passed\n"
                                                 "  Qualified electronic signature expected");
}

// The capacity "Jednatel" reads the same in both languages because it is data taken from the
// result, while the word for no capacity is translated. Times and profile names such as PAdES B-LT
// also stay as they are.
TEST_F(SigningResultsSummaryTest, CzechGoldens) {
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(signingResultsSummary({}, 2), "Tesk — vytvořeno 0 z 2 plánovaných podpisů");
    EXPECT_EQ(signingResultsSummary(results, 3), "Tesk — vytvořeno 2 z 3 plánovaných podpisů\n"
                                                 "\n"
                                                 "Podpis 1 z 3\n"
                                                 "  Pole: " + first + "\n"
                                                 "  Revize: 1\n"
                                                 "  Úroveň: PAdES B-B\n"
                                                 "  Zastávaná funkce: žádná\n"
                                                 "  Uváděný čas: 2026-03-05 07:08:09 UTC\n"
                                                 "  Vlastní ověření: úspěšné\n"
                                                 "  Běžný elektronický podpis\n"
                                                 "\n"
                                                 "Podpis 2 z 3\n"
                                                 "  Pole: " + second + "\n"
                                                 "  Revize: 2\n"
                                                 "  Úroveň: PAdES B-LT (s časovým razítkem, dlouhodobý)\n"
                                                 "  Zastávaná funkce: Jednatel\n"
                                                 "  Uváděný čas: 2026-03-05 07:08:09 UTC\n"
                                                 "  Časové razítko: 2026-03-05 07:08:11 UTC\n"
                                                 "  Autorita časových razítek: Platné a vydané vámi zvolenou autoritou\n"
                                                 "  Vlastní ověření: úspěšné\n"
                                                 "  Očekáván kvalifikovaný elektronický podpis");
    // One term for one thing: the summary's label is the review's and the result card's.
    EXPECT_NE(signingResultsSummary(results, 3).find("\n  " + uiText("Claimed capacity") + ": žádná\n"), std::string::npos);
}

// The last line of a block follows the eligibility; the level line the produced profile.
TEST_F(SigningResultsSummaryTest, LevelAndExpectedLevelTexts) {
    teskSetPreferredLanguages({"en"});
    // Four of the six inputs lead to the ordinary text: a blocked or unknown certificate and one
    // without any eligibility read the same as a generic one.
    const std::pair<std::optional<State>, const char*> levels[] = {
        {State::qesEligible, "Qualified electronic signature expected"},
        {State::qualifiedCertificateQscdUnconfirmed, "Advanced electronic signature expected"},
        {State::genericOnly, "Ordinary electronic signature"},
        {State::blocked, "Ordinary electronic signature"},
        {State::unknown, "Ordinary electronic signature"},
        {std::nullopt, "Ordinary electronic signature"},
    };
    for (const auto& [state, text] : levels) {
        const auto summary = signingResultsSummary({madeSignature(1, 1, PadesSignatureProfile::baselineT, std::nullopt, state)}, 1);
        // The line break and the two spaces in front make this a match of the whole last line, and
        // ends_with also rules out a line break after it.
        EXPECT_TRUE(summary.ends_with(std::string("\n  ") + text)) << summary;
        // The profile is B-T in every round, so the level and time-stamp lines must stay the same
        // whatever the eligibility is.
        EXPECT_NE(summary.find("\n  Level: PAdES B-T (time-stamped)\n"), std::string::npos);
        EXPECT_NE(summary.find("\n  Time stamp: 2026-03-05 07:08:11 UTC\n"), std::string::npos);
    }
}

} // namespace
} // namespace tesk::app
