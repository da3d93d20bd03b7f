/*
 * Appends DER elements to one growing byte vector. The identifier and content are written first
 * and the length is then inserted between them, because its size depends on the content. Nested
 * elements therefore close from the inside out, and each insertion shifts the octets behind it.
 * The free functions supply the SET OF order and the minimal integer content that the members
 * build on.
 */
#include "der/DerWriter.hpp"

#include <algorithm>

namespace tesk {

// Numbers from 31 up do not fit the low five bits; those are set to ones and the number follows in
// base 128, so 31 ends as 0x1F 0x1F.
void DerWriter::appendIdentifier(DerTag tag, bool constructed) {
    const auto classBits = static_cast<std::uint8_t>(static_cast<std::uint8_t>(tag.tagClass) << 6);
    const std::uint8_t formBit = constructed ? 0x20 : 0x00;
    if (tag.number < 31) {
        bytes_.push_back(static_cast<std::uint8_t>(classBits | formBit | tag.number));
        return;
    }
    bytes_.push_back(static_cast<std::uint8_t>(classBits | formBit | 0x1F));
    std::uint8_t groups[10];
    int count = 0;
    std::uint64_t number = tag.number;
    do {
        groups[count++] = static_cast<std::uint8_t>(number & 0x7F);
        number >>= 7;
    } while (number != 0);
    while (count > 1) {
        bytes_.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    }
    bytes_.push_back(groups[0]);
}

// `at` must be the position right after the identifier. Length 100 is the single octet 0x64; 300
// becomes 0x82 0x01 0x2C, a count of two followed by the big-endian value.
void DerWriter::insertLength(std::size_t at, std::size_t length) {
    std::uint8_t header[9];
    std::size_t size = 0;
    if (length < 128) {
        header[size++] = static_cast<std::uint8_t>(length);
    } else {
        std::uint8_t octets[8];
        int count = 0;
        for (std::size_t rest = length; rest != 0; rest >>= 8) {
            octets[count++] = static_cast<std::uint8_t>(rest & 0xFF);
        }
        header[size++] = static_cast<std::uint8_t>(0x80 | count);
        while (count > 0) {
            header[size++] = octets[--count];
        }
    }
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at), header, header + size);
}

void DerWriter::appendPrimitive(DerTag tag, std::span<const std::uint8_t> content) {
    appendIdentifier(tag, false);
    const std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), content.begin(), content.end());
    insertLength(at, content.size());
}

// Recurses once per nesting level. A constructed node is written from its children alone, and its
// own content field is not consulted.
void DerWriter::appendNode(const DerNode& node) {
    if (!node.constructed) {
        appendPrimitive(node.tag, node.content);
        return;
    }
    appendConstructed(node.tag, [&] {
        for (const auto& child : node.children) {
            appendNode(child);
        }
    });
}

void DerWriter::appendEncoded(std::span<const std::uint8_t> element) {
    bytes_.insert(bytes_.end(), element.begin(), element.end());
}

void DerWriter::appendRawContent(std::span<const std::uint8_t> octets) {
    bytes_.insert(bytes_.end(), octets.begin(), octets.end());
}

// The encodings arrive by value, so sorting leaves the caller's order untouched.
void DerWriter::appendSetOf(DerTag tag, std::vector<std::vector<std::uint8_t>> memberEncodings) {
    std::stable_sort(memberEncodings.begin(), memberEncodings.end(),
                     [](const auto& a, const auto& b) { return derSetOfCompare(a, b) < 0; });
    appendConstructed(tag, [&] {
        for (const auto& member : memberEncodings) {
            appendEncoded(member);
        }
    });
}

void DerWriter::appendInteger(std::int64_t value) { appendPrimitive(DerTags::integer, derIntegerContent(value)); }

// {01} and {01 00} compare equal, while {01} sorts before {01 02} because the remaining octet is
// not zero.
int derSetOfCompare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    // The shorter one is padded with zero octets: the longer is greater only if its rest is not zero.
    const auto& longer = a.size() > b.size() ? a : b;
    for (std::size_t i = common; i < longer.size(); ++i) {
        if (longer[i] != 0) {
            return a.size() > b.size() ? 1 : -1;
        }
    }
    return 0;
}

std::vector<std::uint8_t> derIntegerContent(std::int64_t value) {
    std::vector<std::uint8_t> octets;
    for (int shift = 56; shift >= 0; shift -= 8) {
        octets.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> shift));
    }
    std::size_t first = 0;
    // Drops a leading octet while it only repeats the sign bit of the next one: 127 is 7F, 128
    // stays 00 80 and -128 is 80. The bound on `first` leaves one octet for 0 and -1.
    while (first + 1 < octets.size() && ((octets[first] == 0x00 && octets[first + 1] < 0x80) ||
                                         (octets[first] == 0xFF && octets[first + 1] >= 0x80))) {
        ++first;
    }
    return {octets.begin() + static_cast<std::ptrdiff_t>(first), octets.end()};
}

void serializeMagnitudeInteger(DerWriter& writer, std::span<const std::uint8_t> magnitude) {
    std::size_t first = 0;
    // A zero in front of an octet with its top bit set is kept as the sign octet, so 00 00 80
    // shrinks to 00 80 and gets no second one below.
    while (first + 1 < magnitude.size() && magnitude[first] == 0x00 && magnitude[first + 1] < 0x80) {
        ++first;
    }
    const auto rest = magnitude.subspan(first);
    if (rest.empty()) {
        const std::uint8_t zero = 0x00;
        writer.appendRawContent({&zero, 1});
        return;
    }
    if (rest[0] >= 0x80) {
        const std::uint8_t sign = 0x00;
        writer.appendRawContent({&sign, 1});
    }
    writer.appendRawContent(rest);
}

// The content goes through its own writer first, so that the element's length counts a sign octet
// if one was added.
void appendMagnitudeInteger(DerWriter& writer, std::span<const std::uint8_t> magnitude) {
    DerWriter content;
    serializeMagnitudeInteger(content, magnitude);
    writer.appendPrimitive(DerTags::integer, content.bytes());
}

} // namespace tesk
