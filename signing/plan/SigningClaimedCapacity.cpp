/*
 * Supplies the texts around a claimed capacity: its printed form, the messages for refused input,
 * the presets and the check for unfilled placeholders. Presets deliberately contain bracketed
 * gaps, and containsPlaceholder finds any bracket still left in the text. Refusals start as
 * attribute errors, which are first mapped to a refusal and then to a message.
 */
#include "signing/plan/SigningClaimedCapacity.hpp"

#include "der/cms/PadesAttributeError.hpp"
#include "platform/TeskLocalization.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <ostream>
#include <sstream>

namespace tesk {

std::int64_t SigningClaimedCapacity::scalarCount() const {
    // Counts Unicode scalars of the normalized text, not bytes, and gives 0 when no count is
    // available.
    return PadesClaimedCapacity::unicodeScalarCount(capacity_.normalizedValue()).value_or(0);
}

std::string SigningClaimedCapacity::description() const {
    std::ostringstream out;
    out << capacity_;
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const SigningClaimedCapacity& capacity) { return out << capacity.capacity(); }

std::string signingClaimedCapacityRefusalMessage(SigningClaimedCapacityRefusal refusal) {
    using R = SigningClaimedCapacityRefusal;
    switch (refusal) {
    case R::tooLong:
        // The 256 is written out here, so a change to the length limit must be repeated in this
        // message. The cast matches the %lld placeholder.
        return teskLocalizedStringWithKey(
            "claimed-capacity.too-long",
            TeskLocalizable("A claimed capacity can be at most %lld characters.", {static_cast<long long>(256)}));
    case R::empty:
        return teskLocalizedString("A claimed capacity cannot be empty. Leave the field blank to claim no capacity.");
    case R::prohibitedScalar:
        return teskLocalizedString(
            "This capacity contains a character Tesk will not sign \u2014 an invisible character, a line break, or one "
            "that can reorder the text on screen. Remove it and type the role in plain text.");
    case R::notNormalized:
        return teskLocalizedString("Tesk could not normalize this capacity. Retype it.");
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return {};
}

std::optional<SigningClaimedCapacityRefusal> signingClaimedCapacityRefusal(const std::exception& error) {
    const auto* attributeError = dynamic_cast<const PadesAttributeError*>(&error);
    if (attributeError == nullptr) {
        return std::nullopt;
    }
    // The two enums are linked only by their raw values, so renaming one on either side breaks the
    // mapping. Exceptions of other types have already returned nothing.
    return fromRawValue<SigningClaimedCapacityRefusal>(rawValue(attributeError->reason));
}

// The first string is a fixed identifier and is not localized; the other two are. Translations
// must keep the angle brackets, or containsPlaceholder will miss the unfilled gaps.
std::vector<ClaimedCapacityPreset> ClaimedCapacityPreset::presets() {
    return {
        {"shareholder", teskLocalizedString("Shareholder"),
         teskLocalizedString("Shareholder of \u27E8organization\u27E9, I\u010CO \u27E8registration number\u27E9")},
        {"managing-director", teskLocalizedString("Managing director"),
         teskLocalizedString(
             "Managing director (jednatel) of \u27E8organization\u27E9, I\u010CO \u27E8registration number\u27E9")},
    };
}

bool ClaimedCapacityPreset::containsPlaceholder(std::string_view text) {
    // Whole characters (extended grapheme clusters): a bracket carrying a combining mark is
    // another character.
    if (text.find(placeholderOpening) == std::string_view::npos &&
        text.find(placeholderClosing) == std::string_view::npos) {
        return false;
    }
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        return true; // cannot tell: keep refusing to sign rather than let a bracket through
    }
    // The iterator refers to this string without owning it, so unicode must stay alive and
    // unchanged during the loop.
    characters->setText(unicode);
    const icu::UnicodeString opening(static_cast<UChar32>(0x27E8));
    const icu::UnicodeString closing(static_cast<UChar32>(0x27E9));
    // Each pass compares the text between two neighbouring boundaries. A plain opening bracket is
    // a cluster of its own and matches; with U+0301 after it, the cluster has two code units and
    // does not. One bracket of either kind is enough.
    for (std::int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        const icu::UnicodeString character(unicode, start, end - start);
        if (character == opening || character == closing) {
            return true;
        }
    }
    return false;
}

std::string claimedCapacityLabel() { return teskLocalizedString("Claimed capacity"); }

} // namespace tesk
