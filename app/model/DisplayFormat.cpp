/*
 * Formats values as short display text: bytes as hex, long fingerprints cut in the middle, text in
 * lower case, and point sizes as decimals. The functions are independent and keep no state. Letter
 * case goes through ICU and numbers through std::to_chars, so the user's locale changes no result.
 */
#include "app/model/DisplayFormat.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

namespace tesk::app {

namespace {

// The root locale: the same letters whatever language the window speaks.
icu::UnicodeString lowerCased(std::string_view text) {
    icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    lowered.toLower(icu::Locale::getRoot());
    return lowered;
}

} // namespace

std::string lowercaseHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // The high half comes first and leading zeros stay, so 0x0a gives "0a".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Lowercases before measuring, since lowercasing can change a text's length and the cut positions
// must fit the lowered text.
std::string shortFingerprint(std::string_view text) {
    const icu::UnicodeString lowered = lowerCased(text);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<int32_t> boundaries;
    if (U_SUCCESS(status)) {
        characters->setText(lowered);
        for (int32_t at = characters->first(); at != icu::BreakIterator::DONE; at = characters->next()) {
            boundaries.push_back(at);
        }
    }
    std::string out;
    // Boundaries include both ends, so n characters give n + 1 of them. Empty text gives count 0,
    // as does a failed iterator, and the lowered text is then returned whole.
    const std::size_t count = boundaries.empty() ? 0 : boundaries.size() - 1;
    if (count <= 16) {
        lowered.toUTF8String(out);
        return out;
    }
    // With 40 characters this keeps 0 to 8 and 32 to 40. Both pieces alias the buffer of lowered,
    // which must stay unchanged while they are used.
    icu::UnicodeString head = lowered.tempSubStringBetween(0, boundaries[8]);
    icu::UnicodeString tail = lowered.tempSubStringBetween(boundaries[count - 8], boundaries[count]);
    head.toUTF8String(out);
    out += "\u2026";
    tail.toUTF8String(out);
    return out;
}

std::string lowercasedText(std::string_view text) {
    std::string out;
    lowerCased(text).toUTF8String(out);
    return out;
}

// 12.0 gives "12" and 12.34 gives "12.3", but 11.96 gives "12.0", because wholeness is judged
// before rounding. A number too long for the buffer, such as 1e70, gives empty text.
std::string formatPointValue(double points) {
    std::array<char, 64> buffer{};
    const bool whole = std::isfinite(points) && points == std::trunc(points);
    // Adding zero turns -0 into 0.
    const auto result = whole ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), points + 0.0, std::chars_format::fixed, 0)
                              : std::to_chars(buffer.data(), buffer.data() + buffer.size(), points, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) {
        return {};
    }
    return std::string(buffer.data(), result.ptr);
}

} // namespace tesk::app
