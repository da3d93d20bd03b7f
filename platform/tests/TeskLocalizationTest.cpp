/*
 * Checks how a message is looked up, translated and filled with its arguments, and which plural
 * form a count selects. The preferred language list is shared state: teskSetPreferredLanguages
 * sets it and the later lookups read it, so each check depends on the last list set before it. The
 * English text passed by the caller doubles as the fallback when the chosen language has no
 * translation.
 */
#include "platform/TeskLocalization.hpp"

#include "platform/TeskError.hpp"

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
    // The second argument is 2^63 - 1, so a value cut to 32 bits on the way would show here.
    EXPECT_EQ(teskLocalizedString({"%lld of %lld", {-3LL, 9223372036854775807LL}}), "-3 of 9223372036854775807");
    // Numbered specifiers pick arguments by position: %2$@ takes the string although it comes
    // first in the text, and %% consumes no argument.
    EXPECT_EQ(teskLocalizedString({"%2$@ then %1$lld, 100%%", {7LL, std::string("text")}}), "text then 7, 100%");
    // A specifier without its argument is left as written rather than read past the list.
    EXPECT_EQ(teskLocalizedString({"%lld and %lld", {1LL}}), "1 and %lld");
    EXPECT_EQ(teskLocalizedStringWithKey("plan.too-many-rows", {"At most %lld rows.", {32LL}}), "At most 32 rows.");
}

TEST_F(TeskLocalizationTest, CzechCatalogueWithEnglishFallback) {
    // The territory and encoding are ignored when matching: "cs_CZ.UTF-8" selects "cs".
    teskSetPreferredLanguages({"cs_CZ.UTF-8"});
    EXPECT_EQ(teskInterfaceLanguage(), "cs");
    EXPECT_EQ(TeskCancellationError(TeskCancellationError::Origin::user).userMessage(),
              "Operace byla zrušena. Nic nebylo podepsáno.");
    EXPECT_EQ(TeskInvariantError("pdf-object-span").userMessage(), "Tesk se zastavil kvůli vnitřní chybě.");
    EXPECT_EQ(teskLocalizedString("A sentence that has no translation."), "A sentence that has no translation.");
    EXPECT_EQ(teskLocalizedStringWithKey("test.untranslated-pair", {"%@ and %@", {std::string("a"), std::string("b")}}),
              "a and b");
}

TEST_F(TeskLocalizationTest, UnknownOrUnsafeLanguageNamesFallBackToEnglish) {
    // The list is tried in order: the first two entries match nothing and are passed over, so the
    // third decides.
    teskSetPreferredLanguages({"../../etc", "xx", "cs"});
    EXPECT_EQ(teskInterfaceLanguage(), "cs");
    EXPECT_EQ(teskLocalizedString("Tesk stopped because of an internal error."),
              "Tesk se zastavil kvůli vnitřní chybě.");
    // "en_GB" matches English and ends the search, so the Czech translation behind it is not used.
    teskSetPreferredLanguages({"en_GB", "cs"});
    EXPECT_EQ(teskInterfaceLanguage(), "en");
    EXPECT_EQ(teskLocalizedString("Tesk stopped because of an internal error."),
              "Tesk stopped because of an internal error.");
}

} // namespace
} // namespace tesk

namespace tesk {
namespace {

TEST(TeskLocalizationPluralTest, FormIndexAndEnglishForms) {
    // Czech and Slovak have three forms: 1 gives 0, 2 to 4 give 1, the rest give 2. The whole
    // number decides, not its last digit, so 22 gives 2.
    const struct {
        const char* language;
        long long count;
        std::size_t index;
    } cases[] = {
        {"cs", 1, 0}, {"cs", 2, 1}, {"cs", 4, 1}, {"cs", 5, 2}, {"cs", 0, 2}, {"cs", 22, 2}, {"cs_CZ", 3, 1},
        {"sk", 3, 1}, {"en", 1, 0}, {"en", 0, 1}, {"en", 2, 1},  {"de", 21, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(teskPluralFormIndex(c.language, c.count), c.index) << c.language << c.count;

    teskSetPreferredLanguages({"en"});
    const auto text = [](long long count) {
        // The count goes in twice, once to choose the form and once as the argument that %lld
        // prints.
        return teskLocalizedPluralStringWithKey("test.apples", count, {"%lld apple", {count}}, {"%lld apples", {count}});
    };
    EXPECT_EQ(text(1), "1 apple");
    EXPECT_EQ(text(0), "0 apples");
    EXPECT_EQ(text(3), "3 apples");
    // A language without a catalogue entry uses the English forms too.
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(text(1), "1 apple");
    // Czech would give 5 the index 2, but only two English forms are passed; the English rule
    // gives 1, hence "5 apples".
    EXPECT_EQ(text(5), "5 apples");
    // This test has no fixture, so it clears the list itself.
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk
