/*
 * Reads DER one element at a time straight from the byte span, without building nodes.
 * derReadElementHeader decodes an identifier and a length and checks that the content fits before
 * the given end. next() uses it and then steps over the content, while peek() and remainingCount()
 * run next() on a copy of the reader. derValidateRoot walks a whole encoding by opening a reader
 * over the content of each constructed element, and it alone maps the DerFailure exceptions that
 * the rest let through.
 */
#include "der/DerElementReader.hpp"

#include <limits>

namespace tesk {

DerElement derReadElementHeader(std::span<const std::uint8_t> input, std::size_t& position, std::size_t end) {
    const std::size_t start = position;
    // Work on a local copy: `position` is written only at the end, so a failure leaves the
    // caller's value unchanged.
    std::size_t at = position;
    const auto take = [&]() -> std::uint8_t {
        if (at >= end) {
            derFail(DerFailureKind::truncatedField);
        }
        return input[at++];
    };
    DerElement element;

    // Identifier octets (X.690, 8.1.2).
    const std::uint8_t first = take();
    element.tag.tagClass = static_cast<DerTagClass>(first >> 6);
    element.constructed = (first & 0x20) != 0;
    std::uint64_t number = first & 0x1F;
    if (number == 0x1F) {
        number = 0;
        int octets = 0;
        for (;;) {
            if (at >= end) {
                derFail(DerFailureKind::invalidObject); // high tag runs off the end
            }
            const std::uint8_t octet = input[at++];
            if (octets == 0 && octet == 0x80) {
                derFail(DerFailureKind::invalidObject); // leading zero group (8.1.2.4.2 c)
            }
            // Nine groups of 7 bits make 63 bits, so the shift below cannot push bits out of the
            // 64-bit number.
            if (++octets > 9) {
                derFail(DerFailureKind::invalidObject);
            }
            // The high bit marks that more groups follow: 0x81 0x00 gives 1, then (1 << 7) | 0 =
            // 128.
            number = (number << 7) | (octet & 0x7F);
            if ((octet & 0x80) == 0) {
                break;
            }
        }
        if (number < 31) {
            derFail(DerFailureKind::invalidObject); // must use the low-tag form (10.1)
        }
    }
    if (element.tag.tagClass == DerTagClass::universal && number == 0) {
        derFail(DerFailureKind::invalidObject); // reserved for end-of-contents (8.1.5), which DER never has
    }
    element.tag.number = number;

    // Length octets: definite form, fewest octets (X.690, 10.1).
    const std::uint8_t lengthOctet = take();
    std::uint64_t length = 0;
    if (lengthOctet == 0x80) {
        derFail(DerFailureKind::unsupportedFieldLength); // indefinite form
    } else if (lengthOctet < 0x80) {
        length = lengthOctet;
    } else {
        const int count = lengthOctet & 0x7F;
        // Must come before input[at] is read below. The count is at least 1 here, because 0x80 was
        // refused above.
        if (end - at < static_cast<std::size_t>(count)) {
            derFail(DerFailureKind::truncatedField);
        }
        if (count > 8) {
            derFail(DerFailureKind::invalidObject);
        }
        if (input[at] == 0) {
            derFail(DerFailureKind::unsupportedFieldLength); // a leading zero length octet
        }
        for (int i = 0; i < count; ++i) {
            // Big-endian: 0x82 0x01 0x00 gives 1, then 256.
            length = (length << 8) | input[at++];
        }
        if (length < 128) {
            derFail(DerFailureKind::unsupportedFieldLength); // the short form fits
        }
        if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            derFail(DerFailureKind::invalidObject);
        }
    }
    // Written as a subtraction because at + length could wrap around for a huge length; `at` is
    // never beyond `end` here.
    if (length > end - at) {
        derFail(DerFailureKind::truncatedField);
    }
    const std::size_t contentEnd = at + static_cast<std::size_t>(length);
    element.content = input.subspan(at, contentEnd - at);
    element.encoded = input.subspan(start, contentEnd - start);
    // The position stands on the first content octet, so a caller can either descend into the
    // content or add its size to skip it.
    position = at;
    return element;
}

DerElement DerElementReader::next() {
    if (atEnd()) {
        derFail(DerFailureKind::invalidObject);
    }
    std::size_t at = position_;
    DerElement element = derReadElementHeader(content_, at, content_.size());
    // Reached only when the header was accepted, so a reader whose next() threw has not moved.
    position_ = at + element.content.size();
    return element;
}

std::optional<DerElement> DerElementReader::peek() const {
    if (atEnd()) {
        return std::nullopt;
    }
    DerElementReader copy = *this;
    return copy.next();
}

std::size_t DerElementReader::remainingCount() const {
    DerElementReader copy = *this;
    std::size_t count = 0;
    // Reads the header of each remaining element, so the cost grows with their number and a
    // malformed one throws.
    while (!copy.atEnd()) {
        copy.next();
        ++count;
    }
    return count;
}

namespace {

// Depth first over the content of a constructed element, with the tree parser's depth rule:
// the root is at depth 1 and an element deeper than the limit is refused before it is read.
void validateContent(std::span<const std::uint8_t> content, int depth) {
    DerElementReader reader(content);
    while (!reader.atEnd()) {
        // Tested inside the loop, so an empty constructed element at depth 50 passes and only an
        // element present at depth 51 is refused.
        if (depth > derMaximumNestingDepth) {
            derFail(DerFailureKind::invalidObject);
        }
        const DerElement element = reader.next();
        if (element.constructed) {
            validateContent(element.content, depth + 1);
        }
    }
}

} // namespace

DerElement derValidateRoot(std::span<const std::uint8_t> bytes) {
    return runDerMapped([&] {
        std::size_t position = 0;
        const DerElement root = derReadElementHeader(bytes, position, bytes.size());
        if (root.constructed) {
            validateContent(root.content, 2);
        }
        // Checked after the content, so an error inside the root is reported before trailing
        // octets are.
        if (root.encoded.size() != bytes.size()) {
            derFail(DerFailureKind::invalidObject); // trailing octets after the root
        }
        return root;
    });
}

} // namespace tesk
