/*
 * Checks the settings store, and the language store beneath it, against a real JSON file in a
 * temporary folder. The fixture tests share one defaults object: they plant raw text or values
 * beneath the typed accessors, open a store over them (which migrates the file at once), then
 * compare both what the store returns and what is on disk. Opening a second store on the same
 * defaults stands for the next start of the program. The tests at the end use the language store
 * without the fixture, for the shape of a stored choice, the system languages, display names and
 * the relaunch.
 */
#include "app/model/kit/TeskSettings.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tesk::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Key = TeskSettings::Key;

// Gives each test its own empty temporary folder and English as the interface language. Both are
// undone in TearDown, because the preferred languages are set through a free function and would
// otherwise carry over into the next test.
class TeskSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array, and the
        // folder's path may be taken from it only after the call.
        char pattern[] = "/tmp/tesk-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // The store's folder is a child that does not exist yet. A test can therefore start
        // without a file, plant one, or put something else in the folder's place.
        folder_ = fs::path(pattern) / "Tesk";
        defaults_ = std::make_shared<PlatformUserDefaults>(folder_, TeskSettings::applicationDomain);
        teskSetPreferredLanguages({"en"});
    }
    void TearDown() override {
        // The parent is the folder mkdtemp made; removing folder_ alone would leave that one
        // behind.
        fs::remove_all(folder_.parent_path());
        teskSetPreferredLanguages({});
    }
    // Writes the text as it stands, beneath the store, so that broken JSON and old versions can be
    // set up too. The unnamed stream is closed at the end of its statement, so the content is on
    // disk before a store is opened, and a second call replaces the first content.
    void plant(const std::string& text) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "teskapp.Tesk.json") << text;
    }
    // Reads the disk and not the defaults object, so a value held only in memory cannot satisfy a
    // test. A missing or malformed file makes the parse throw, which fails the test as well.
    json file() const {
        std::ifstream in(folder_ / "teskapp.Tesk.json");
        return json::parse(in);
    }
    // Each call builds a new store over the same defaults, with the language store writing to that
    // same file. "Base" is in the list although it is no language; the store has to pass over it.
    std::unique_ptr<TeskSettings> settings(std::optional<std::string> running = std::nullopt) {
        return std::make_unique<TeskSettings>(defaults_, TeskLanguageStore(defaults_, TeskSettings::applicationDomain),
                                              std::vector<std::string>{"cs", "Base", "en"}, std::move(running));
    }

    fs::path folder_;
    // Shared by the stores of one test. Tests also write through it directly to place values that
    // the typed setters would not produce.
    std::shared_ptr<PlatformUserDefaults> defaults_;
};

TEST_F(TeskSettingsTest, AFreshStoreReadsTheDefaultsAndIsMigrated) {
    const auto store = settings();
    // Nothing is stored, so the list comes from the shipped reasons, in the English that SetUp
    // chose.
    EXPECT_EQ(store->reasonPresets().presets, (std::vector<std::string>{"I approve this document", "I have reviewed this document",
                                                                         "I am the author of this document"}));
    EXPECT_FALSE(store->defaultSignatureVisible());
    EXPECT_EQ(store->timestampAuthority(), std::nullopt);
    EXPECT_EQ(store->signatureImageDigest(), std::nullopt);
    // By now the migration has stored its version number, which must not count as a preference.
    EXPECT_FALSE(store->hasStoredPreferences());
    EXPECT_EQ(*store->changeCount, 0);
    // Opening a store writes the version even where there was no file, but writes none of the
    // defaults it reports.
    EXPECT_EQ(file(), json::parse(R"({"teskapp.settings.schema-version": 2})"));
}

TEST_F(TeskSettingsTest, TheMigrationDropsTheOldLanguageKeyBelowVersionTwoOnly) {
    // The old key goes when the version is below 2, missing, or not a number: the text "3" counts
    // as no version, so that file is migrated. A real 3 is left alone, neither lowered to 2 nor
    // stripped of the key. Text that cannot be parsed is treated as an empty store and replaced by
    // one holding just the version.
    const struct {
        const char* name;
        const char* stored;
        json expected;
    } cases[] = {
        {"version 1", R"({"teskapp.settings.schema-version": 1, "teskapp.settings.follows-system-language": true, "x": 1})",
         json::parse(R"({"teskapp.settings.schema-version": 2, "x": 1})")},
        {"no version", R"({"teskapp.settings.follows-system-language": false})",
         json::parse(R"({"teskapp.settings.schema-version": 2})")},
        {"version as text", R"({"teskapp.settings.schema-version": "3", "teskapp.settings.follows-system-language": 1})",
         json::parse(R"({"teskapp.settings.schema-version": 2})")},
        {"version 3", R"({"teskapp.settings.schema-version": 3, "teskapp.settings.follows-system-language": true})",
         json::parse(R"({"teskapp.settings.schema-version": 3, "teskapp.settings.follows-system-language": true})")},
        {"not parsable", R"({"teskapp.settings.schema-version": 3,)", json::parse(R"({"teskapp.settings.schema-version": 2})")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The defaults object was made in SetUp, before this file was planted, so each pass
        // depends on the file being read again when the store opens. Planting after settings()
        // would test nothing.
        plant(testCase.stored);
        const auto store = settings();
        EXPECT_EQ(file(), testCase.expected);
        // The migration is not a change anyone made, so observers must not hear of it.
        EXPECT_EQ(*store->changeCount, 0);
    }
}

TEST_F(TeskSettingsTest, StoredValuesOfTheWrongShapeReadAsTheirDefaults) {
    // Five more than a list keeps: of "Reason 0" to "Reason 24" the first twenty survive, ending
    // with "Reason 19".
    std::vector<std::string> twentyFive;
    for (int i = 0; i < 25; ++i) {
        twentyFive.push_back("Reason " + std::to_string(i));
    }
    // One element of the wrong type discards the whole list in favour of the shipped one, while an
    // empty array is a valid choice and stays empty. In the last case "  Signed \n" is trimmed to
    // "Signed", the second entry then repeats it and the third is blank, so one reason is left.
    const struct {
        const char* name;
        json stored;
        std::vector<std::string> expected;
    } cases[] = {
        {"a number among strings", json::array({"Mine", 4}), TeskSettings::shippedReasonPresets()},
        {"not an array", json("Mine"), TeskSettings::shippedReasonPresets()},
        {"empty", json::array(), {}},
        {"twenty-five", json(twentyFive), std::vector<std::string>(twentyFive.begin(), twentyFive.begin() + 20)},
        {"blanks, then the same", json::array({"  Signed \n", "Signed", ""}), {"Signed"}},
    };
    const auto store = settings();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clears what the previous case left, then places the raw value beneath the store, whose
        // typed setter takes no malformed list.
        store->setValue(std::nullopt, Key::reasonPresets);
        defaults_->setValue("teskapp.settings.reason-presets", testCase.stored);
        EXPECT_EQ(store->reasonPresets().presets, testCase.expected);
    }

    // No conversion is attempted: the text "true" is not a boolean, 7 is not a text, and a list
    // holding one text is not that text.
    defaults_->setValue("teskapp.settings.default-signature-visible", json("true"));
    defaults_->setValue("teskapp.settings.timestamp-authority", json(7));
    defaults_->setValue("teskapp.settings.signature-image-digest", json::array({"ab"}));
    EXPECT_FALSE(store->defaultSignatureVisible());
    EXPECT_EQ(store->timestampAuthority(), std::nullopt);
    EXPECT_EQ(store->signatureImageDigest(), std::nullopt);
}

// A shipped reason is shown in the interface language whatever language the list was stored in;
// the person's own reasons stay as typed.
TEST_F(TeskSettingsTest, AShippedReasonStaysShippedAcrossALanguageSwitch) {
    // The two lists run in parallel, so the same index names the same shipped reason in either
    // language; the cases below rely on that.
    const std::vector<std::string> czech{"Schvaluji tento dokument", "Tento dokument jsem zkontroloval(a)",
                                         "Jsem autorem tohoto dokumentu"};
    const std::vector<std::string> english{"I approve this document", "I have reviewed this document",
                                           "I am the author of this document"};
    const auto store = settings();
    // The list is edited as a local value; nothing reaches the file until setReasonPresets.
    SigningReasonPresetList list = store->reasonPresets();
    list.add("Witnessed");
    ASSERT_TRUE(store->setReasonPresets(list));
    EXPECT_EQ(file()["teskapp.settings.reason-presets"], json::array({english[0], english[1], english[2], "Witnessed"}));

    // Translation goes by the reason and not by its place: the second case holds shipped reasons 2
    // and 0 in that order and keeps it. "Svědek" is not a shipped reason, so it stays Czech in an
    // English window. In the last case both texts become czech[0], and the repetition is dropped
    // after translation.
    const struct {
        const char* name;
        json stored;
        const char* language;
        std::vector<std::string> expected;
    } cases[] = {
        {"stored in English, read in Czech", json::array({english[0], english[1], english[2], "Witnessed"}), "cs",
         {czech[0], czech[1], czech[2], "Witnessed"}},
        {"stored in Czech before, read in English", json::array({"Svědek", czech[2], czech[0]}), "en",
         {"Svědek", english[2], english[0]}},
        {"stored in Czech before, read in Czech", json::array({czech[1], "Witnessed"}), "cs", {czech[1], "Witnessed"}},
        {"one shipped reason in both languages", json::array({english[0], czech[0], "Mine"}), "cs", {czech[0], "Mine"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The store stays open while the language changes, so the translation has to happen at
        // each read and not once at construction.
        teskSetPreferredLanguages({testCase.language});
        defaults_->setValue("teskapp.settings.reason-presets", testCase.stored);
        EXPECT_EQ(store->reasonPresets().presets, testCase.expected);
    }

    // Stored again from a Czech window, the shipped reasons are kept by their English text.
    teskSetPreferredLanguages({"cs"});
    defaults_->setValue("teskapp.settings.reason-presets", json::array({english[1], "Witnessed"}));
    list = store->reasonPresets();
    // In the Czech window the list reads as czech[1] and "Witnessed". The padded English text
    // stands for shipped reason 0, so it joins the list as that reason and is written as
    // english[0], without its spaces.
    list.add(store->reasonPresetAsShown("  I approve this document "));
    ASSERT_TRUE(store->setReasonPresets(list));
    EXPECT_EQ(file()["teskapp.settings.reason-presets"], json::array({english[1], "Witnessed", english[0]}));
    // A text that matches no shipped reason passes through unchanged.
    EXPECT_EQ(store->reasonPresetAsShown("Mine"), "Mine");
}

TEST_F(TeskSettingsTest, EveryWriteCountsOnceAndKeepsTheRestOfTheFile) {
    // Planted at the current version, so that no migration write mixes with the writes counted
    // below.
    plant(R"({"teskapp.settings.schema-version": 2, "another.program": {"kept": true}})");
    const auto store = settings();
    int told = 0;
    const auto subscription = store->changeCount.observe([&] { ++told; });

    store->setValue(true, Key::defaultSignatureVisible);
    // The same value again: the count follows writes, not differences, so it still rises to 2.
    store->setValue(true, Key::defaultSignatureVisible);
    EXPECT_EQ(*store->changeCount, 2);
    EXPECT_EQ(told, 2);
    store->setValue(std::vector<std::string>{"Approved"}, Key::reasonPresets);
    store->setValue(std::string("tsa.one"), Key::timestampAuthority);
    store->setValue(std::string("ab12"), Key::signatureImageDigest);
    EXPECT_TRUE(store->defaultSignatureVisible());
    EXPECT_EQ(store->reasonPresets().presets, std::vector<std::string>{"Approved"});
    EXPECT_EQ(store->timestampAuthority(), "tsa.one");
    EXPECT_EQ(store->signatureImageDigest(), "ab12");
    // Setting no value removes the key, after which the read falls back to its default.
    store->setValue(std::nullopt, Key::timestampAuthority);
    EXPECT_EQ(store->timestampAuthority(), std::nullopt);
    store->removeReasonPresets();
    EXPECT_EQ(store->reasonPresets().presets, TeskSettings::shippedReasonPresets());
    // Two writes of the visibility, three of the other values, one removal of the authority and
    // one of the presets: 2 + 3 + 1 + 1 = 7.
    EXPECT_EQ(*store->changeCount, 7);
    EXPECT_EQ(file()["another.program"], json::parse(R"({"kept": true})"));

    int languageTold = 0;
    const auto languageSubscription = store->storedLanguage.observe([&] { ++languageTold; });
    // The language is already the system's, and setting an equal value tells nobody, unlike the
    // repeated write counted above.
    store->storedLanguage.set(TeskLanguage::system());
    EXPECT_EQ(languageTold, 0);
}

TEST_F(TeskSettingsTest, ResetRemovesThePreferencesAndTheLanguageOnly) {
    // Planted without a version, so the version in the final file comes from the migration and has
    // to outlive the reset.
    plant(R"({"another.program": 1})");
    auto store = settings();
    store->setLanguage(TeskLanguage::fixed("cs"));
    store->setValue(true, Key::defaultSignatureVisible);
    store->setValue(std::vector<std::string>{"Approved"}, Key::reasonPresets);
    store->setValue(std::string("tsa.one"), Key::timestampAuthority);
    store->setValue(std::string("ab12"), Key::signatureImageDigest);
    EXPECT_TRUE(store->hasStoredPreferences());
    // Taken after the setup writes, so that the check below measures the reset alone.
    const auto before = *store->changeCount;

    store->resetPreferences();
    // The other program's key and the version stay. Losing the version would make the next start
    // migrate again.
    EXPECT_EQ(file(), json::parse(R"({"another.program": 1, "teskapp.settings.schema-version": 2})"));
    EXPECT_EQ(store->storedLanguage.get(), TeskLanguage::system());
    // Several keys and the language go at once, yet observers are told a single time.
    EXPECT_EQ(*store->changeCount, before + 1);
    EXPECT_FALSE(store->hasStoredPreferences());

    // A fixed language alone is a stored preference.
    store->setLanguage(TeskLanguage::fixed("en"));
    EXPECT_TRUE(store->hasStoredPreferences());
}

TEST_F(TeskSettingsTest, TheLanguageChoiceAppliesAtTheNextStart) {
    ::setenv("LANGUAGE", "de_DE:cs_CZ", 1);
    // German comes first in LANGUAGE but is not among the localizations offered, so the next
    // entry, cs_CZ, decides and gives "cs".
    auto store = settings();
    EXPECT_EQ(store->storedLanguage.get(), TeskLanguage::system());
    EXPECT_EQ(store->effectiveLocalization(), "cs");
    EXPECT_FALSE(store->languageNeedsRelaunch());

    store->setLanguage(TeskLanguage::fixed("en"));
    EXPECT_EQ(file()["AppleLanguages"], json::array({"en"}));
    // The effective localization follows the choice at once, while the running interface is still
    // the Czech one it started with. That difference is what asks for a relaunch.
    EXPECT_EQ(store->effectiveLocalization(), "en");
    EXPECT_TRUE(store->languageNeedsRelaunch());

    // The next start reads the choice.
    auto next = settings();
    EXPECT_EQ(next->storedLanguage.get(), TeskLanguage::fixed("en"));
    // This store began with the English choice already in force, so choice and running language
    // agree.
    EXPECT_FALSE(next->languageNeedsRelaunch());
    ::unsetenv("LANGUAGE");

    EXPECT_EQ(TeskSettings::availableLocalizations({"cs", "Base", "en"}), (std::vector<std::string>{"cs", "en"}));
    // French is not offered, and "cs-CZ" matches "cs" by its language without the region.
    EXPECT_EQ(TeskSettings::preferredLocalization({"cs", "en"}, {"fr", "cs-CZ"}), "cs");
    // Without a match English is taken, although Czech stands first in the list; with no
    // localizations at all there is no answer.
    EXPECT_EQ(TeskSettings::preferredLocalization({"cs", "en"}, {"fr"}), "en");
    EXPECT_EQ(TeskSettings::preferredLocalization({}, {"cs"}), std::nullopt);
    EXPECT_NE(std::find(TeskSettings::bundleLocalizations().begin(), TeskSettings::bundleLocalizations().end(), "cs"),
              TeskSettings::bundleLocalizations().end());
}

TEST_F(TeskSettingsTest, ASettingsFolderThatCannotBeWrittenStopsNothing) {
    // A file stands where the folder should be: every write fails, quietly.
    fs::create_directories(folder_.parent_path());
    std::ofstream(folder_) << "not a folder";
    // The migration's write already fails here, and the store must open all the same.
    const auto store = settings();
    EXPECT_FALSE(store->hasStoredPreferences());
    EXPECT_FALSE(store->setValue(true, Key::defaultSignatureVisible)) << "the failed write is told";
    store->setLanguage(TeskLanguage::fixed("cs"));
    store->resetPreferences();
    // The value, the language and the reset each count once, although none of them reached the
    // disk.
    EXPECT_EQ(*store->changeCount, 3);
    // A failed write is not kept in memory either: the read gives the default, not the value just
    // refused.
    EXPECT_FALSE(store->defaultSignatureVisible());
    EXPECT_EQ(store->reasonPresets().presets, TeskSettings::shippedReasonPresets());
    // The obstacle must survive; a store that deleted it to make room would destroy someone's
    // file.
    EXPECT_TRUE(fs::is_regular_file(folder_));
}

TEST_F(TeskSettingsTest, ADeeplyNestedValueCostsOnlyItsOwnKey) {
    for (const std::size_t depth : {3000, 100000}) {
        SCOPED_TRACE(depth);
        // The "unknown" value is that many opening brackets followed by as many closing ones, put
        // together as text. The known keys stand on both sides of it in the file, so reading has
        // to go on past the nested value.
        plant(R"({"AppleLanguages": ["cs"], "teskapp.settings.reason-presets": ["Approved"],
                  "teskapp.settings.schema-version": 1, "unknown": )" +
              std::string(depth, '[') + std::string(depth, ']') + "}");
        const auto store = settings(); // migrates, so writes the file
        EXPECT_EQ(store->storedLanguage.get(), TeskLanguage::fixed("cs"));
        EXPECT_EQ(store->reasonPresets().presets, std::vector<std::string>{"Approved"});
        // The nested value alone takes at least 6000 characters, so a size under 200 shows that it
        // was dropped and not written back.
        EXPECT_LT(fs::file_size(folder_ / "teskapp.Tesk.json"), 200u);
        EXPECT_EQ(file(), json::parse(R"({"AppleLanguages": ["cs"], "teskapp.settings.reason-presets": ["Approved"],
                                          "teskapp.settings.schema-version": 2})"));
        EXPECT_EQ(settings()->storedLanguage.get(), TeskLanguage::fixed("cs")) << "the next start reads the same";
    }
}

TEST_F(TeskSettingsTest, TheStoreSweepsTemporaryFilesOfInterruptedWritesWhenItStarts) {
    plant(R"({"teskapp.settings.schema-version": 2})");
    // The name follows the pattern of an unfinished write: a dot, the settings file's name, a
    // random part and ".tmp".
    const fs::path stale = folder_ / ".teskapp.Tesk.json.5f3a0c9e12bd.tmp";
    std::ofstream(stale) << R"({"teskapp.settings.schema)";
    const auto store = settings();
    EXPECT_FALSE(fs::exists(stale));
    // The sweep must leave the real file as it was and must not take over the half-written text.
    EXPECT_EQ(file(), json::parse(R"({"teskapp.settings.schema-version": 2})"));
}

TEST(TeskLanguageStoreTest, OnlyAListWhoseFirstCodeIsNotEmptyIsAChoice) {
    char pattern[] = "/tmp/tesk-language-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const auto defaults = std::make_shared<PlatformUserDefaults>(pattern, "teskapp.Tesk");
    const TeskLanguageStore store(defaults, "teskapp.Tesk");
    // The first code decides, so "cs" wins over the "en" after it. An empty first code is not
    // skipped in favour of the next, and a single element that is not text voids the list even
    // when its first code is good.
    const struct {
        const char* name;
        std::optional<json> stored;
        TeskLanguage expected;
    } cases[] = {
        {"missing", std::nullopt, TeskLanguage::system()},
        {"empty list", json::array(), TeskLanguage::system()},
        {"empty first", json::array({"", "cs"}), TeskLanguage::system()},
        {"a text", json("cs"), TeskLanguage::system()},
        {"a number in the list", json::array({"cs", 1}), TeskLanguage::system()},
        {"several", json::array({"cs", "en"}), TeskLanguage::fixed("cs")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case overwrites the one before; no value removes the key.
        defaults->setValue(TeskLanguageStore::languagesKey, testCase.stored);
        EXPECT_EQ(store.storedLanguage(), testCase.expected);
    }
    EXPECT_TRUE(store.write(TeskLanguage::fixed("en")));
    EXPECT_EQ(store.storedLanguage(), TeskLanguage::fixed("en"));
    EXPECT_TRUE(store.write(TeskLanguage::system()));
    EXPECT_EQ(store.storedLanguage(), TeskLanguage::system());
    // Following the system is stored as the absence of the key, not as an empty list.
    EXPECT_EQ(defaults->value(TeskLanguageStore::languagesKey), std::nullopt);
    fs::remove_all(pattern);
}

TEST(TeskLanguageStoreTest, TheSystemLanguagesComeFromTheEnvironment) {
    // LANGUAGE comes first and is the one that gives several languages; then LC_ALL, LC_MESSAGES
    // and LANG, where the first one set decides alone. An empty LANGUAGE counts as unset.
    // "sk_SK.UTF-8@euro" loses its encoding and modifier and becomes "sk-SK", while the C locale
    // names no language.
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> expected;
    } cases[] = {
        {"LANGUAGE list", {{"LANGUAGE", "cs_CZ:en"}, {"LANG", "de_DE.UTF-8"}}, {"cs-CZ", "en"}},
        {"LC_ALL first", {{"LC_ALL", "sk_SK.UTF-8@euro"}, {"LC_MESSAGES", "cs_CZ"}, {"LANG", "en"}}, {"sk-SK"}},
        {"LC_MESSAGES", {{"LANGUAGE", ""}, {"LC_MESSAGES", "cs_CZ.UTF-8"}, {"LANG", "en_US"}}, {"cs-CZ"}},
        {"LANG", {{"LANG", "en_GB.UTF-8"}}, {"en-GB"}},
        {"C", {{"LANG", "C.UTF-8"}}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Stands in for getenv, with a null pointer for a variable that is not set. The returned
        // text belongs to the case's map, which outlives the call.
        EXPECT_EQ(TeskLanguageStore::systemLanguages([&](const char* name) -> const char* {
                      const auto found = testCase.environment.find(name);
                      return found == testCase.environment.end() ? nullptr : found->second.c_str();
                  }),
                  testCase.expected);
    }
}

TEST(TeskLanguageStoreTest, LanguagesAreNamedInThemselves) {
    EXPECT_EQ(TeskLanguageStore::languageDisplayName("cs"), "Čeština");
    EXPECT_EQ(TeskLanguageStore::languageDisplayName("en"), "English");
    // A region is added in parentheses, in the same language; a code that names no known language
    // comes back as it was given.
    EXPECT_EQ(TeskLanguageStore::languageDisplayName("de-AT"), "Deutsch (Österreich)");
    EXPECT_EQ(TeskLanguageStore::languageDisplayName("qq"), "qq");
    EXPECT_EQ(TeskLanguageStore::languageDisplayName("not a code"), "not a code");
}

TEST(TeskLanguageStoreTest, ARelaunchEndsThisInstanceOnlyWhenTheNextOneStarted) {
    // QCoreApplication keeps referring to argc and argv, so they are declared before it and live
    // longer.
    int argc = 1;
    char name[] = "tesk_app_model_tests";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    char pattern[] = "/tmp/tesk-relaunch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path marker = fs::path(pattern) / "started";

    int terminated = 0;
    // The program cannot be started, so the callback must not run: ending this instance would
    // leave the person with none.
    EXPECT_FALSE(TeskLanguageStore::relaunchApplication("/nonexistent/tesk", {}, [&] { ++terminated; }));
    EXPECT_EQ(terminated, 0);

    // After the script, sh takes "sh" as its $0, the argument as $1 and the marker's path as $2.
    // The new process thus writes down the argument it received.
    EXPECT_TRUE(TeskLanguageStore::relaunchApplication(
        "/bin/sh", {"-c", "echo \"$1\" > \"$2\"", "sh", "--same-argument", QString::fromStdString(marker.string())},
        [&] { ++terminated; }));
    EXPECT_EQ(terminated, 1);
    // The call returns without waiting for the new process to finish, so the marker is awaited for
    // up to 100 × 50 ms, five seconds.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "--same-argument");
    fs::remove_all(pattern);
}

} // namespace
} // namespace tesk::app
