/*
 * Turns a caller's string into an immutable identifier, or into nothing when a rule is broken. The
 * text is checked first and then normalized to NFC, and that form's hash is computed once, so
 * later comparisons normalize nothing.
 */
#include "support/SignatureFieldIdentifier.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tesk {

std::optional<SignatureFieldIdentifier> SignatureFieldIdentifier::fromName(std::string name) {
    if (name.empty() || name.size() > maximumUTF8ByteCount) {
        return std::nullopt;
    }
    // Walk the scalars ourselves: ill-formed UTF-8 (including encoded surrogates and overlong
    // forms) is no text at all.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    // The size check above caps the length at 255, so this narrowing cannot overflow.
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, i, length, scalar);
        // U8_NEXT sets a negative scalar for an ill-formed sequence, so this test must come before
        // the property lookup.
        if (scalar < 0 || u_charType(scalar) == U_CONTROL_CHAR || scalar == '.') {
            return std::nullopt;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string canonical;
    normalized.toUTF8String(canonical);
    const auto hash = std::hash<std::string>{}(canonical);
    // The name can be moved only now, because normalization above still read it.
    return SignatureFieldIdentifier(std::make_shared<const State>(State{std::move(name), std::move(canonical), hash}));
}

std::string SignatureFieldIdentifier::description() const { return "<signature field name: redacted>"; }

std::ostream& operator<<(std::ostream& out, const SignatureFieldIdentifier& identifier) {
    return out << identifier.description();
}

} // namespace tesk
