#pragma once

// Texts of the windows. A fixed text is its own English wording, looked up as the key; a text
// with values has a dotted key ("document-shell.page-of") and an English default in which
// numbers stand as %lld and texts as %@. Every one is in app/locale/cs.po (a test extracts the
// calls of these three functions from app/ and fails on any without a Czech entry), so call
// them with literal texts only.

#include "platform/TeskLocalization.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

std::string uiText(const char* english);

std::string uiTextWithKey(std::string_view key, const char* english, std::vector<TeskLocalizedArgument> arguments = {});

// Czech has three forms; the catalogue entry holds them, English the two given here.
std::string uiPluralWithKey(std::string_view key, long long count, const char* singular, const char* plural,
                            std::vector<TeskLocalizedArgument> arguments = {});

} // namespace tesk::app
