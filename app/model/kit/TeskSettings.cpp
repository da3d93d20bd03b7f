/*
 * Keeps the preferences as JSON values in the user defaults and tells observers of changes through
 * one change group. Getters read the defaults each time and check the type, while the language is
 * also held in an observable property that has to be set along with the stored value. Writes of
 * single preferences end in recordWrite, which counts the change and notes whether it was saved.
 * The language in use is settled once at construction and later compared with the one the current
 * choice would give. Shipped reasons travel as English text in the file and as interface text
 * everywhere else.
 */
#include "app/model/kit/TeskSettings.hpp"

#include "app/model/kit/UiText.hpp"
#include "platform/TeskResources.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>

namespace tesk::app {
namespace {

// Makes codes comparable: "cs_CZ" and "cs-cz" both become "cs-cz". Only ASCII letters are changed,
// so the process locale has no influence.
std::string lowerCode(std::string code) {
    for (char& c : code) {
        if (c == '_') {
            c = '-';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return code;
}

// "pt_BR" gives "pt"; a code without a separator is its own language.
std::string languageOf(const std::string& code) { return lowerCode(code.substr(0, code.find_first_of("-_"))); }

// Each its own key in the catalogues; stored by this English text.
constexpr std::array shippedReasons{uiTextLiteral("I approve this document"), uiTextLiteral("I have reviewed this document"),
                                    uiTextLiteral("I am the author of this document")};

// The shipped reasons are taken as they are, without the validation stored ones go through.
SigningReasonPresetList shippedList() {
    SigningReasonPresetList list;
    list.presets = TeskSettings::shippedReasonPresets();
    return list;
}

nlohmann::json toJson(const TeskSettings::Value& value) {
    return std::visit([](const auto& v) { return nlohmann::json(v); }, value);
}

} // namespace

std::string_view TeskSettings::keyString(Key key) {
    switch (key) {
    case Key::schemaVersion:
        return "teskapp.settings.schema-version";
    case Key::defaultSignatureVisible:
        return "teskapp.settings.default-signature-visible";
    case Key::reasonPresets:
        return "teskapp.settings.reason-presets";
    case Key::timestampAuthority:
        return "teskapp.settings.timestamp-authority";
    case Key::signatureImageDigest:
        break;
    }
    // Placed after the switch so that every path returns a value; signatureImageDigest arrives
    // here through its break.
    return "teskapp.settings.signature-image-digest";
}

std::vector<std::string> TeskSettings::bundleLocalizations() {
    // English needs no catalogue, so it is listed before any folder is read. If the resources or
    // the locale folder are missing, the error code overload yields an empty iteration and "en" is
    // the whole list.
    std::vector<std::string> localizations{"en"};
    if (const auto resources = teskResourceDirectory()) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(*resources / "locale", error)) {
            if (std::filesystem::is_regular_file(entry.path() / "LC_MESSAGES" / "tesk.mo", error)) {
                localizations.push_back(entry.path().filename().string());
            }
        }
    }
    return localizations;
}

// Members are initialised in declaration order, so storedLanguage is read from the languageStore
// parameter before that parameter is moved into languageStore_. Moving the storedLanguage member
// below languageStore_ in the class would make it read a moved-from store.
TeskSettings::TeskSettings(std::shared_ptr<PlatformUserDefaults> defaults, TeskLanguageStore languageStore,
                           std::vector<std::string> localizations, std::optional<std::string> runningLocalization)
    : storedLanguage(group, languageStore.storedLanguage()),
      defaults_(std::move(defaults)),
      languageStore_(std::move(languageStore)),
      localizations_(std::move(localizations)) {
    // Needs storedLanguage, languageStore_ and localizations_, so it runs in the body after all of
    // them are set.
    runningLocalization_ = runningLocalization ? std::move(runningLocalization) : effectiveLocalization();
    defaults_->removeStaleTemporaryFiles();
    migrateSchema();
}

namespace {
// Read once, when shared() builds its store; setting it after that changes nothing.
std::atomic<bool> withoutStoredPreferences{false};
} // namespace

void TeskSettings::startWithoutStoredPreferences() { withoutStoredPreferences = true; }

TeskSettings& TeskSettings::shared() {
    static TeskSettings settings = [] {
        // Without a home folder nothing can be kept; the store then reads and writes nowhere. Nor
        // where its folder did not answer: no one, root included, makes a folder in /dev/null.
        const auto folder = withoutStoredPreferences ? std::filesystem::path("/dev/null/Tesk")
                                                     : PlatformUserDefaults::standardFolder().value_or("/nonexistent/Tesk");
        auto defaults = std::make_shared<PlatformUserDefaults>(folder, applicationDomain);
        // The class cannot be copied; returning a temporary builds it directly in the static.
        return TeskSettings(defaults, TeskLanguageStore(defaults, applicationDomain));
    }();
    return settings;
}

void TeskSettings::migrateSchema() {
    const auto stored = defaults_->value(keyString(Key::schemaVersion));
    // A missing or non-integer version counts as 0 and is migrated. Version 2 or higher is left
    // alone, so running this again does nothing.
    const std::int64_t version = stored && stored->is_number_integer() ? stored->get<std::int64_t>() : 0;
    if (version < currentSchemaVersion) {
        defaults_->removeValue(followsSystemLanguageKey);
        defaults_->setValue(keyString(Key::schemaVersion), nlohmann::json(currentSchemaVersion));
    }
}

bool TeskSettings::setValue(std::optional<Value> value, Key key) {
    // An absent value goes to the defaults as an absent JSON value, which deletes the key.
    const bool written = defaults_->setValue(keyString(key), value ? std::optional<nlohmann::json>(toJson(*value)) : std::nullopt);
    recordWrite(key, written);
    return written;
}

// Both properties change in one batch. The count rises on a failed write too, and any write that
// succeeds clears unsavedKey, whichever key it was for.
void TeskSettings::recordWrite(Key key, bool written) {
    group.batch([&] {
        increaseChangeCount();
        unsavedKey.set(written ? std::nullopt : std::optional(key));
    });
}

SigningReasonPresetList TeskSettings::reasonPresets() const {
    const auto stored = defaults_->value(keyString(Key::reasonPresets));
    if (!stored || !stored->is_array()) {
        return shippedList();
    }
    std::vector<std::string> texts;
    // A single element that is not a text discards the stored list as a whole and brings back the
    // shipped reasons; nothing is salvaged from it.
    for (const auto& element : *stored) {
        if (!element.is_string()) {
            return shippedList();
        }
        texts.push_back(reasonPresetAsShown(element.get_ref<const std::string&>()));
    }
    return SigningReasonPresetList(texts);
}

bool TeskSettings::setReasonPresets(const SigningReasonPresetList& list) {
    std::vector<std::string> texts;
    for (const auto& reason : list.presets) {
        const auto shipped = shippedReasonIndex(reason);
        // The English text is the stable form: a reason shown in Czech is stored in English and
        // translated again on reading. The person's own reasons are stored unchanged.
        texts.push_back(shipped ? shippedReasons[*shipped].english() : reason);
    }
    return setValue(texts, Key::reasonPresets);
}

std::string TeskSettings::reasonPresetAsShown(std::string_view text) const {
    std::optional<std::size_t> shipped;
    try {
        // Compared as the list holds it: trimmed and composed.
        shipped = shippedReasonIndex(SigningReasonPreset(text).value());
    } catch (const SigningReasonPresetRefusalError&) {
        // Not a reason at all: the list refuses it as it is.
    }
    // The index found in shippedReasons is used in shippedReasonPresets, so both must keep the
    // same order. Text that is no shipped reason comes back exactly as given, without trimming.
    return shipped ? shippedReasonPresets()[*shipped] : std::string(text);
}

// Tries English first and then every localization for one reason before going on to the next. The
// match is exact, so the caller trims and composes typed text beforehand.
std::optional<std::size_t> TeskSettings::shippedReasonIndex(std::string_view text) const {
    for (std::size_t i = 0; i < shippedReasons.size(); ++i) {
        const std::string_view english = shippedReasons[i].english();
        if (text == english) {
            return i;
        }
        for (const auto& localization : localizations_) {
            if (teskCatalogueText(localization, english) == text) {
                return i;
            }
        }
    }
    return std::nullopt;
}

bool TeskSettings::removeReasonPresets() {
    const bool written = defaults_->removeValue(keyString(Key::reasonPresets));
    recordWrite(Key::reasonPresets, written);
    return written;
}

bool TeskSettings::defaultSignatureVisible() const {
    const auto stored = defaults_->value(keyString(Key::defaultSignatureVisible));
    // An absent value or one that is not a boolean reads as false.
    return stored && stored->is_boolean() && stored->get<bool>();
}

std::optional<std::string> TeskSettings::stringValue(Key key) const {
    const auto stored = defaults_->value(keyString(key));
    if (!stored || !stored->is_string()) {
        return std::nullopt;
    }
    return stored->get<std::string>();
}

std::optional<std::string> TeskSettings::timestampAuthority() const { return stringValue(Key::timestampAuthority); }

std::optional<std::string> TeskSettings::signatureImageDigest() const { return stringValue(Key::signatureImageDigest); }

void TeskSettings::setLanguage(const TeskLanguage& language) {
    languageStore_.write(language);
    // The property is set by hand because it holds a copy of the choice that a write to the store
    // does not update.
    group.batch([&] {
        storedLanguage.set(language);
        increaseChangeCount();
    });
}

// A fixed language is a list of one preference, so a fixed code that no localization matches falls
// back to English in the same way as an unmatched system language.
std::optional<std::string> TeskSettings::effectiveLocalization() const {
    const std::vector<std::string> preferences =
        storedLanguage->isSystem() ? languageStore_.systemLanguages() : std::vector<std::string>{*storedLanguage->code()};
    return preferredLocalization(localizations_, preferences);
}

bool TeskSettings::languageNeedsRelaunch() const {
    const auto effective = effectiveLocalization();
    // With either side absent there is nothing to compare, and no relaunch is asked for. Going
    // back to the running language turns this false again.
    return effective && runningLocalization_ && *effective != *runningLocalization_;
}

bool TeskSettings::hasStoredPreferences() const {
    if (!storedLanguage->isSystem()) {
        return true;
    }
    // Skips schemaVersion, which must stay first in allKeys. Migration writes that key at
    // construction, so counting it would report stored preferences for a user who never set one.
    return std::any_of(allKeys.begin() + 1, allKeys.end(),
                       [&](Key key) { return defaults_->value(keyString(key)).has_value(); });
}

void TeskSettings::resetPreferences() {
    for (auto key = allKeys.begin() + 1; key != allKeys.end(); ++key) {
        defaults_->removeValue(keyString(*key));
    }
    languageStore_.defaults()->removeValue(TeskLanguageStore::languagesKey);
    // Written again so that the next start finds the current version and does not migrate.
    defaults_->setValue(keyString(Key::schemaVersion), nlohmann::json(currentSchemaVersion));
    group.batch([&] {
        storedLanguage.set(TeskLanguage::system());
        // The whole reset counts as one change, however many keys it removed.
        increaseChangeCount();
    });
}

std::vector<std::string> TeskSettings::availableLocalizations(std::vector<std::string> localizations) {
    std::erase(localizations, "Base");
    // Directory iteration has no defined order, so sorting gives the picker a steady one.
    std::sort(localizations.begin(), localizations.end());
    return localizations;
}

std::vector<std::string> TeskSettings::shippedReasonPresets() {
    std::vector<std::string> texts;
    for (const UiTextLiteral reason : shippedReasons) {
        texts.push_back(uiText(reason));
    }
    return texts;
}

std::optional<std::string> TeskSettings::preferredLocalization(const std::vector<std::string>& localizations,
                                                               const std::vector<std::string>& preferences) {
    if (localizations.empty()) {
        return std::nullopt;
    }
    // The order of preferences outweighs the quality of a match. With localizations "en" and "cs"
    // and preferences "cs-CZ" then "en", "cs" wins by language before the exact "en" is tried.
    for (const auto& preference : preferences) {
        for (const auto& localization : localizations) {
            if (lowerCode(localization) == lowerCode(preference)) {
                return localization;
            }
        }
        for (const auto& localization : localizations) {
            // "Base" is no language, so it can be chosen here only by its full name.
            if (localization != "Base" && languageOf(localization) == languageOf(preference)) {
                return localization;
            }
        }
    }
    const auto english = std::find(localizations.begin(), localizations.end(), "en");
    return english != localizations.end() ? *english : localizations.front();
}

} // namespace tesk::app
