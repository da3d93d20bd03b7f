/*
 * Turns text into a bounded, printable capacity in Normalization Form C, and writes or reads the
 * signer attribute that carries it. Typed text is normalised first, while text read back from an
 * attribute has to be normalised already; both then meet in validateNormalized, which holds the
 * acceptance rules. The attribute reader peels one DER layer after another, refusing whatever the
 * writer would not have produced, and hands the innermost string to that same validation.
 */
#include "der/pades/PadesClaimedCapacity.hpp"

#include "der/DerFieldReaders.hpp"
#include "der/cms/PadesAttributeError.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <ostream>
#include <vector>

namespace tesk {

namespace {

using R = PadesAttributeError::Reason;

[[noreturn]] void refuse(R reason) { throw PadesAttributeError(reason); }

// The scalars of strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
std::optional<std::vector<char32_t>> scalarsOf(std::string_view text) {
    std::vector<char32_t> scalars;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        int extra = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        // The lead byte fixes the number of continuation bytes and the smallest value that length
        // may encode. C0 and C1 could only start overlong forms and F5 upwards would pass
        // U+10FFFF, so they fall through to the refusal along with stray continuation bytes.
        if (lead < 0x80) {
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, value = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // The loop condition keeps i below the size, so this unsigned subtraction cannot wrap; it
        // counts the bytes left after the lead.
        if (text.size() - i - 1 < static_cast<std::size_t>(extra)) {
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 82 hex
            // and then to 20AC hex, the euro sign.
            value = (value << 6) | (next & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below its minimum of
        // 800 hex, ED A0 80 gives the surrogate D800, and F4 90 80 80 gives 110000 hex.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        scalars.push_back(value);
        i += 1 + extra;
    }
    return scalars;
}

// Callers must have checked the text first. ICU replaces malformed UTF-8 with U+FFFD rather than
// failing, which would silently change the capacity, and the limit of 1024 scalars (at most 4096
// bytes) keeps the cast to int32_t in range.
std::string formC(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString normalized =
        nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    if (U_FAILURE(status)) {
        teskFatal("Unicode normalization is unavailable");
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::int64_t countOrRefuse(std::string_view text) {
    const auto count = PadesClaimedCapacity::unicodeScalarCount(text);
    if (!count) {
        refuse(R::claimedCapacityNotUtf8); // only well-formed text is a capacity
    }
    return *count;
}

} // namespace

std::optional<std::int64_t> PadesClaimedCapacity::unicodeScalarCount(std::string_view text) {
    const auto scalars = scalarsOf(text);
    if (!scalars) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(scalars->size());
}

bool PadesClaimedCapacity::isProhibitedScalar(char32_t scalar) {
    // The mask catches the last two code points of each plane: 1FFFE and 1FFFF hex both leave
    // FFFE. The block FDD0 to FDEF needs its own range test.
    if ((scalar >= 0xFDD0 && scalar <= 0xFDEF) || (scalar & 0xFFFE) == 0xFFFE) {
        return true; // noncharacters
    }
    // Tabs and line feeds are control characters and a zero-width joiner is a format character, so
    // they are refused; an ordinary space passes.
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR: return true;
    default: return false;
    }
}

// The larger input limit leaves room for text that shrinks: 200 pairs of "e" and U+0301 are 400
// scalars going in, but 200 after Form C, which is within maximumScalarCount. The temporary string
// outlives the validation, which stores its own copy.
PadesClaimedCapacity::PadesClaimedCapacity(std::string_view text) : PadesClaimedCapacity(validateNormalized([&] {
    // An oversized input is refused before it is normalised.
    if (countOrRefuse(text) > maximumInputScalarCount) {
        refuse(R::claimedCapacityTooLong);
    }
    return formC(text);
}())) {}

PadesClaimedCapacity PadesClaimedCapacity::fromNormalized(std::string_view text) { return validateNormalized(text); }

PadesClaimedCapacity PadesClaimedCapacity::validateNormalized(std::string_view text) {
    const std::int64_t count = countOrRefuse(text);
    // This bound is repeated because fromNormalized and the attribute reader arrive here directly;
    // it must stay ahead of formC.
    if (count > maximumInputScalarCount) {
        refuse(R::claimedCapacityTooLong);
    }
    // Strict UTF-8 has one encoding for each scalar, so comparing bytes compares scalars. The test
    // precedes the final length limit, so 300 scalars that are not in Form C are reported as not
    // normalised rather than too long.
    if (!hasSameScalars(formC(text), text)) {
        refuse(R::claimedCapacityNotNormalized);
    }
    if (count == 0) {
        refuse(R::claimedCapacityEmpty);
    }
    if (count > maximumScalarCount) {
        refuse(R::claimedCapacityTooLong);
    }
    const auto scalars = scalarsOf(text);
    for (const char32_t scalar : *scalars) {
        if (isProhibitedScalar(scalar)) {
            refuse(R::claimedCapacityProhibitedScalar);
        }
    }
    return PadesClaimedCapacity(Validated{}, std::string(text));
}

std::ostream& operator<<(std::ostream& out, const PadesClaimedCapacity& capacity) {
    // Dereferencing relies on validation having refused malformed text before the object was
    // built.
    return out << "PadesClaimedCapacity(scalars: " << *PadesClaimedCapacity::unicodeScalarCount(capacity.normalizedValue())
               << ", value: redacted)";
}

const DerOid& padesRoleAttributeType() {
    static const DerOid value = DerOid::fromArcs({2, 5, 4, 72});
    return value;
}

const DerOid& padesSignerAttributesV2Type() {
    static const DerOid value = DerOid::fromArcs({0, 4, 0, 19122, 1, 1});
    return value;
}

void PadesSignerAttributesV2::serialize(DerWriter& writer) const {
    const auto& text = claimedCapacity.normalizedValue();
    // appendSetOf is given its member already encoded, so the UTF8String (universal tag 12) is
    // built in a writer of its own.
    DerWriter role;
    role.appendPrimitive(DerTag::universal(12), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Five nested layers surround the string. For "CEO" the result is 30 12 A0 10 30 0E 30 0C, the
    // type 06 03 55 04 48, then 31 05 0C 03 43 45 4F, 20 bytes in all.
    writer.appendConstructed(DerTags::sequence, [&] {
        writer.appendConstructed(DerTag::context(0), [&] {
            writer.appendConstructed(DerTags::sequence, [&] {
                writer.appendConstructed(DerTags::sequence, [&] {
                    writer.appendOid(padesRoleAttributeType());
                    writer.appendSetOf(DerTags::set, {role.take()});
                });
            });
        });
    });
}

std::vector<std::uint8_t> PadesSignerAttributesV2::derEncoded(const PadesClaimedCapacity& capacity) {
    // The qualification is needed: inside this class the plain name finds the static member, which
    // hides the namespace function.
    return tesk::derEncoded([&](DerWriter& writer) { PadesSignerAttributesV2{capacity}.serialize(writer); });
}

CmsAttribute PadesSignerAttributesV2::makeAttribute(const PadesClaimedCapacity& capacity, const CmsLimits& limits) {
    return CmsAttribute(padesSignerAttributesV2Type(), {derEncoded(capacity)}, limits);
}

PadesClaimedCapacity PadesSignerAttributesV2::readClaimedCapacity(const CmsAttribute& attribute,
                                                                  std::int64_t maximumEncodedBytes,
                                                                  std::int64_t maximumSetMemberCount,
                                                                  std::int64_t maximumElementBytes) {
    if (attribute.values().size() != 1) {
        refuse(R::attributeWithMultipleValues);
    }
    const auto& bytes = attribute.values().front();
    // The size limit is applied before the parser sees the bytes.
    if (cmsExceeds(bytes.size(), maximumEncodedBytes)) {
        refuse(R::malformedAttributeValue);
    }
    DerNode root;
    try {
        root = derParseRoot(bytes);
    } catch (const DerCanonicalError&) {
        refuse(R::malformedAttributeValue);
    }
    // decode makes the same test but throws DerCanonicalError; checking here gives readers of a
    // whole attribute a PadesAttributeError instead.
    if (!root.is(DerTags::sequence, true)) {
        refuse(R::malformedAttributeValue);
    }
    return decode(root, maximumSetMemberCount, maximumElementBytes);
}

PadesClaimedCapacity PadesSignerAttributesV2::decode(const DerNode& node, std::int64_t maximumSetMemberCount,
                                                     std::int64_t maximumElementBytes) {
    if (!node.is(DerTags::sequence, true)) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    const auto& c = node.children;
    if (c.empty()) {
        refuse(R::emptySignerAttributes);
    }
    //  claimedAttributes [0], certifiedAttributesV2 [1], signedAssertions [2]: only [0] is accepted
    const auto refuseOther = [](const DerNode& element) {
        if (element.tag == DerTag::context(1)) {
            refuse(R::certifiedAttributesPresent);
        }
        if (element.tag == DerTag::context(2)) {
            refuse(R::signedAssertionsPresent);
        }
        refuse(R::malformedAttributeValue);
    };
    if (c[0].tag != DerTag::context(0)) {
        refuseOther(c[0]);
    }
    // Only the first surplus element is looked at. A second [0] is neither of the named
    // alternatives and so ends up as malformed.
    if (c.size() > 1) {
        refuseOther(c[1]);
    }
    if (!c[0].constructed) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    if (c[0].children.size() != 1) {
        refuse(R::malformedAttributeValue);
    }
    const DerNode& claimed = c[0].children[0];
    if (claimed.tag != DerTags::sequence) {
        refuse(R::malformedAttributeValue);
    }
    if (!claimed.constructed) {
        throw DerCanonicalError(DerCanonicalError::Reason::unexpectedTag);
    }
    // An empty list, several roles, or a single element that is not a SEQUENCE all give this one
    // reason.
    if (claimed.children.size() != 1 || claimed.children[0].tag != DerTags::sequence) {
        refuse(R::notExactlyOneClaimedRole);
    }
    const auto role = CmsAttribute::decode(claimed.children[0], maximumSetMemberCount, maximumElementBytes);
    if (role.type() != padesRoleAttributeType()) {
        refuse(R::unsupportedClaimedAttributeType);
    }
    if (role.values().size() != 1) {
        refuse(R::attributeWithMultipleValues);
    }
    std::vector<std::uint8_t> content;
    try {
        // The attribute holds its value as encoded bytes, so the string needs a parse of its own.
        // Parser errors are mapped here, unlike those thrown for the outer layers.
        const DerNode value = derParseRoot(role.values().front());
        content = runDerMapped([&] { return derReadOctetString(value, DerTag::universal(12)); });
    } catch (const DerCanonicalError&) {
        refuse(R::malformedAttributeValue);
    }
    const std::string text(content.begin(), content.end());
    if (!PadesClaimedCapacity::unicodeScalarCount(text)) {
        refuse(R::claimedCapacityNotUtf8);
    }
    // A stored text that is not in Form C is refused, never repaired.
    return PadesClaimedCapacity::validateNormalized(text);
}

std::ostream& operator<<(std::ostream& out, const PadesSignerAttributesV2& value) {
    return out << "PadesSignerAttributesV2(" << value.claimedCapacity << ")";
}

} // namespace tesk
