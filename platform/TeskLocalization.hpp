#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesk {

using TeskLocalizedArgument = std::variant<long long, std::string>;

// A localizable text: the English sentence is the catalogue key and the default. Each
// interpolated argument stands in it as a specifier: "%lld" for an integer, "%@" for a text,
// or positionally "%1$lld", "%2$@" (translations may reorder); "%%" is a percent sign.
struct TeskLocalizable {
    std::string english;
    std::vector<TeskLocalizedArgument> arguments;

    TeskLocalizable(const char* text) : english(text) {}
    TeskLocalizable(std::string text, std::vector<TeskLocalizedArgument> args = {})
        : english(std::move(text)), arguments(std::move(args)) {}
};

// The sentence in the user's language, from the support catalogue; the English default with
// its arguments filled in when the catalogue has no entry.
std::string teskLocalizedString(const TeskLocalizable& value);

// The same, looked up under a fixed dotted key (for example "plan.too-many-rows").
std::string teskLocalizedStringWithKey(std::string_view key, const TeskLocalizable& defaultValue);

// A counted text: English has a singular (count 1) and a plural form; a catalogue entry may
// hold more forms (Czech has three), chosen by its language's plural rule. Looked up under a
// fixed dotted key; both English forms take the same arguments.
std::string teskLocalizedPluralStringWithKey(std::string_view key, long long count, const TeskLocalizable& singular,
                                             const TeskLocalizable& plural);

// The index of the plural form for `count` in a language ("cs", "en" ...): Czech and Slovak
// have one, few (2 to 4) and other; every other language here one and other.
std::size_t teskPluralFormIndex(std::string_view language, long long count);

// The text of `english` (a fixed text, looked up as its own key) in the catalogue of `language`
// ("cs"), whatever the interface language; nothing when that language has no catalogue or the
// catalogue no entry. For recognising a text that was kept in another language.
std::optional<std::string> teskCatalogueText(std::string_view language, std::string_view english);

// The interface languages in order of preference ("cs", "en" ...). Until set, they come from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG. An empty list returns to the environment.
void teskSetPreferredLanguages(std::vector<std::string> languages);

// The language whose catalogue the texts come from now ("cs"); "en" when they are the English
// defaults. Dates and numbers of the windows follow it.
std::string teskInterfaceLanguage();

// Fills the specifiers of `format` with `arguments`; a specifier without an argument stays as
// written.
std::string teskFormatLocalized(std::string_view format, const std::vector<TeskLocalizedArgument>& arguments);

} // namespace tesk
