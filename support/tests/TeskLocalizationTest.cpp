/*
 * Checks how messages are filled with arguments and how their language is chosen. The preferred
 * languages are a setting outside the fixture: it starts each test in English and empties the list
 * afterwards, and a test for another language sets its own list first. Messages of the error types
 * follow the same setting as direct lookups.
 */
#include "support/TeskLocalization.hpp"

#include "support/TeskError.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

class TeskLocalizationTest : public testing::Test {
protected:
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }
};

TEST_F(TeskLocalizationTest, EnglishDefaultWithArguments) {
    EXPECT_EQ(teskLocalizedString("The operation was cancelled. Nothing was signed."),
              "The operation was cancelled. Nothing was signed.");
    EXPECT_EQ(teskLocalizedString({"A plan holds at most %lld signatures.", {32LL}}),
              "A plan holds at most 32 signatures.");
    // A negative number and the largest signed 64-bit one must both pass through unshortened.
    EXPECT_EQ(teskLocalizedString({"%lld of %lld", {-3LL, 9223372036854775807LL}}), "-3 of 9223372036854775807");
    // Numbered specifiers choose by position, not by order: %2$@ takes "text" and %1$lld takes 7,
    // while %% gives a single percent sign.
    EXPECT_EQ(teskLocalizedString({"%2$@ then %1$lld, 100%%", {7LL, std::string("text")}}), "text then 7, 100%");
    // A specifier without its argument is left as written rather than read past the list.
    EXPECT_EQ(teskLocalizedString({"%lld and %lld", {1LL}}), "1 and %lld");
    EXPECT_EQ(teskLocalizedStringWithKey("plan.too-many-rows", {"At most %lld rows.", {32LL}}), "At most 32 rows.");
}

TEST_F(TeskLocalizationTest, CzechCatalogueWithEnglishFallback) {
    teskSetPreferredLanguages({"cs_CZ.UTF-8"});
    EXPECT_EQ(TeskCancellationError(TeskCancellationError::Origin::user).userMessage(),
              "Operace byla zrušena. Nic nebylo podepsáno.");
    EXPECT_EQ(TeskInvariantError("pdf-object-span").userMessage(), "Tesk se zastavil kvůli vnitřní chybě.");
    EXPECT_EQ(teskLocalizedString("A sentence that has no translation."), "A sentence that has no translation.");
    // With no Czech entry for the key, the English text is used, and its arguments are still
    // filled in.
    EXPECT_EQ(teskLocalizedStringWithKey("list.final-pair", {"%@ and %@", {std::string("a"), std::string("b")}}),
              "a and b");
}

TEST_F(TeskLocalizationTest, UnknownOrUnsafeLanguageNamesFallBackToEnglish) {
    // The first two names give no catalogue and are passed over, so the third, "cs", decides.
    teskSetPreferredLanguages({"../../etc", "xx", "cs"});
    EXPECT_EQ(teskLocalizedString("Tesk stopped because of an internal error."),
              "Tesk se zastavil kvůli vnitřní chybě.");
    // English in first place ends the search, although a Czech translation exists and "cs"
    // follows.
    teskSetPreferredLanguages({"en_GB", "cs"});
    EXPECT_EQ(teskLocalizedString("Tesk stopped because of an internal error."),
              "Tesk stopped because of an internal error.");
}

} // namespace
} // namespace tesk
