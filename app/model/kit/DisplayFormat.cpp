/*
 * Turns raw values into the text the window shows: bytes as hexadecimal, fingerprints, point
 * values, dates, file sizes and key usages. Dates and sizes follow the interface language, while
 * lower-casing uses the root locale and point values always take a dot as decimal mark. The
 * functions share no mutable state of their own. Failures of the date formatter or number
 * conversion come back as an empty string instead of an exception, so a caller that must show
 * something has to check for that.
 */
#include "app/model/kit/DisplayFormat.hpp"

#include "app/model/kit/UiText.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"

#include <QLocale>

#include <QString>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/udat.h>
#include <unicode/unistr.h>

#include <algorithm>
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

// A time in the interface language's medium date and the given time style, in the local time zone.
std::string localizedDateTime(std::chrono::system_clock::time_point time, UDateFormatStyle timeStyle) {
    const std::string language = teskInterfaceLanguage();
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(timeStyle, UDAT_MEDIUM, language.c_str(), nullptr, -1, nullptr, 0, &status);
    if (U_FAILURE(status) || format == nullptr) {
        return {};
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Room for 96 UTF-16 units; a longer result makes udat_format set a failure status, and the
    // caller gets an empty string.
    std::u16string text(96, u'\0');
    const std::int32_t length = udat_format(format, static_cast<UDate>(milliseconds), text.data(),
                                            static_cast<std::int32_t>(text.size()), nullptr, &status);
    // Closed before the status is examined, so the formatter is released on the failing path too.
    udat_close(format);
    if (U_FAILURE(status)) {
        return {};
    }
    // Cuts the unused zero units off the end, which would otherwise become part of the returned
    // string.
    text.resize(static_cast<std::size_t>(length));
    return QString::fromStdU16String(text).toStdString();
}

} // namespace

std::string lowercaseHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0xa5 gives "a5", and 0x07 keeps its leading zero as "07".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Lower-cases the text and, when it has more than 16 characters, keeps the first and last eight
// around an ellipsis: 40 hexadecimal digits become 17 characters. Characters are counted as
// grapheme clusters, so a cut never parts a letter from its combining marks.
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
    // Boundaries include both the start and the end of the text, so there is one more of them than
    // there are characters. If the iterator could not be created the list is empty, the count is 0
    // and the whole lowered text is returned.
    const std::size_t count = boundaries.empty() ? 0 : boundaries.size() - 1;
    if (count <= 16) {
        lowered.toUTF8String(out);
        return out;
    }
    // Head and tail are read-only views into the buffer of lowered, which must stay alive and
    // unchanged until both are written out. toUTF8String appends, so the order of these calls is
    // the order of the text.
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

// Whole values print without decimals and others with one: 12.0 gives "12", 12.34 gives "12.3". A
// value too long for the 64-character buffer gives an empty string.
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

std::string mediumDateText(std::chrono::system_clock::time_point time) { return localizedDateTime(time, UDAT_NONE); }

std::string mediumDateTimeText(std::chrono::system_clock::time_point time) { return localizedDateTime(time, UDAT_SHORT); }

std::string instantText(std::chrono::system_clock::time_point time) { return SigningAppearancePlan::claimedTimeText(time); }

std::string byteSizeText(std::uint64_t bytes) {
    // Below 1000 the exact count is shown, and the number also selects the singular or plural
    // form.
    if (bytes < 1000) {
        const auto count = static_cast<long long>(bytes);
        return uiPluralWithKey("size.bytes", count, "%lld byte", "%lld bytes", {count});
    }
    // Tenths of the unit, rounded half up in whole numbers; the unit is the first whose rounded
    // value stays below 1000 ("1.0 MB", not "1000.0 kB").
    std::uint64_t tenth = 100;
    // Reads tenth by reference, so its result changes as the loop below moves to larger units. For
    // 999,949 bytes it gives 9999, shown as 999.9 kB; 999,950 rounds to 10000, so the loop steps
    // on and gets 10, shown as 1.0 MB.
    const auto tenths = [&] { return bytes / tenth + (bytes % tenth * 2 >= tenth ? 1 : 0); };
    int unit = 0;
    // Stops at terabytes, the largest unit, so only there can the number reach 1000 or more.
    while (unit < 3 && tenths() >= 10000) {
        tenth *= 1000;
        ++unit;
    }
    QLocale locale(QString::fromStdString(teskInterfaceLanguage()));
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const std::string number = locale.toString(static_cast<double>(tenths()) / 10, 'f', 1).toStdString();
    switch (unit) {
    case 0:
        return uiTextWithKey("size.kilobytes", "%@ kB", {number});
    case 1:
        return uiTextWithKey("size.megabytes", "%@ MB", {number});
    case 2:
        return uiTextWithKey("size.gigabytes", "%@ GB", {number});
    default:
        return uiTextWithKey("size.terabytes", "%@ TB", {number});
    }
}

std::string keyUsageText(const std::vector<std::string>& names) {
    // Keys are compared exactly, including case. The table is rebuilt on each call, so the labels
    // are looked up afresh every time.
    const std::pair<const char*, std::string> known[] = {
        {"Digital Signature", uiText("Digital signature")},
        {"Content Commitment", uiText("Content commitment (non-repudiation)")},
        {"Key Encipherment", uiText("Key encipherment")},
        {"Data Encipherment", uiText("Data encipherment")},
        {"Key Agreement", uiText("Key agreement")},
        {"Certificate Signing", uiText("Certificate signing")},
        {"CRL Signing", uiText("CRL signing")},
        {"Encipher Only", uiText("Encipher only")},
        {"Decipher Only", uiText("Decipher only")},
    };
    std::string usages;
    bool critical = false;
    for (const auto& name : names) {
        // Critical is a property of the extension, not a usage.
        if (name == "Critical") {
            critical = true;
            continue;
        }
        if (name == "Unspecified") {
            continue;
        }
        const auto found = std::find_if(std::begin(known), std::end(known), [&](const auto& entry) { return name == entry.first; });
        // A name missing from the table is shown as it came, so an unfamiliar usage still appears
        // in the list.
        usages += (usages.empty() ? "" : ", ") + (found == std::end(known) ? name : found->second);
    }
    // Reached with no usages for an empty list, or one holding just "Critical" or "Unspecified".
    // "Critical" alone still gets the suffix below, around the "Not stated" text.
    if (usages.empty()) {
        usages = uiText("Not stated");
    }
    return critical ? uiTextWithKey("key-usage.critical", "%@ (critical extension)", {usages}) : usages;
}

} // namespace tesk::app
