#pragma once

// The DER writer: definite lengths in the fewest octets, a constructed element closed with its
// length once its content is written, and SET OF members ordered as X.690, 11.6 demands.

#include "der/DerNode.hpp"
#include "der/DerOid.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tesk {

class DerWriter {
public:
    DerWriter() { bytes_.reserve(1024); }

    void appendPrimitive(DerTag tag, std::span<const std::uint8_t> content);
    // Writes the element's content with `body` and then fixes up its length.
    template <typename Body>
    void appendConstructed(DerTag tag, Body&& body) {
        appendIdentifier(tag, true);
        const std::size_t contentStart = bytes_.size();
        body();
        insertLength(contentStart, bytes_.size() - contentStart);
    }
    // A parsed element written again from its parts (identifier, content or children); for a
    // strictly parsed node this reproduces its input octets.
    void appendNode(const DerNode& node);
    // An element that is already DER, copied verbatim.
    void appendEncoded(std::span<const std::uint8_t> element);
    // A constructed element of the given encodings, sorted ascending by the SET OF order
    // (stable: members that compare equal keep their order).
    void appendSetOf(DerTag tag, std::vector<std::vector<std::uint8_t>> memberEncodings);

    void appendInteger(std::int64_t value);
    void appendOid(const DerOid& oid) { appendPrimitive(DerTags::objectIdentifier, oid.content()); }
    void appendNull() { appendPrimitive(DerTags::null, {}); }
    void appendOctetString(std::span<const std::uint8_t> content) { appendPrimitive(DerTags::octetString, content); }

    // Content octets only, for an element whose header the caller writes.
    void appendRawContent(std::span<const std::uint8_t> octets);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    void appendIdentifier(DerTag tag, bool constructed);
    void insertLength(std::size_t at, std::size_t length);

    std::vector<std::uint8_t> bytes_;
};

// The SET OF order of X.690, 11.6: octet-wise, the shorter padded with zero octets.
// Returns <0, 0 or >0.
int derSetOfCompare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The minimal two's-complement content octets of an integer.
std::vector<std::uint8_t> derIntegerContent(std::int64_t value);

// Content octets of a non-negative INTEGER given as a big-endian magnitude, for a primitive
// INTEGER element that the caller opens: an empty magnitude is 0x00, a magnitude with its top
// bit set gets one 0x00 in front, redundant leading zero octets are dropped.
void serializeMagnitudeInteger(DerWriter& writer, std::span<const std::uint8_t> magnitude);
// The whole INTEGER element of a magnitude.
void appendMagnitudeInteger(DerWriter& writer, std::span<const std::uint8_t> magnitude);

// The DER of one value written by `body` into a fresh writer, under the mapping.
template <typename Body>
std::vector<std::uint8_t> derEncoded(Body&& body) {
    return runDerMapped([&] {
        DerWriter writer;
        body(writer);
        return writer.take();
    });
}

// Writes each element (anything with serialize(DerWriter&)) on its own and the encodings as a
// SET OF under `tag`.
template <typename Range>
void serializeDerSetOf(DerWriter& writer, DerTag tag, const Range& elements) {
    std::vector<std::vector<std::uint8_t>> encodings;
    for (const auto& element : elements) {
        DerWriter one;
        element.serialize(one);
        encodings.push_back(one.take());
    }
    writer.appendSetOf(tag, std::move(encodings));
}

template <typename Range>
void serializeDerSetOfMapped(DerWriter& writer, const Range& elements) {
    runDerMapped([&] { serializeDerSetOf(writer, DerTags::set, elements); });
}

template <typename Range>
void serializeDerImplicitSetOfMapped(DerWriter& writer, const Range& elements) {
    runDerMapped([&] { serializeDerSetOf(writer, DerTag::context(0), elements); });
}

// One SEQUENCE whose content the request writes itself (a time-stamp request).
template <typename Request>
void derEncodeTimeStampRequest(DerWriter& writer, const Request& request) {
    runDerMapped([&] { writer.appendConstructed(DerTags::sequence, [&] { request.serialize(writer); }); });
}

} // namespace tesk
