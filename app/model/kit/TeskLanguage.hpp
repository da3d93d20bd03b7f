#pragma once

// The interface language: a localization the user fixed, or the system's. The choice is a
// preferences key, "AppleLanguages" (a list of codes, only the first read), in the application's
// settings domain; the program reads it at start-up before any text is loaded, so a change
// applies at the next start, and `relaunchApplication` starts that next instance at once. The
// system's languages are those of the environment: LANGUAGE, else LC_ALL, LC_MESSAGES, LANG.

#include "platform/defaults/PlatformUserDefaults.hpp"

#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

class TeskLanguage {
public:
    static TeskLanguage system() { return TeskLanguage(std::nullopt); }
    static TeskLanguage fixed(std::string code) { return TeskLanguage(std::move(code)); }

    bool isSystem() const noexcept { return !code_; }
    // The localization code of a fixed language.
    const std::optional<std::string>& code() const noexcept { return code_; }

    friend bool operator==(const TeskLanguage&, const TeskLanguage&) = default;

private:
    explicit TeskLanguage(std::optional<std::string> code) : code_(std::move(code)) {}
    std::optional<std::string> code_;
};

class TeskLanguageStore {
public:
    static constexpr const char* languagesKey = "AppleLanguages";

    // `domain` names the application's settings domain, normally `defaults`' own.
    TeskLanguageStore(std::shared_ptr<PlatformUserDefaults> defaults, std::string domain);

    const std::shared_ptr<PlatformUserDefaults>& defaults() const noexcept { return defaults_; }
    const std::string& domain() const noexcept { return domain_; }

    // What the application's domain stores; anything but a list of texts whose first is not
    // empty is `system`.
    TeskLanguage storedLanguage() const;
    // Stores [code], or removes the key for `system`. Returns false when the file was not written.
    bool write(const TeskLanguage& language) const;

    // The environment's languages in order of preference, as codes ("cs-CZ", "en").
    std::vector<std::string> systemLanguages() const;
    static std::vector<std::string> systemLanguages(const std::function<const char*(const char*)>& environment);

    // The name of a localization in its own language, its first character upper-cased; the code
    // itself when there is no name for it.
    static std::string languageDisplayName(const std::string& code);

    // Starts `program` again with `arguments`, detached; when it has started, calls `terminate`
    // (the normal end of this instance). A start that fails leaves this instance running and
    // returns false.
    static bool relaunchApplication(const QString& program, const QStringList& arguments,
                                    const std::function<void()>& terminate);
    // This program with its own options and `document` (none: no document), ending through
    // QCoreApplication::quit.
    static bool relaunchApplication(const std::optional<std::filesystem::path>& document);
    // `arguments` (without the program) less the files they name, then `document`.
    static QStringList relaunchArguments(const QStringList& arguments, const std::optional<std::filesystem::path>& document);

private:
    std::shared_ptr<PlatformUserDefaults> defaults_;
    std::string domain_;
};

} // namespace tesk::app
