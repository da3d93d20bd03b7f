#pragma once

#include <string_view>

namespace tesk {

// The byte test of the name rule: any byte outside a-z, 0-9 and "-". False for the empty text.
constexpr bool containsNonDiagnosticCharacter(std::string_view text) noexcept {
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) {
            return true;
        }
    }
    return false;
}

// The name rule shared by diagnostic codes, categories and fields: 1 to 64 bytes of a-z, 0-9
// and "-", with no hyphen at either end.
constexpr bool isValidDiagnosticName(std::string_view text) noexcept {
    if (text.empty() || text.size() > 64) {
        return false;
    }
    if (text.front() == '-') {
        return false;
    }
    if (text.back() == '-') {
        return false;
    }
    return !containsNonDiagnosticCharacter(text);
}

} // namespace tesk
