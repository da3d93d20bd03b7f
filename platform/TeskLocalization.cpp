/*
 * Turns English texts into the user's language by looking them up in tesk.mo catalogues and then
 * filling in their arguments. The localizing functions build a key, ask the one shared
 * CatalogueStore, and use the English text when it finds nothing; teskFormatLocalized then
 * replaces the specifiers. The store works out the preferred languages afresh for a lookup, from
 * the override or else the environment, and loads a language's catalogue when it is first asked
 * for. One mutex guards the override and the loaded catalogues, so methods ending in Locked expect
 * their caller to hold it.
 */
#include "platform/TeskLocalization.hpp"

#include "platform/Checked.hpp"
#include "platform/TeskResources.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tesk {

namespace {

using Catalogue = std::unordered_map<std::string, std::string>;

// Does no bounds check: the caller must know that four bytes exist at `at`. Assembling the word
// byte by byte works for unaligned offsets and on hosts of either byte order.
std::uint32_t readWord(const std::string& data, std::size_t at, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    if (bigEndian) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Reads a GNU .mo catalogue. A damaged catalogue counts as no translation at all.
std::optional<Catalogue> readMoFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    constexpr std::size_t maximumCatalogueBytes = 16 * 1024 * 1024;
    std::string data;
    // One byte more than the limit is requested, so an oversized file shows up as a full buffer
    // without asking the file system for its size. A shorter file puts the stream in a failed
    // state, which is expected; gcount tells how much arrived.
    data.resize(maximumCatalogueBytes + 1);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    // 28 bytes is the .mo header of seven 32-bit words; below that the reads at offsets 0 to 16
    // could run past the data.
    if (data.size() > maximumCatalogueBytes || data.size() < 28) {
        return std::nullopt;
    }
    bool bigEndian;
    // The magic number is written in the byte order of the machine that made the file, so the
    // order in which it reads correctly is the order for all the other words.
    if (readWord(data, 0, false) == 0x950412deu) {
        bigEndian = false;
    } else if (readWord(data, 0, true) == 0x950412deu) {
        bigEndian = true;
    } else {
        return std::nullopt;
    }
    // Held in 64 bits so that the sums below cannot wrap: count * 8 alone can exceed 32 bits.
    const std::uint64_t count = readWord(data, 8, bigEndian);
    const std::uint64_t originals = readWord(data, 12, bigEndian);
    const std::uint64_t translations = readWord(data, 16, bigEndian);
    // Both tables hold 8 bytes per entry, a length and an offset. With 3 entries and a table at
    // 28, the table ends at 52, and the file must be at least that long. stringAt relies on this
    // check for its own reads.
    if (originals + count * 8 > data.size() || translations + count * 8 > data.size()) {
        return std::nullopt;
    }
    auto stringAt = [&](std::uint64_t table, std::uint64_t index) -> std::optional<std::string> {
        const std::uint64_t length = readWord(data, table + index * 8, bigEndian);
        const std::uint64_t offset = readWord(data, table + index * 8 + 4, bigEndian);
        // The sum is 64-bit too, so a huge offset cannot wrap round to a small one. The length may
        // span embedded zero bytes, which is how plural forms survive the copy.
        if (offset + length > data.size()) {
            return std::nullopt;
        }
        return data.substr(offset, length);
    };
    Catalogue catalogue;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto key = stringAt(originals, i);
        auto value = stringAt(translations, i);
        // One bad entry rejects the whole file, so a partly filled catalogue is not returned.
        if (!key || !value) {
            return std::nullopt;
        }
        if (key->empty()) {
            continue; // the header entry
        }
        // A plural entry's key is "singular\0plural" and its value the forms joined by "\0":
        // it is found by its singular, and the value keeps every form.
        if (auto nul = key->find('\0'); nul != std::string::npos) key->resize(nul);
        // emplace keeps the first entry when two keys become equal, for example after a plural key
        // was cut to its singular.
        catalogue.emplace(std::move(*key), std::move(*value));
    }
    return catalogue;
}

class CatalogueStore {
public:
    // A missing locale folder is reported through teskFatal instead of quietly leaving all texts
    // in English. A missing catalogue for one language is normal and is handled in
    // catalogueLocked.
    CatalogueStore() {
        auto resources = teskResourceDirectory();
        if (!resources || !std::filesystem::is_directory(*resources / "locale")) {
            teskFatal("unable to find bundle named TeskCore_TeskSupport");
        }
        localeDirectory_ = *resources / "locale";
    }

    // Carries the language along with the text because the plural rule must be that of the
    // catalogue that answered, not that of the first preferred language.
    struct Found {
        std::string value; // every form of a plural entry, joined by "\0"
        std::string language;
    };

    // The translation of `key` (its first form) in the first preferred language that has a
    // catalogue.
    std::optional<std::string> lookup(const std::string& key) {
        auto found = lookupForms(key);
        if (!found) {
            return std::nullopt;
        }
        if (auto nul = found->value.find('\0'); nul != std::string::npos) found->value.resize(nul);
        // The value is a member of the optional, not a local variable, so without std::move it
        // would be copied.
        return std::move(found->value);
    }

    // Walks the preferred languages and lets the first one with a catalogue decide. With "de:cs"
    // and only a cs catalogue, cs answers; a key missing there gives nothing, and later languages
    // are not tried, so texts do not mix several translations. The result is a copy, usable after
    // the lock is released.
    std::optional<Found> lookupForms(const std::string& key) {
        std::lock_guard lock(mutex_);
        for (const auto& language : preferredLanguagesLocked()) {
            // The keys are already English, so reaching English ends the search: "en:cs" gives the
            // defaults even when a cs catalogue exists.
            if (language == "en" || language.starts_with("en_") || language == "C" || language == "POSIX") {
                return std::nullopt;
            }
            const Catalogue* catalogue = catalogueLocked(language);
            if (catalogue == nullptr) {
                continue;
            }
            const auto found = catalogue->find(key);
            if (found == catalogue->end()) {
                return std::nullopt;
            }
            return Found{found->second, language};
        }
        return std::nullopt;
    }

    // Goes straight to the named language, with neither the preference list nor the stop at
    // English.
    std::optional<std::string> lookupIn(const std::string& language, const std::string& key) {
        std::lock_guard lock(mutex_);
        const Catalogue* catalogue = catalogueLocked(language);
        if (catalogue == nullptr) {
            return std::nullopt;
        }
        const auto found = catalogue->find(key);
        if (found == catalogue->end()) {
            return std::nullopt;
        }
        // Cuts a plural entry to its first form; when there is no zero byte, find gives npos and
        // substr takes the whole text.
        return found->second.substr(0, found->second.find('\0'));
    }

    // Must follow the same walk as lookupForms, or the reported language would differ from that of
    // the texts. It returns the candidate that has the catalogue: "cs_CZ" with only a cs folder
    // gives "cs".
    std::string interfaceLanguage() {
        std::lock_guard lock(mutex_);
        for (const auto& language : preferredLanguagesLocked()) {
            if (language == "en" || language.starts_with("en_") || language == "C" || language == "POSIX") {
                return "en";
            }
            if (catalogueLocked(language) != nullptr) {
                return language;
            }
        }
        return "en";
    }

    // Applies from the next lookup on. Loaded catalogues stay, since they are kept by language and
    // do not depend on the preference.
    void setPreferred(std::vector<std::string> languages) {
        std::lock_guard lock(mutex_);
        override_ = std::move(languages);
    }

private:
    static void addCandidates(std::vector<std::string>& out, std::string_view value) {
        // "cs_CZ.UTF-8@euro" offers "cs_CZ", then "cs".
        std::string name(value.substr(0, value.find_first_of(".@")));
        // Empty pieces, as in "cs::de" or a value such as ".UTF-8", offer no candidate.
        if (name.empty()) {
            return;
        }
        out.push_back(name);
        if (const auto underscore = name.find('_'); underscore != std::string::npos) {
            out.push_back(name.substr(0, underscore));
        }
    }

    // Gives the candidates in order, possibly with repeats, which cost little because the outcome
    // of each load is remembered. LANGUAGE "de:cs_CZ" with LANG "en_US.UTF-8" and the LC variables
    // unset gives de, cs_CZ, cs, en_US, en.
    std::vector<std::string> preferredLanguagesLocked() const {
        std::vector<std::string> out;
        if (!override_.empty()) {
            for (const auto& language : override_) addCandidates(out, language);
            return out;
        }
        if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
            std::string_view rest(list);
            while (!rest.empty()) {
                const auto colon = rest.find(':');
                addCandidates(out, rest.substr(0, colon));
                rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
            }
        }
        // Only the first variable that is set and not empty counts, so LC_ALL hides LC_MESSAGES
        // and LANG. Its languages come after those of LANGUAGE.
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
                addCandidates(out, value);
                break;
            }
        }
        return out;
    }

    // Loads a language at most once; an empty optional records that there is no usable catalogue,
    // so the disk is not asked again. The returned pointer stays valid as other languages are
    // added, because std::map does not move its elements and a filled entry is not replaced.
    const Catalogue* catalogueLocked(const std::string& language) {
        auto [it, inserted] = catalogues_.try_emplace(language);
        if (inserted) {
            // Language names come from the environment: only plain tags name a folder.
            const bool plain = !language.empty() && language.size() <= 16 &&
                               language.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_") ==
                                   std::string::npos;
            // The allowed letters and underscore exclude dots and slashes, so the name cannot lead
            // out of the locale folder. Other names keep an empty entry and count as having no
            // catalogue.
            if (plain) {
                it->second = readMoFile(localeDirectory_ / language / "LC_MESSAGES" / "tesk.mo");
            }
        }
        return it->second ? &*it->second : nullptr;
    }

    // Guards override_ and catalogues_; localeDirectory_ is set in the constructor and then only
    // read.
    std::mutex mutex_;
    std::filesystem::path localeDirectory_;
    std::vector<std::string> override_;
    std::map<std::string, std::optional<Catalogue>> catalogues_;
};

CatalogueStore& catalogueStore() {
    static CatalogueStore store; // thread-safe one-time lookup of the resource folder
    return store;
}

// The stored type decides the output, not the specifier, so a text argument under "%lld" is still
// inserted as text.
void appendArgument(std::string& out, const TeskLocalizedArgument& argument) {
    if (const auto* number = std::get_if<long long>(&argument)) {
        // The longest long long, the minimum value, takes 20 characters, so to_chars has room. It
        // writes no terminating zero, hence the append up to result.ptr.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
        out.append(buffer, result.ptr);
    } else {
        out += std::get<std::string>(argument);
    }
}

} // namespace

// Copies the format from left to right and appends arguments without scanning them again, so a
// percent sign inside an argument stays as it is. With the arguments 5 and "x", "%2$@: %1$lld"
// gives "x: 5".
std::string teskFormatLocalized(std::string_view format, const std::vector<TeskLocalizedArgument>& arguments) {
    std::string out;
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // Optional position "N$", then "lld" or "@".
        std::size_t j = i + 1;
        std::optional<std::size_t> position;
        std::size_t digitsEnd = j;
        while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
        // Digits count as a position only when "$" follows; otherwise j stays just after the
        // percent sign and the specifier test sees the digits.
        if (digitsEnd > j && digitsEnd < format.size() && format[digitsEnd] == '$') {
            std::size_t n = 0;
            std::from_chars(format.data() + j, format.data() + digitsEnd, n);
            // Positions are written from 1: "%2$@" takes arguments[1].
            if (n >= 1) position = n - 1;
            j = digitsEnd + 1;
        }
        std::size_t specifierLength = 0;
        if (format.substr(j).starts_with("lld")) {
            specifierLength = 3;
        } else if (format.substr(j).starts_with("@")) {
            specifierLength = 1;
        }
        const std::size_t index = position ? *position : nextArgument;
        // Only the percent sign is copied here; the rest of the unmatched specifier follows as
        // ordinary text on the next rounds.
        if (specifierLength == 0 || index >= arguments.size()) {
            out += c;
            ++i;
            continue;
        }
        appendArgument(out, arguments[index]);
        // Positional specifiers leave the running index alone, so in "%2$@ %lld" the second
        // specifier takes the first argument.
        if (!position) ++nextArgument;
        i = j + specifierLength;
    }
    return out;
}

std::string teskLocalizedString(const TeskLocalizable& value) {
    const auto translated = catalogueStore().lookup(value.english);
    return teskFormatLocalized(translated ? *translated : value.english, value.arguments);
}

// The English text is part of the key, so changing a default in the code misses the old catalogue
// entry and shows the new English until the catalogue follows.
std::string teskLocalizedStringWithKey(std::string_view key, const TeskLocalizable& defaultValue) {
    // In the catalogue a keyed text is the English default under the key as its context.
    std::string lookupKey(key);
    lookupKey += '\x04';
    lookupKey += defaultValue.english;
    const auto translated = catalogueStore().lookup(lookupKey);
    return teskFormatLocalized(translated ? *translated : defaultValue.english, defaultValue.arguments);
}

// For Czech and Slovak, 1 gives 0, 3 gives 1, and both 0 and 5 give 2. Elsewhere 1 gives 0 and
// other counts, zero included, give 1.
std::size_t teskPluralFormIndex(std::string_view language, long long count) {
    if (language == "cs" || language.starts_with("cs_") || language == "sk" || language.starts_with("sk_")) {
        return count == 1 ? 0 : (count >= 2 && count <= 4) ? 1 : 2;
    }
    return count == 1 ? 0 : 1;
}

std::string teskLocalizedPluralStringWithKey(std::string_view key, long long count, const TeskLocalizable& singular,
                                             const TeskLocalizable& plural) {
    std::string lookupKey(key);
    lookupKey += '\x04';
    lookupKey += singular.english;
    // Uses lookupForms because lookup would cut the entry to its first form. The views in forms
    // point into found->value, which lives to the end of this block.
    if (const auto found = catalogueStore().lookupForms(lookupKey)) {
        std::vector<std::string_view> forms;
        std::string_view rest(found->value);
        while (true) {
            const auto nul = rest.find('\0');
            // Runs at least once, so forms is never empty and size() - 1 below cannot wrap.
            forms.push_back(rest.substr(0, nul));
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
        const std::size_t index = teskPluralFormIndex(found->language, count);
        // A catalogue with fewer forms than its rule names falls back to its last form.
        return teskFormatLocalized(forms[std::min(index, forms.size() - 1)], singular.arguments);
    }
    const auto& english = count == 1 ? singular : plural;
    return teskFormatLocalized(english.english, english.arguments);
}

// Returns the text with its specifiers unfilled, ready to be compared with or formatted by the
// caller.
std::optional<std::string> teskCatalogueText(std::string_view language, std::string_view english) {
    return catalogueStore().lookupIn(std::string(language), std::string(english));
}

std::string teskInterfaceLanguage() { return catalogueStore().interfaceLanguage(); }

void teskSetPreferredLanguages(std::vector<std::string> languages) { catalogueStore().setPreferred(std::move(languages)); }

} // namespace tesk
