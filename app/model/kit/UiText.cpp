/*
 * Hands an English wording, alone or with a key and values, to the platform's localization calls
 * and returns what they give; nothing is kept between calls.
 */
#include "app/model/kit/UiText.hpp"

namespace tesk::app {

std::string detail::uiText(const char* english) { return teskLocalizedString(TeskLocalizable(english)); }

std::string detail::uiTextWithKey(std::string_view key, const char* english, std::vector<TeskLocalizedArgument> arguments) {
    return teskLocalizedStringWithKey(key, TeskLocalizable(english, std::move(arguments)));
}

std::string detail::uiPluralWithKey(std::string_view key, long long count, const char* singular, const char* plural,
                            std::vector<TeskLocalizedArgument> arguments) {
    // Neither call may move the arguments: both forms need them, and the order in which the two
    // are built is unspecified.
    return teskLocalizedPluralStringWithKey(key, count, TeskLocalizable(singular, arguments), TeskLocalizable(plural, arguments));
}

} // namespace tesk::app
