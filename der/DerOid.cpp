/*
 * Converts object identifiers between numeric arcs, base-128 content octets and dotted text. Both
 * ways in, fromArcs and fromContent, finish their checks before calling the private constructor.
 * That is why arcs() can decode content_ without error handling. Text output and stream printing
 * are built on arcs().
 */
#include "der/DerOid.hpp"

#include "der/DerNode.hpp"

#include <charconv>
#include <ostream>

namespace tesk {

namespace {

// Collects 7-bit groups from the low end, then emits them in reverse with the top bit set on each
// but the last. 840 is 6 * 128 + 72, so it becomes 0x86 0x48. Ten groups cover 64 bits, and the
// do-while gives zero its one octet.
void appendBase128(std::vector<std::uint8_t>& out, std::uint64_t value) {
    std::uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

// The longest 64-bit value has 20 digits, so the buffer cannot run out and the error code needs no
// test.
void appendDecimal(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

DerOid DerOid::fromArcs(std::initializer_list<std::uint64_t> arcs) {
    return fromArcs(std::span<const std::uint64_t>(arcs.begin(), arcs.size()));
}

DerOid DerOid::fromArcs(std::span<const std::uint64_t> arcs) {
    if (arcs.size() < 2) {
        derFail(DerFailureKind::tooFewOidComponents);
    }
    // The first two arcs share one sub-identifier, so the second must stay below 40 under arcs 0
    // and 1 to be decodable. The last test keeps 2 * 40 + arcs[1] from wrapping.
    if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39) || arcs[1] > UINT64_MAX - 80) {
        derFail(DerFailureKind::invalidObject);
    }
    std::vector<std::uint8_t> content;
    appendBase128(content, arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        appendBase128(content, arcs[i]);
    }
    return DerOid(std::move(content));
}

DerOid DerOid::fromContent(std::span<const std::uint8_t> content) {
    if (content.empty()) {
        derFail(DerFailureKind::invalidObject);
    }
    std::size_t groupLength = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (groupLength == 0 && content[i] == 0x80) {
            derFail(DerFailureKind::invalidObject); // sub-identifier not in the fewest octets (8.19.2)
        }
        ++groupLength;
        // Nine groups of seven bits also fit the 64-bit accumulator in arcs() without loss.
        if (groupLength > 9) {
            derFail(DerFailureKind::invalidObject); // beyond 63 bits
        }
        if ((content[i] & 0x80) == 0) {
            groupLength = 0;
        }
    }
    if (groupLength != 0) {
        derFail(DerFailureKind::invalidObject); // the last sub-identifier never ends
    }
    return DerOid(std::vector<std::uint8_t>(content.begin(), content.end()));
}

std::vector<std::uint64_t> DerOid::arcs() const {
    std::vector<std::uint64_t> result;
    std::uint64_t value = 0;
    bool first = true;
    for (const auto octet : content_) {
        value = (value << 7) | (octet & 0x7F);
        if ((octet & 0x80) == 0) {
            if (first) {
                // Undoes first * 40 + second: 42 gives 1 and 2, while 120 gives 2 and 40, because
                // everything from 80 up belongs to arc 2.
                const std::uint64_t top = value < 40 ? 0 : (value < 80 ? 1 : 2);
                result.push_back(top);
                result.push_back(value - top * 40);
                first = false;
            } else {
                result.push_back(value);
            }
            value = 0;
        }
    }
    return result;
}

std::string DerOid::dottedDecimal() const {
    std::string text;
    for (const auto arc : arcs()) {
        if (!text.empty()) {
            text += '.';
        }
        appendDecimal(text, arc);
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const DerOid& oid) { return out << oid.dottedDecimal(); }

} // namespace tesk
