/*
 * Checks that the main window's menu texts follow the preferred language, by building the screen
 * anew after each language change.
 */
#include "app/model/MainWindowScreen.hpp"
#include "app/model/UiText.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

class UiTextTest : public testing::Test {
protected:
    // The preference outlives the test that sets it, so it is cleared even after a failed
    // assertion.
    void TearDown() override { teskSetPreferredLanguages({}); }
};

TEST_F(UiTextTest, WindowTextsComeFromTheMergedCatalogue) {
    teskSetPreferredLanguages({"cs"});
    const auto czech = mainWindowScreen();
    // Stops the test here on a mismatch, before menus[0] is indexed.
    ASSERT_EQ(czech.menus.size(), 2u);
    EXPECT_EQ(czech.menus[0].text, "&Soubor");
    EXPECT_EQ(czech.menus[0].commands.at(3).text, "&Ukončit");
    EXPECT_EQ(czech.title, "Tesk");

    teskSetPreferredLanguages({"en"});
    const auto english = mainWindowScreen();
    EXPECT_EQ(english.menus[0].commands.at(3), (ScreenCommand{"quit", "&Quit", "Ctrl+Q", {}, true}));
    EXPECT_EQ(MainWindowScreen::minimumWidth, 720);
    EXPECT_EQ(MainWindowScreen::minimumHeight, 480);
}

} // namespace
} // namespace tesk::app
