/*
 * Turns parsed DER nodes into C++ values and refuses encodings that break the DER form of the
 * type. The derRead and derTake functions hold the rules and throw DerFailure; the derDecode
 * functions wrap them in runDerMapped, so their callers get DerCanonicalError instead. A typical
 * reader checks the tag, then the form, then the content, and that order decides which failure is
 * reported when several apply. Octets and numbers are copied out, but element pointers and lists
 * refer into the node tree, which must outlive them.
 */
#include "der/DerFieldReaders.hpp"

#include "der/DerWriter.hpp"
#include "platform/Checked.hpp"

#include <cmath>

namespace tesk {

namespace {

[[noreturn]] void invalid() { derFail(DerFailureKind::invalidObject); }

void requirePrimitive(const DerNode& node) {
    if (node.constructed) {
        invalid();
    }
}

void checkMinimalInteger(std::span<const std::uint8_t> c) {
    if (c.empty()) {
        derFail(DerFailureKind::invalidInteger);
    }
    // The first nine bits may not all be equal. 00 7F is refused because 7F alone is already 127,
    // while 00 80 is kept because 80 alone would mean -128.
    if (c.size() >= 2 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80))) {
        derFail(DerFailureKind::invalidInteger); // not in the fewest octets (X.690, 8.3.2)
    }
}

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

int twoDigits(std::span<const std::uint8_t> c, std::size_t at) {
    // The bounds test comes first, so a short string is refused before it is indexed.
    if (at + 2 > c.size() || !isDigit(c[at]) || !isDigit(c[at + 1])) {
        invalid();
    }
    return (c[at] - '0') * 10 + (c[at + 1] - '0');
}

// Needs a month from 1 to 12, as it indexes the table. The century rule makes February 28 days
// long in 1900 and 29 in 2000.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) {
        return 29;
    }
    return days[month - 1];
}

void checkCalendar(int year, int month, int day, int hours, int minutes, int seconds) {
    // The month range must stay ahead of daysInMonth: the short-circuit keeps a month of 0 or 13
    // from indexing outside its table. Seconds up to 61 are accepted.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hours > 23 || minutes > 59 ||
        seconds > 61) {
        invalid();
    }
}

} // namespace

void derRequireTag(const DerNode& node, DerTag tag) {
    if (node.tag != tag) {
        derFail(DerFailureKind::unexpectedFieldType);
    }
}

std::int64_t derReadInt64(const DerNode& node, DerTag tag) {
    derRequireTag(node, tag);
    requirePrimitive(node);
    checkMinimalInteger(node.content);
    // The content is already known to be minimal, so a ninth octet means a value outside the int64
    // range, such as 00 80 followed by seven zero octets for 2^63.
    if (node.content.size() > 8) {
        invalid();
    }
    // Starting from all ones extends the sign of short negative values: FF 7F becomes ...FF FF 7F,
    // which is -129. Reading content[0] relies on checkMinimalInteger having refused empty
    // content.
    std::uint64_t value = (node.content[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (const auto octet : node.content) {
        value = (value << 8) | octet;
    }
    return static_cast<std::int64_t>(value);
}

std::vector<std::uint8_t> derReadMagnitude(const DerNode& node) {
    derRequireTag(node, DerTags::integer);
    requirePrimitive(node);
    checkMinimalInteger(node.content);
    if (node.content[0] >= 0x80) {
        derFail(DerFailureKind::invalidInteger); // negative where a magnitude is read
    }
    // A leading 00 only keeps the sign positive, so 00 80 yields the single octet 80. Zero is
    // encoded as 00 and therefore yields an empty vector.
    const auto magnitude = node.content[0] == 0x00 ? node.content.subspan(1) : node.content;
    return {magnitude.begin(), magnitude.end()};
}

bool derReadBoolean(const DerNode& node) {
    derRequireTag(node, DerTags::boolean);
    if (node.constructed || node.content.size() != 1) {
        invalid();
    }
    if (node.content[0] == 0x00) {
        return false;
    }
    if (node.content[0] == 0xFF) {
        return true;
    }
    invalid(); // DER allows only 0xFF for TRUE (11.1)
}

void derReadNull(const DerNode& node) {
    derRequireTag(node, DerTags::null);
    if (node.constructed) {
        // A constructed NULL counts as a wrong type here, unlike in the readers that use
        // requirePrimitive, which report invalidObject.
        derFail(DerFailureKind::unexpectedFieldType);
    }
    if (!node.content.empty()) {
        invalid();
    }
}

std::vector<std::uint8_t> derReadOctetString(const DerNode& node, DerTag tag) {
    derRequireTag(node, tag);
    requirePrimitive(node); // DER has no constructed strings (10.2)
    return {node.content.begin(), node.content.end()};
}

DerBitString derReadBitString(const DerNode& node) {
    derRequireTag(node, DerTags::bitString);
    requirePrimitive(node);
    const auto c = node.content;
    // The first content octet gives the number of unused bits in the last octet, so it must be
    // present and at most 7.
    if (c.empty() || c[0] > 7) {
        invalid();
    }
    const int unused = c[0];
    // Only the count octet is there: the bit string is empty and has no last octet in which bits
    // could be unused.
    if (c.size() == 1) {
        if (unused != 0) {
            invalid();
        }
        return {};
    }
    // With 3 unused bits the mask is (1 << 3) - 1 = 7, so a last octet of A8 passes and A9 is
    // refused.
    if ((c.back() & ((1u << unused) - 1)) != 0) {
        invalid(); // unused bits must be zero (11.2.1)
    }
    return {{c.begin() + 1, c.end()}, unused};
}

DerOid derReadOid(const DerNode& node) {
    derRequireTag(node, DerTags::objectIdentifier);
    requirePrimitive(node);
    return DerOid::fromContent(node.content);
}

DerUtcTime derReadUtcTime(const DerNode& node) {
    derRequireTag(node, DerTags::utcTime);
    requirePrimitive(node);
    const auto c = node.content;
    // YYMMDDhhmmssZ (11.8)
    if (c.size() != 13 || c[12] != 'Z') {
        invalid();
    }
    DerUtcTime t;
    const int yy = twoDigits(c, 0);
    // The two-digit year turns over between 49, read as 2049, and 50, read as 1950.
    t.year = yy >= 50 ? 1900 + yy : 2000 + yy;
    t.month = twoDigits(c, 2);
    t.day = twoDigits(c, 4);
    t.hours = twoDigits(c, 6);
    t.minutes = twoDigits(c, 8);
    t.seconds = twoDigits(c, 10);
    checkCalendar(t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
    return t;
}

DerGeneralizedTime derReadGeneralizedTime(const DerNode& node) {
    derRequireTag(node, DerTags::generalizedTime);
    requirePrimitive(node);
    const auto c = node.content;
    // YYYYMMDDhhmmss[.f*]Z with no trailing zero in the fraction (11.7)
    if (c.size() < 15 || c.back() != 'Z') {
        invalid();
    }
    DerGeneralizedTime t;
    // The year is read as two halves: "20" and "24" give 20 * 100 + 24 = 2024.
    t.year = twoDigits(c, 0) * 100 + twoDigits(c, 2);
    t.month = twoDigits(c, 4);
    t.day = twoDigits(c, 6);
    t.hours = twoDigits(c, 8);
    t.minutes = twoDigits(c, 10);
    t.seconds = twoDigits(c, 12);
    // Index of the final Z. At 14 it directly follows the seconds and there is no fraction.
    const std::size_t zulu = c.size() - 1;
    if (zulu != 14) {
        // zulu == 15 means a dot with no digit after it. The last test refuses ".50Z", while ".5Z"
        // passes.
        if (c[14] != '.' || zulu == 15 || c[zulu - 1] == '0') {
            invalid();
        }
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01. The sum is
        // a rounded double, so fractionDigits keeps the exact digits beside it.
        double scale = 0.1;
        for (std::size_t i = 15; i < zulu; ++i) {
            if (!isDigit(c[i])) {
                invalid();
            }
            t.fractionDigits.push_back(static_cast<char>(c[i]));
            t.fraction += (c[i] - '0') * scale;
            scale /= 10;
        }
        if (t.fraction >= 1.0) {
            t.fraction = std::nextafter(1.0, 0.0); // long fractions round up; the value is below 1
        }
    }
    checkCalendar(t.year, t.month, t.day, t.hours, t.minutes, t.seconds);
    return t;
}

const DerNode* derTakeOptionalExplicit(DerElementCursor& cursor, std::uint64_t tagNumber) {
    // On another tag or at the end the cursor stays put, so the caller can try the next field of
    // its structure.
    if (!cursor.nextHasTag(DerTag::context(tagNumber))) {
        return nullptr;
    }
    const DerNode& element = *cursor.next();
    // An EXPLICIT tag wraps exactly one complete element, so an empty wrapper or a second child is
    // refused.
    if (!element.constructed || element.children.size() != 1) {
        invalid();
    }
    return &element.children.front();
}

// With a default of 1, an absent field returns 1, an encoded 2 returns 2 and an encoded 1 is
// refused. The inner element must carry the INTEGER tag.
std::int64_t derTakeExplicitIntWithDefault(DerElementCursor& cursor, std::uint64_t tagNumber, std::int64_t defaultValue) {
    const DerNode* inner = derTakeOptionalExplicit(cursor, tagNumber);
    if (inner == nullptr) {
        return defaultValue;
    }
    const auto value = derReadInt64(*inner);
    if (value == defaultValue) {
        invalid(); // DER omits a value equal to its DEFAULT (11.5)
    }
    return value;
}

DerElementList derReadSetOf(DerTag tag, const DerNode& node) {
    if (!node.is(tag, true)) {
        derFail(DerFailureKind::unexpectedFieldType);
    }
    // Comparing neighbours is enough to establish the whole order. Members that compare equal
    // pass, and a list of none or one needs no comparison.
    for (std::size_t i = 1; i < node.children.size(); ++i) {
        if (derSetOfCompare(node.children[i].encoded, node.children[i - 1].encoded) < 0) {
            invalid(); // SET OF members out of DER order (11.6)
        }
    }
    // The result is a view of the node's own children, not a copy, so `node` must outlive it.
    return node.children;
}

namespace {

const DerNode& at(DerElementList list, std::size_t position) {
    // Callers check the list's length first; a position outside it is a programming error.
    teskPrecondition(position < list.size(), "DER element position outside the list");
    return list[position];
}

} // namespace

std::int64_t derDecodeIntAtIndex(DerElementList list, std::size_t position) {
    return runDerMapped([&] { return derReadInt64(at(list, position)); });
}
// For an IMPLICIT tag: the context tag replaces the INTEGER tag on the node, and the content rules
// stay the same.
std::int64_t derDecodeTaggedIntAtIndex(DerElementList list, std::size_t position, std::uint64_t tagNumber) {
    return runDerMapped([&] { return derReadInt64(at(list, position), DerTag::context(tagNumber)); });
}
std::vector<std::uint8_t> derDecodeIntegerBytes(const DerNode& node) {
    return runDerMapped([&] { return derReadMagnitude(node); });
}
std::vector<std::uint8_t> derDecodeIntegerBytesAtIndex(DerElementList list, std::size_t position) {
    return derDecodeIntegerBytes(at(list, position));
}
bool derDecodeBooleanAtIndex(DerElementList list, std::size_t position) {
    return runDerMapped([&] { return derReadBoolean(at(list, position)); });
}
void derDecodeNull(const DerNode& node) {
    runDerMapped([&] { derReadNull(node); });
}
std::vector<std::uint8_t> derDecodeOctetString(const DerNode& node) {
    return runDerMapped([&] { return derReadOctetString(node); });
}
// Expects the context tag [0] in place of the OCTET STRING tag; a node with the universal tag is
// refused.
std::vector<std::uint8_t> derDecodeImplicitOctetString(const DerNode& node) {
    return runDerMapped([&] { return derReadOctetString(node, DerTag::context(0)); });
}
DerBitString derDecodeBitStringAtIndex(DerElementList list, std::size_t position) {
    return runDerMapped([&] { return derReadBitString(at(list, position)); });
}
// The root's spans point into `bytes`, but the returned value owns its octets and does not depend
// on that buffer.
DerBitString derParseBitString(const std::vector<std::uint8_t>& bytes) {
    const DerNode root = derParseRootOfArray(bytes);
    return runDerMapped([&] { return derReadBitString(root); });
}
DerOid derDecodeObjectIdentifier(const DerNode& node) {
    return runDerMapped([&] { return derReadOid(node); });
}
DerUtcTime derDecodeUtcTime(const DerNode& node) {
    return runDerMapped([&] { return derReadUtcTime(node); });
}
DerGeneralizedTime derDecodeGeneralizedTime(const DerNode& node) {
    return runDerMapped([&] { return derReadGeneralizedTime(node); });
}

// Fewer than two elements fail in nextRequired, and a third is refused by derDecodeSequence once
// the reader returns. Both pointers refer to children of `node`.
std::pair<const DerNode*, const DerNode*> derDecodePairSequence(const DerNode& node) {
    return derDecodeSequence(node, [](DerElementCursor& in) {
        const DerNode* first = &in.nextRequired();
        const DerNode* second = &in.nextRequired();
        return std::pair{first, second};
    });
}

DerElementList derDecodeSetOf(DerTag tag, const DerNode& node) {
    return runDerMapped([&] { return derReadSetOf(tag, node); });
}

} // namespace tesk
