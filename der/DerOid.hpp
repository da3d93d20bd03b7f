#pragma once

#include "der/DerHash.hpp"

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace tesk {

// An OBJECT IDENTIFIER held as its validated DER content octets; two identifiers are equal
// when their octets are.
class DerOid {
public:
    // Builds the identifier from its arcs; fewer than two arcs, a first arc above 2 or a second
    // arc above 39 under arcs 0 and 1 is a writer failure.
    static DerOid fromArcs(std::initializer_list<std::uint64_t> arcs);
    static DerOid fromArcs(std::span<const std::uint64_t> arcs);
    // Validates content octets (X.690, 8.19); a fault is an invalid object.
    static DerOid fromContent(std::span<const std::uint8_t> content);

    const std::vector<std::uint8_t>& content() const { return content_; }
    std::vector<std::uint64_t> arcs() const;
    // "1.2.840.113549.1.7.1"
    std::string dottedDecimal() const;

    friend bool operator==(const DerOid&, const DerOid&) = default;
    void hashInto(DerHasher& hasher) const { hasher.addBytes(content_); }

private:
    explicit DerOid(std::vector<std::uint8_t> content) : content_(std::move(content)) {}
    std::vector<std::uint8_t> content_;
};

std::ostream& operator<<(std::ostream& out, const DerOid& oid);

} // namespace tesk
