#pragma once

// A one-level DER reader: the elements of one content range read in order without building a
// tree, so that a list of hundreds of thousands of elements (the entries of a large CRL) costs
// no memory per element. Each identifier and length is checked by the rules of the tree parser;
// the content of a constructed element is looked at only when a reader is opened over it.

#include "der/DerNode.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tesk {

// One element without its children.
struct DerElement {
    DerTag tag;
    bool constructed = false;
    std::span<const std::uint8_t> content;
    std::span<const std::uint8_t> encoded;

    bool is(DerTag t, bool constructedForm) const { return tag == t && constructed == constructedForm; }
    // The element as a childless node, for the typed readers of primitive types (they look at
    // the identifier, the form and the content only).
    DerNode shallowNode() const { return DerNode{tag, constructed, content, encoded, {}}; }
};

// Reads one identifier and length at `position` of `input`, for an element that must end at or
// before `end`; on success `position` stands behind the element's header. Unmapped: reports
// DerFailure kinds exactly as the tree parser does.
DerElement derReadElementHeader(std::span<const std::uint8_t> input, std::size_t& position, std::size_t end);

// The elements of a content range in order. A copy is a save point. Unmapped: run it inside
// runDerMapped (or over input that derValidateRoot accepted, where it cannot fail).
class DerElementReader {
public:
    explicit DerElementReader(std::span<const std::uint8_t> content) : content_(content) {}
    explicit DerElementReader(const DerElement& constructed) : content_(constructed.content) {}

    bool atEnd() const { return position_ >= content_.size(); }
    // The next element; none left is a missing required element (invalid object).
    DerElement next();
    // The next element without taking it, or none at the end.
    std::optional<DerElement> peek() const;
    // The number of elements from here to the end; the reader does not move.
    std::size_t remainingCount() const;

private:
    std::span<const std::uint8_t> content_;
    std::size_t position_ = 0;
};

// Checks that `bytes` are exactly one element of strict DER, with the rules and the nesting
// limit of derParseRoot, without building nodes; returns the root without its children.
// Mapped: failures leave as DerCanonicalError with the tree parser's reasons.
DerElement derValidateRoot(std::span<const std::uint8_t> bytes);

} // namespace tesk
