// The session's headers before any that brings Qt's keywords (its "emit" macro).
#include "app/model/signing/SigningRecoveryScreen.hpp"
#include "app/model/signing/SigningResultsSummary.hpp"
#include "app/model/signing/SigningReviewScreen.hpp"
#include "app/model/signing/SigningSessionModel.hpp"

#include "app/model/document/MainWindowScreen.hpp"
#include "app/model/settings/SignatureImageSettingsModel.hpp"
#include "app/model/kit/UiText.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

// Each test picks its own languages; TearDown clears them so that the choice does not reach tests
// that run later in the same process.
class UiTextTest : public testing::Test {
protected:
    void TearDown() override { teskSetPreferredLanguages({}); }
};

TEST_F(UiTextTest, WindowTextsComeFromTheMergedCatalogue) {
    teskSetPreferredLanguages({"cs"});
    // The texts are looked up when the screen is built, so an earlier result keeps its language
    // and the screen is built again after the switch below.
    const auto czech = mainWindowScreen();
    // Stops the test here if the count is wrong, because the lines below index the menus without a
    // check.
    ASSERT_EQ(czech.menus.size(), 2u);
    // The ampersand marks the letter that opens the menu from the keyboard and is part of the
    // translated text, so each language can choose its own.
    EXPECT_EQ(czech.menus[0].text, "&Soubor");
    EXPECT_EQ(czech.menus[0].commands.at(3).text, "&Ukončit");
    EXPECT_EQ(czech.title, "Tesk");

    teskSetPreferredLanguages({"en"});
    const auto english = mainWindowScreen();
    // Compares the whole command, so that the identifier, the shortcut and the flag are checked
    // along with the text.
    EXPECT_EQ(english.menus[0].commands.at(3), (ScreenCommand{"quit", "&Quit", "Ctrl+Q", {}, true}));
    EXPECT_EQ(MainWindowScreen::minimumWidth, 720);
    EXPECT_EQ(MainWindowScreen::minimumHeight, 480);
}

// Every counted text takes the form its number asks for: English one and other, Czech one, few
// (2 to 4) and other (5, 21).
TEST_F(UiTextTest, CountedTextsAgreeWithTheirNumbers) {
    using Text = std::string (*)(long long);
    // Each entry turns one number into a text. The lambdas capture nothing, which lets them
    // convert to the plain function pointer. The partial result takes n - 1 of n, so a count of 1
    // gives "0 of 1", and the summary header gets no results, so it always begins with 0.
    const struct {
        const char* name;
        Text text;
    } texts[] = {
        {"summary header", [](long long n) { return signingResultsSummary({}, n); }},
        {"signatures made", [](long long n) { return signaturesMadeText(n); }},
        {"partial result", [](long long n) { return SigningSessionModel::partialResultText(n - 1, n); }},
        {"all not made", [](long long n) { return signaturesNotMadeText(n, n); }},
        {"one not made", [](long long n) { return signaturesNotMadeText(1, n); }},
        {"picture size", [](long long n) { return SignatureImageSettingsModel::pictureSizeText(300, n); }},
    };
    // Two numbers can ask for different forms in one sentence: the noun goes with the total and
    // the verb with the first number. "1 of 5 planned signatures was not made" therefore has a
    // plural noun and a singular verb, and in Czech the verb changes from "nebyl" to "nebyly" for
    // 2 and "nebylo" for 5. Reordering the texts above means reordering every list here.
    const struct {
        const char* language;
        long long count;
        std::vector<std::string> expected; // in the order of `texts`
    } cases[] = {
        {"en", 1, {"Tesk — 0 of 1 planned signature made", "1 of 1 signature made",
                   "This document holds 0 of 1 planned signature.", "1 of 1 planned signature was not made",
                   "1 of 1 planned signature was not made", "300 × 1 pixel"}},
        {"en", 2, {"Tesk — 0 of 2 planned signatures made", "2 of 2 signatures made",
                   "This document holds 1 of 2 planned signatures.", "2 of 2 planned signatures were not made",
                   "1 of 2 planned signatures was not made", "300 × 2 pixels"}},
        {"en", 5, {"Tesk — 0 of 5 planned signatures made", "5 of 5 signatures made",
                   "This document holds 4 of 5 planned signatures.", "5 of 5 planned signatures were not made",
                   "1 of 5 planned signatures was not made", "300 × 5 pixels"}},
        {"en", 21, {"Tesk — 0 of 21 planned signatures made", "21 of 21 signatures made",
                    "This document holds 20 of 21 planned signatures.", "21 of 21 planned signatures were not made",
                    "1 of 21 planned signatures was not made", "300 × 21 pixels"}},
        {"cs", 1, {"Tesk — vytvořeno 0 z 1 plánovaného podpisu", "Vytvořeno 1 z 1 podpisu",
                   "Tento dokument obsahuje 0 z 1 plánovaného podpisu.", "1 z 1 plánovaného podpisu nebyl vytvořen",
                   "1 z 1 plánovaného podpisu nebyl vytvořen", "300 × 1 pixel"}},
        {"cs", 2, {"Tesk — vytvořeno 0 z 2 plánovaných podpisů", "Vytvořeno 2 z 2 podpisů",
                   "Tento dokument obsahuje 1 z 2 plánovaných podpisů.", "2 z 2 plánovaných podpisů nebyly vytvořeny",
                   "1 z 2 plánovaných podpisů nebyl vytvořen", "300 × 2 pixely"}},
        {"cs", 5, {"Tesk — vytvořeno 0 z 5 plánovaných podpisů", "Vytvořeno 5 z 5 podpisů",
                   "Tento dokument obsahuje 4 z 5 plánovaných podpisů.", "5 z 5 plánovaných podpisů nebylo vytvořeno",
                   "1 z 5 plánovaných podpisů nebyl vytvořen", "300 × 5 pixelů"}},
        {"cs", 21, {"Tesk — vytvořeno 0 z 21 plánovaných podpisů", "Vytvořeno 21 z 21 podpisů",
                    "Tento dokument obsahuje 20 z 21 plánovaných podpisů.", "21 z 21 plánovaných podpisů nebylo vytvořeno",
                    "1 z 21 plánovaných podpisů nebyl vytvořen", "300 × 21 pixelů"}},
    };
    for (const auto& c : cases) {
        teskSetPreferredLanguages({c.language});
        // The index pairs a text with its expected wording, so each list needs one entry for each
        // of the texts.
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            // Names language, number and text in a failure, which would otherwise point at the
            // same line for every combination.
            SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count) + " " + texts[i].name);
            EXPECT_EQ(texts[i].text(c.count), c.expected[i]);
        }
    }
}

} // namespace
} // namespace tesk::app
