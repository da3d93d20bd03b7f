/*
 * Parses a DER encoding into a tree of DerNode values by recursive descent and translates failure
 * kinds into error reasons. DerParser keeps one position that every level of the recursion moves
 * forward, and derReadElementHeader supplies the headers. The nodes hold spans rather than bytes,
 * so the buffer must outlive them; derParseRootOfCopy returns buffer and tree together.
 */
#include "der/DerNode.hpp"

#include "der/DerElementReader.hpp"


namespace tesk {

DerCanonicalError::Reason derMappedReason(DerFailureKind kind) noexcept {
    using R = DerCanonicalError::Reason;
    switch (kind) {
    case DerFailureKind::truncatedField: return R::truncatedValue;
    case DerFailureKind::unsupportedFieldLength: return R::unsupportedLengthForm;
    case DerFailureKind::invalidInteger: return R::nonMinimalInteger;
    case DerFailureKind::unexpectedFieldType: return R::unexpectedTag;
    case DerFailureKind::invalidString: return R::invalidStringEncoding;
    case DerFailureKind::tooFewOidComponents: return R::malformedObjectIdentifier;
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case DerFailureKind::invalidObject: break;
    }
    return R::malformedValue;
}

namespace {

class DerParser {
public:
    explicit DerParser(std::span<const std::uint8_t> input) : input_(input) {}

    DerNode parseRoot() {
        DerNode root = parseElement(input_.size(), 1);
        if (position_ != input_.size()) {
            derFail(DerFailureKind::invalidObject); // trailing octets after the root
        }
        return root;
    }

private:
    // Parses one element that must end at or before `end`.
    DerNode parseElement(std::size_t end, int depth) {
        // X.690 sets no depth limit; we do, before touching the element, so recursion is bounded.
        if (depth > derMaximumNestingDepth) {
            derFail(DerFailureKind::invalidObject);
        }
        // Identifier and length by the rules the one-level reader shares.
        const DerElement header = derReadElementHeader(input_, position_, end);
        DerNode node{header.tag, header.constructed, header.content, header.encoded, {}};
        // The header read left position_ on the first content octet, so adding the content size
        // gives the element's end.
        const std::size_t contentEnd = position_ + header.content.size();
        if (node.constructed) {
            // A child may not reach past contentEnd, so the loop stops exactly there and the next
            // sibling starts at the right octet.
            while (position_ < contentEnd) {
                node.children.push_back(parseElement(contentEnd, depth + 1));
            }
        } else {
            position_ = contentEnd;
        }
        return node;
    }

    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
};

} // namespace

DerNode derParseRoot(std::span<const std::uint8_t> bytes) {
    return runDerMapped([&] { return DerParser(bytes).parseRoot(); });
}

DerNode derParseRootOfArray(const std::vector<std::uint8_t>& bytes) {
    return derParseRoot(std::span<const std::uint8_t>(bytes));
}

DerOwnedRoot derParseRootOfCopy(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    // Parses the copy, not the caller's span: the nodes must point into the vector that moves into
    // the result with them.
    DerNode root = derParseRoot(copy);
    return DerOwnedRoot(std::move(copy), std::move(root));
}

} // namespace tesk
