/*
 * Reads and writes the language choice in the settings store, turns locale variables into language
 * codes, names a language through ICU, and starts the program again. A stored value that does not
 * have the expected form reads as the system choice, and the codes from the environment then say
 * which languages are wanted. A new choice has to be written before the relaunch, because the new
 * instance learns of it only from the settings. The store object keeps no language of its own, so
 * each read goes back to the defaults.
 */
#include "app/model/kit/TeskLanguage.hpp"

#include "app/model/kit/ProgramStart.hpp"

#include <QCoreApplication>

#include <unicode/brkiter.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace tesk::app {
namespace {

// "cs_CZ.UTF-8@euro" is "cs-CZ"; "C" and "POSIX" name no language.
std::optional<std::string> languageCode(std::string_view locale) {
    // With neither mark present, end is npos and substr keeps the whole text.
    const std::size_t end = locale.find_first_of(".@");
    std::string code(locale.substr(0, end));
    for (char& c : code) {
        if (c == '_') {
            c = '-';
        }
    }
    if (code.empty() || code == "C" || code == "POSIX") {
        return std::nullopt;
    }
    return code;
}

// Upper-cases the first user-perceived character rather than the first UTF-16 unit, so a letter
// followed by combining marks is treated as one. The locale takes part because case rules differ:
// Turkish "i" becomes "İ". "čeština" becomes "Čeština".
std::string upperCaseFirstCharacter(const icu::UnicodeString& name, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(locale, status));
    // The fallback when no break iterator can be made: one whole code point, so a surrogate pair
    // is never split. An empty name gives 0.
    std::int32_t firstEnd = name.length() > 0 ? name.moveIndex32(0, 1) : 0;
    if (U_SUCCESS(status) && clusters) {
        clusters->setText(name);
        clusters->first();
        if (const std::int32_t next = clusters->next(); next != icu::BreakIterator::DONE) {
            firstEnd = next;
        }
    }
    icu::UnicodeString first = name.tempSubString(0, firstEnd);
    first.toUpper(locale);
    std::string out;
    first.append(name.tempSubString(firstEnd)).toUTF8String(out);
    return out;
}

} // namespace

TeskLanguageStore::TeskLanguageStore(std::shared_ptr<PlatformUserDefaults> defaults, std::string domain)
    : defaults_(std::move(defaults)), domain_(std::move(domain)) {}

TeskLanguage TeskLanguageStore::storedLanguage() const {
    const auto stored = defaults_->persistentDomain(domain_);
    if (!stored) {
        return TeskLanguage::system();
    }
    const auto found = stored->find(languagesKey);
    if (found == stored->end() || !found->is_array() || found->empty()) {
        return TeskLanguage::system();
    }
    // One element that is not a text rejects the whole list, even when the first is usable: ["cs",
    // 5] reads as the system choice.
    for (const auto& element : *found) {
        if (!element.is_string()) {
            return TeskLanguage::system();
        }
    }
    const auto& first = found->front().get_ref<const std::string&>();
    return first.empty() ? TeskLanguage::system() : TeskLanguage::fixed(first);
}

bool TeskLanguageStore::write(const TeskLanguage& language) const {
    // The key is removed rather than set to an empty list, so a system choice leaves nothing
    // stored under it.
    if (language.isSystem()) {
        return defaults_->removeValue(languagesKey);
    }
    return defaults_->setValue(languagesKey, nlohmann::json::array({*language.code()}));
}

std::vector<std::string> TeskLanguageStore::systemLanguages() const {
    return systemLanguages([](const char* name) { return std::getenv(name); });
}

std::vector<std::string> TeskLanguageStore::systemLanguages(const std::function<const char*(const char*)>& environment) {
    std::vector<std::string> languages;
    // "cs_CZ:C:en" gives "cs-CZ" and "en". Empty entries and "C" are dropped, and a list with
    // nothing left falls through to the locale variables below.
    if (const char* list = environment("LANGUAGE"); list != nullptr && *list != '\0') {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (auto code = languageCode(rest.substr(0, colon))) {
                languages.push_back(std::move(*code));
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        if (!languages.empty()) {
            return languages;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = environment(name); value != nullptr && *value != '\0') {
            if (auto code = languageCode(value)) {
                languages.push_back(std::move(*code));
            }
            // The first variable that is set and not empty decides, even when it names no
            // language. With LC_ALL=C and LANG=cs_CZ.UTF-8 the result is empty, and LANG is not
            // looked at.
            break;
        }
    }
    return languages;
}

std::string TeskLanguageStore::languageDisplayName(const std::string& code) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(code, status);
    // A tag with no language part has no name to look up, so the code is shown as it was given.
    if (U_FAILURE(status) || locale.isBogus() || std::string_view(locale.getLanguage()).empty()) {
        return code;
    }
    // Without substitution a name ICU does not have comes back empty, not as the code.
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE};
    const std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(locale, contexts, 1));
    if (!names) {
        return code;
    }
    icu::UnicodeString name;
    names->localeDisplayName(locale, name);
    if (name.isBogus() || name.isEmpty()) {
        // The full locale has no name, so the language alone is tried. remove() also turns a bogus
        // string back into an empty usable one.
        name.remove();
        names->languageDisplayName(locale.getLanguage(), name);
        if (name.isBogus() || name.isEmpty()) {
            return code;
        }
    }
    return upperCaseFirstCharacter(name, locale);
}

bool TeskLanguageStore::relaunchApplication(const QString& program, const QStringList& arguments,
                                            const std::function<void()>& terminate) {
    // Every write of the settings is on disk already: the new instance reads the choice.
    if (!startDetachedProgram(program, arguments)) {
        return false;
    }
    // Reached only once the new process has started, so a failed start never ends this instance.
    terminate();
    return true;
}

QStringList TeskLanguageStore::relaunchArguments(const QStringList& arguments, const std::optional<std::filesystem::path>& document) {
    // The program takes every argument that is not an option as a file to open.
    QStringList kept;
    // Options keep their order and the document comes last. ["--x", "old.pdf"] with document
    // /d/new.pdf gives ["--x", "/d/new.pdf"].
    for (const QString& argument : arguments) {
        if (argument.startsWith('-')) {
            kept.push_back(argument);
        }
    }
    if (document) {
        // Absolute, so that no file name is taken for an option.
        std::error_code error;
        const auto absolute = std::filesystem::absolute(*document, error);
        // If the path cannot be made absolute, the document is passed as it was given rather than
        // dropped.
        kept.push_back(QString::fromStdString((error ? *document : absolute).string()));
    }
    return kept;
}

bool TeskLanguageStore::relaunchApplication(const std::optional<std::filesystem::path>& document) {
    // mid(1) drops the program name, which arguments() holds first.
    return relaunchApplication(QCoreApplication::applicationFilePath(),
                               relaunchArguments(QCoreApplication::arguments().mid(1), document), [] { QCoreApplication::quit(); });
}

} // namespace tesk::app
