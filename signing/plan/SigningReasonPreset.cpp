/*
 * Turns typed text into a signing reason that can be drawn, and keeps a bounded list of such
 * reasons that can be edited and reordered. Loading, adding and replacing all pass their text
 * through SigningReasonPreset, so entries are compared in trimmed, normalized form. A refusal
 * leaves as a SigningReasonPresetRefusalError, which only the loading constructor swallows. Adding
 * and replacing finish their checks before they touch the list.
 */
#include "signing/plan/SigningReasonPreset.hpp"

#include "der/pades/PadesClaimedCapacity.hpp"
#include "pdf/appearance/AppearanceTextPlanner.hpp"
#include "platform/TeskLocalization.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tesk {

namespace {

[[noreturn]] void refuse(SigningReasonPresetRefusal refusal) { throw SigningReasonPresetRefusalError{refusal}; }

// The controls U+0009 to U+000D and U+0085 are listed by hand because their Unicode category is
// control, not separator. The category test adds the rest, such as the no-break space; the
// zero-width space U+200B is a format character and stays.
bool isTrimmedSpace(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

} // namespace

std::string SigningReasonPresetRefusalError::message() const {
    using R = SigningReasonPresetRefusal;
    switch (refusal) {
    case R::empty:
        return teskLocalizedString("A reason cannot be empty.");
    case R::tooLong:
        // The 256 here and the 20 below repeat maximumScalarCount and maximumCount, so a changed
        // limit must be changed in both places.
        return teskLocalizedStringWithKey(
            "reason-preset.too-long",
            TeskLocalizable("A reason can be at most %lld characters.", {static_cast<long long>(256)}));
    case R::undrawableScalar:
        return teskLocalizedString(
            "This reason contains a character Tesk cannot draw on a page \u2014 an invisible character, a line break, "
            "or one that can reorder the text. Remove it and type the reason in plain text.");
    case R::duplicate:
        return teskLocalizedString("That reason is already in the list.");
    case R::listIsFull:
        return teskLocalizedStringWithKey(
            "reason-preset.list-is-full",
            TeskLocalizable("Tesk keeps at most %lld reasons. Remove one first.", {static_cast<long long>(20)}));
    }
    return {};
}

SigningReasonPreset::SigningReasonPreset(std::string_view text) {
    const auto scalars = PadesClaimedCapacity::unicodeScalarCount(text);
    // This first bound applies to the raw text, spaces included, and limits the work below. It
    // also keeps the byte count within 4 * 1024 = 4096, so the cast to int32_t cannot overflow.
    if (scalars && *scalars > maximumInputScalarCount) {
        refuse(SigningReasonPresetRefusal::tooLong);
    }
    if (!scalars) {
        // Bytes that are not UTF-8 hold nothing the planner could draw.
        refuse(SigningReasonPresetRefusal::undrawableScalar);
    }
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::int32_t start = 0;
    std::int32_t end = unicode.length();
    while (start < end && isTrimmedSpace(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
    // The end moves back by whole code points, so a surrogate pair is not split.
    while (end > start) {
        const std::int32_t previous = unicode.moveIndex32(end, -1);
        if (!isTrimmedSpace(unicode.char32At(previous))) break;
        end = previous;
    }
    const icu::UnicodeString trimmed(unicode, start, end - start);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        refuse(SigningReasonPresetRefusal::undrawableScalar);
    }
    const icu::UnicodeString normalized = nfc->normalize(trimmed, status);
    if (U_FAILURE(status)) {
        refuse(SigningReasonPresetRefusal::undrawableScalar);
    }
    if (normalized.isEmpty()) {
        refuse(SigningReasonPresetRefusal::empty);
    }
    // Counted after composition: 256 pairs of "e" and U+0301 enter as 512 scalars and leave as
    // 256, which is accepted.
    if (normalized.countChar32() > maximumScalarCount) {
        refuse(SigningReasonPresetRefusal::tooLong);
    }
    std::string utf8;
    normalized.toUTF8String(utf8);
    for (std::int32_t i = 0; i < normalized.length(); i = normalized.moveIndex32(i, 1)) {
        const UChar32 scalar = normalized.char32At(i);
        if (!AppearanceTextPlanner::isDrawable(static_cast<char32_t>(scalar))) {
            refuse(SigningReasonPresetRefusal::undrawableScalar);
        }
    }
    value_ = std::move(utf8);
}

SigningReasonPresetList::SigningReasonPresetList(const std::vector<std::string>& stored) {
    for (const auto& text : stored) {
        // The limit counts kept entries, not stored ones: with two repeats among the first 22, all
        // 20 distinct reasons are still loaded.
        if (presets.size() >= maximumCount) break;
        try {
            SigningReasonPreset preset(text);
            if (std::find(presets.begin(), presets.end(), preset.value()) == presets.end()) {
                presets.push_back(preset.value());
            }
        } catch (const SigningReasonPresetRefusalError&) {
            // A bad stored entry is dropped silently.
        }
    }
}

void SigningReasonPresetList::add(std::string_view text) {
    // The text is judged before the room, so an empty text given to a full list is refused as
    // empty.
    SigningReasonPreset preset(text);
    if (isFull()) refuse(SigningReasonPresetRefusal::listIsFull);
    if (std::find(presets.begin(), presets.end(), preset.value()) != presets.end()) {
        refuse(SigningReasonPresetRefusal::duplicate);
    }
    presets.push_back(preset.value());
}

void SigningReasonPresetList::replace(std::int64_t index, std::string_view text) {
    // An index outside the list is ignored before the text is looked at, so even a bad text is not
    // refused then.
    if (index < 0 || static_cast<std::uint64_t>(index) >= presets.size()) return;
    SigningReasonPreset preset(text);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // The replaced entry is left out of the comparison, so saving a reason unchanged is no
        // duplicate.
        if (i != static_cast<std::size_t>(index) && presets[i] == preset.value()) {
            refuse(SigningReasonPresetRefusal::duplicate);
        }
    }
    presets[static_cast<std::size_t>(index)] = preset.value();
}

void SigningReasonPresetList::remove(const std::set<std::size_t>& offsets) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (!offsets.contains(i)) kept.push_back(std::move(presets[i]));
    }
    presets = std::move(kept);
}

void SigningReasonPresetList::move(const std::set<std::size_t>& offsets, std::size_t destination) {
    std::vector<std::string> moving;
    std::vector<std::string> remaining;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        (offsets.contains(i) ? moving : remaining).push_back(presets[i]);
    }
    // The destination counts positions before anything is taken out, so moved entries above it are
    // subtracted. With A B C D, offset 0 and destination 3, point is 3 - 1 = 2 and the result is B
    // C A D. Offsets are distinct, so the difference cannot fall below zero.
    const auto below = static_cast<std::size_t>(std::count_if(offsets.begin(), offsets.end(),
                                                               [&](std::size_t offset) { return offset < destination; }));
    const std::size_t point = std::min(destination - below, remaining.size());
    remaining.insert(remaining.begin() + static_cast<std::ptrdiff_t>(point), moving.begin(), moving.end());
    presets = std::move(remaining);
}

} // namespace tesk
