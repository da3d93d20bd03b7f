#pragma once

// The application's preferences: five values under "teskapp.settings." in the settings domain
// (schema version 2), the interface language, and a change counter every write through this store
// increases (it is never stored; the signing flow compares it to notice a change). The values are
// read from the settings file at every access; one of the wrong type reads as its default. A file
// that cannot be written leaves the value as it was; `setValue` tells. Main thread only.

#include "app/model/kit/Observable.hpp"
#include "app/model/kit/TeskLanguage.hpp"
#include "signing/plan/SigningReasonPreset.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesk::app {

class TeskSettings {
public:
    // In the order reset and the stored-preferences test go through them.
    enum class Key { schemaVersion, defaultSignatureVisible, reasonPresets, timestampAuthority, signatureImageDigest };
    static constexpr std::array<Key, 5> allKeys{Key::schemaVersion, Key::defaultSignatureVisible, Key::reasonPresets,
                                                Key::timestampAuthority, Key::signatureImageDigest};
    static std::string_view keyString(Key key);

    static constexpr std::int64_t currentSchemaVersion = 2;
    static constexpr const char* followsSystemLanguageKey = "teskapp.settings.follows-system-language";
    static constexpr const char* applicationDomain = "teskapp.Tesk";

    using Value = std::variant<bool, std::int64_t, std::string, std::vector<std::string>>;

    // The localizations the program ships ("en" and every catalogue), in no particular order.
    static std::vector<std::string> bundleLocalizations();

    // `runningLocalization`: the interface language in use; absent means the one this store
    // would choose now (the program applies exactly that at start-up). Migrates the schema.
    TeskSettings(std::shared_ptr<PlatformUserDefaults> defaults, TeskLanguageStore languageStore,
                 std::vector<std::string> localizations = bundleLocalizations(),
                 std::optional<std::string> runningLocalization = std::nullopt);
    TeskSettings(const TeskSettings&) = delete;
    TeskSettings& operator=(const TeskSettings&) = delete;

    // The process's store over the settings file of the user ($XDG_CONFIG_HOME/Tesk), made on
    // first use.
    static TeskSettings& shared();
    // Before the first shared(): the store then reads and writes nowhere, as without a home (its
    // folder did not answer as the program started).
    static void startWithoutStoredPreferences();

    ChangeGroup group;
    Property<std::int64_t> changeCount{group, 0};
    // The setting whose last change could not be written to the settings file; none once a later
    // write works again.
    Property<std::optional<Key>> unsavedKey{group, std::nullopt};
    Property<TeskLanguage> storedLanguage;

    const PlatformUserDefaults& defaults() const noexcept { return *defaults_; }
    // The same store for the diagnostics record, which writes beside the preferences.
    const std::shared_ptr<PlatformUserDefaults>& sharedDefaults() const noexcept { return defaults_; }
    const TeskLanguageStore& languageStore() const noexcept { return languageStore_; }
    // The interface language this process shows.
    const std::optional<std::string>& runningLocalization() const noexcept { return runningLocalization_; }

    void migrateSchema();

    // Stores the value (or deletes the key), then increases `changeCount` by one, also when the
    // file could not be written (observers read the value as it stands). False in that case.
    bool setValue(std::optional<Value> value, Key key);

    // A stored reason that is one of the shipped ones in any language Tesk ships (as a list
    // stored in another interface language holds it) reads as that shipped reason in the
    // interface language; the person's own reasons read as they were typed.
    SigningReasonPresetList reasonPresets() const;
    // Stores the reasons in list order, each shipped one by its English text, so that it reads as
    // shipped in any language. False when the file could not be written.
    bool setReasonPresets(const SigningReasonPresetList& list);
    // `text` as the list would hold it: a shipped reason typed in any language Tesk ships is that
    // reason in the interface language; anything else stays as it is.
    std::string reasonPresetAsShown(std::string_view text) const;
    // False when the file could not be written.
    bool removeReasonPresets();
    bool defaultSignatureVisible() const;
    std::optional<std::string> timestampAuthority() const;
    std::optional<std::string> signatureImageDigest() const;

    void setLanguage(const TeskLanguage& language);
    std::optional<std::string> effectiveLocalization() const;
    bool languageNeedsRelaunch() const;
    bool hasStoredPreferences() const;
    void resetPreferences();

    // The localizations for the language picker: without "Base", sorted by code.
    static std::vector<std::string> availableLocalizations(std::vector<std::string> localizations = bundleLocalizations());
    static std::vector<std::string> shippedReasonPresets();

    // The first of `localizations` that `preferences` ask for, by full code, then by language;
    // "en" (else the first) when none is asked for; absent when there are none.
    static std::optional<std::string> preferredLocalization(const std::vector<std::string>& localizations,
                                                            const std::vector<std::string>& preferences);

private:
    std::optional<std::string> stringValue(Key key) const;
    // Which shipped reason `text` is, in English or the language of any catalogue Tesk ships.
    std::optional<std::size_t> shippedReasonIndex(std::string_view text) const;
    void increaseChangeCount() { changeCount.set(*changeCount + 1); }
    // Counts the change and records whether `key` was written.
    void recordWrite(Key key, bool written);

    std::shared_ptr<PlatformUserDefaults> defaults_;
    TeskLanguageStore languageStore_;
    std::vector<std::string> localizations_;
    std::optional<std::string> runningLocalization_;
};

} // namespace tesk::app
