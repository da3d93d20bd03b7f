#include "der/DerNode.hpp"

#include <limits>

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
        const std::size_t start = position_;
        DerNode node;

        // Identifier octets (X.690, 8.1.2).
        const std::uint8_t first = take(end);
        node.tag.tagClass = static_cast<DerTagClass>(first >> 6);
        node.constructed = (first & 0x20) != 0;
        std::uint64_t number = first & 0x1F;
        if (number == 0x1F) {
            number = 0;
            int octets = 0;
            for (;;) {
                if (position_ >= end) {
                    derFail(DerFailureKind::invalidObject); // high tag runs off the end
                }
                const std::uint8_t octet = input_[position_++];
                if (octets == 0 && octet == 0x80) {
                    derFail(DerFailureKind::invalidObject); // leading zero group (8.1.2.4.2 c)
                }
                if (++octets > 9) {
                    derFail(DerFailureKind::invalidObject);
                }
                number = (number << 7) | (octet & 0x7F);
                if ((octet & 0x80) == 0) {
                    break;
                }
            }
            if (number < 31) {
                derFail(DerFailureKind::invalidObject); // must use the low-tag form (10.1)
            }
        }
        if (node.tag.tagClass == DerTagClass::universal && number == 0) {
            derFail(DerFailureKind::invalidObject); // reserved for end-of-contents (8.1.5), which DER never has
        }
        node.tag.number = number;

        // Length octets: definite form, fewest octets (X.690, 10.1).
        const std::uint8_t lengthOctet = take(end);
        std::uint64_t length = 0;
        if (lengthOctet == 0x80) {
            derFail(DerFailureKind::unsupportedFieldLength); // indefinite form
        } else if (lengthOctet < 0x80) {
            length = lengthOctet;
        } else {
            const int count = lengthOctet & 0x7F;
            if (end - position_ < static_cast<std::size_t>(count)) {
                derFail(DerFailureKind::truncatedField);
            }
            if (count > 8) {
                derFail(DerFailureKind::invalidObject);
            }
            if (input_[position_] == 0) {
                derFail(DerFailureKind::unsupportedFieldLength); // a leading zero length octet
            }
            for (int i = 0; i < count; ++i) {
                length = (length << 8) | input_[position_++];
            }
            if (length < 128) {
                derFail(DerFailureKind::unsupportedFieldLength); // the short form fits
            }
            if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                derFail(DerFailureKind::invalidObject);
            }
        }
        if (length > end - position_) {
            derFail(DerFailureKind::truncatedField);
        }
        const std::size_t contentStart = position_;
        const std::size_t contentEnd = position_ + static_cast<std::size_t>(length);
        node.content = input_.subspan(contentStart, contentEnd - contentStart);

        if (node.constructed) {
            while (position_ < contentEnd) {
                node.children.push_back(parseElement(contentEnd, depth + 1));
            }
        } else {
            position_ = contentEnd;
        }
        node.encoded = input_.subspan(start, contentEnd - start);
        return node;
    }

    std::uint8_t take(std::size_t end) {
        if (position_ >= end) {
            derFail(DerFailureKind::truncatedField);
        }
        return input_[position_++];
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
    DerNode root = derParseRoot(copy);
    return DerOwnedRoot(std::move(copy), std::move(root));
}

} // namespace tesk
