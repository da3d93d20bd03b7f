#pragma once

// Texts of the windows. A fixed text is its own English wording, looked up as the key; a text
// with values has a dotted key ("document-shell.page-of") and an English default in which
// numbers stand as %lld and texts as %@. Every one is in app/locale/cs.po (a test extracts the
// calls of these functions from app/ and fails on any without a Czech entry), so they take
// literal texts only: uiText takes a literal or a UiTextLiteral, never a text held in a pointer.

#include "platform/TeskLocalization.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

// A fixed window text handed to a helper that shows it ("addRow(uiTextLiteral("Signer"))"):
// the catalogue check extracts it where it is written, and only uiTextLiteral makes one.
class UiTextLiteral {
public:
    const char* english() const noexcept { return english_; }

private:
    consteval explicit UiTextLiteral(const char* english) : english_(english) {}
    friend consteval UiTextLiteral uiTextLiteral(const char* english);
    const char* english_;
};

consteval UiTextLiteral uiTextLiteral(const char* english) { return UiTextLiteral(english); }

namespace detail {
std::string uiText(const char* english);
std::string uiTextWithKey(std::string_view key, const char* english, std::vector<TeskLocalizedArgument> arguments);
std::string uiPluralWithKey(std::string_view key, long long count, const char* singular, const char* plural,
                            std::vector<TeskLocalizedArgument> arguments);
} // namespace detail

inline std::string uiText(UiTextLiteral english) { return detail::uiText(english.english()); }

template <std::size_t size>
std::string uiText(const char (&english)[size]) {
    return detail::uiText(english);
}

template <std::size_t size>
std::string uiTextWithKey(std::string_view key, const char (&english)[size], std::vector<TeskLocalizedArgument> arguments = {}) {
    return detail::uiTextWithKey(key, english, std::move(arguments));
}

// Czech has three forms; the catalogue entry holds them, English the two given here.
template <std::size_t singularSize, std::size_t pluralSize>
std::string uiPluralWithKey(std::string_view key, long long count, const char (&singular)[singularSize],
                            const char (&plural)[pluralSize], std::vector<TeskLocalizedArgument> arguments = {}) {
    return detail::uiPluralWithKey(key, count, singular, plural, std::move(arguments));
}

} // namespace tesk::app
