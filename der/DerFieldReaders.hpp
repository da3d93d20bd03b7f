#pragma once

// Typed readers of the universal types over parsed nodes. Each accepts exactly the DER form of
// its type and runs under the mapping, so every failure leaves as DerCanonicalError.

#include "der/DerNode.hpp"
#include "der/DerOid.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tesk {

struct DerBitString {
    std::vector<std::uint8_t> bytes;
    int unusedBits = 0;
    friend bool operator==(const DerBitString&, const DerBitString&) = default;
};

struct DerUtcTime {
    int year = 0; // four digits: 50-99 mean 1950-1999, 00-49 mean 2000-2049
    int month = 0;
    int day = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    friend bool operator==(const DerUtcTime&, const DerUtcTime&) = default;
};

struct DerGeneralizedTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    double fraction = 0.0;      // in [0, 1)
    std::string fractionDigits; // as written, empty when there is no fraction
    friend bool operator==(const DerGeneralizedTime&, const DerGeneralizedTime&) = default;
};

using DerElementList = std::span<const DerNode>;

// Unmapped type rules: they report DerFailure kinds and are meant to run inside runDerMapped
// (element readers of structures use them that way).
void derRequireTag(const DerNode& node, DerTag tag);
std::int64_t derReadInt64(const DerNode& node, DerTag tag = DerTags::integer);
std::vector<std::uint8_t> derReadMagnitude(const DerNode& node);
bool derReadBoolean(const DerNode& node);
void derReadNull(const DerNode& node);
std::vector<std::uint8_t> derReadOctetString(const DerNode& node, DerTag tag = DerTags::octetString);
DerBitString derReadBitString(const DerNode& node);
DerOid derReadOid(const DerNode& node);
DerUtcTime derReadUtcTime(const DerNode& node);
DerGeneralizedTime derReadGeneralizedTime(const DerNode& node);
// [n] EXPLICIT ... OPTIONAL: the inner element, or nullptr when the next element is not [n].
const DerNode* derTakeOptionalExplicit(DerElementCursor& cursor, std::uint64_t tagNumber);
// [n] EXPLICIT INTEGER DEFAULT d: an encoded default is refused.
std::int64_t derTakeExplicitIntWithDefault(DerElementCursor& cursor, std::uint64_t tagNumber, std::int64_t defaultValue);
// A SET OF in DER order under `tag`; the members in order.
DerElementList derReadSetOf(DerTag tag, const DerNode& node);

std::int64_t derDecodeIntAtIndex(DerElementList list, std::size_t position);
std::int64_t derDecodeTaggedIntAtIndex(DerElementList list, std::size_t position, std::uint64_t tagNumber);
std::vector<std::uint8_t> derDecodeIntegerBytes(const DerNode& node);
std::vector<std::uint8_t> derDecodeIntegerBytesAtIndex(DerElementList list, std::size_t position);
bool derDecodeBooleanAtIndex(DerElementList list, std::size_t position);
void derDecodeNull(const DerNode& node);
std::vector<std::uint8_t> derDecodeOctetString(const DerNode& node);
std::vector<std::uint8_t> derDecodeImplicitOctetString(const DerNode& node);
DerBitString derDecodeBitStringAtIndex(DerElementList list, std::size_t position);
DerBitString derParseBitString(const std::vector<std::uint8_t>& bytes);
DerOid derDecodeObjectIdentifier(const DerNode& node);
DerUtcTime derDecodeUtcTime(const DerNode& node);
DerGeneralizedTime derDecodeGeneralizedTime(const DerNode& node);

// A constructed SEQUENCE whose elements `reader` takes in order from a cursor; an element left
// afterwards is refused. Errors of other types thrown by the reader pass unchanged.
template <typename Reader>
auto derDecodeSequence(const DerNode& node, Reader&& reader) -> decltype(reader(std::declval<DerElementCursor&>())) {
    return runDerMapped([&]() -> decltype(auto) {
        if (!node.is(DerTags::sequence, true)) {
            derFail(DerFailureKind::unexpectedFieldType);
        }
        DerElementCursor cursor(node);
        auto result = reader(cursor);
        if (!cursor.atEnd()) {
            derFail(DerFailureKind::invalidObject);
        }
        return result;
    });
}

std::pair<const DerNode*, const DerNode*> derDecodePairSequence(const DerNode& node);

// The members of a SET OF under `tag` (the universal SET, or a context tag of an IMPLICIT
// SET OF), which must be in DER order; each member's `encoded` is its own DER encoding.
DerElementList derDecodeSetOf(DerTag tag, const DerNode& node);

} // namespace tesk
