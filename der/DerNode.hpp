#pragma once

// The strict DER reader: one element of canonical DER (X.690, clause 10) parsed into a tree of
// nodes whose byte ranges lie in the caller's buffer, and the mapping that turns the reader's
// and writer's failure kinds into DerCanonicalError.

#include "der/DerCanonicalError.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>
#include <vector>

namespace tesk {

enum class DerTagClass : std::uint8_t { universal, application, contextSpecific, privateUse };

// An identifier without its form: class and tag number.
struct DerTag {
    DerTagClass tagClass = DerTagClass::universal;
    std::uint64_t number = 0;

    static constexpr DerTag universal(std::uint64_t n) { return {DerTagClass::universal, n}; }
    static constexpr DerTag context(std::uint64_t n) { return {DerTagClass::contextSpecific, n}; }

    friend constexpr bool operator==(const DerTag&, const DerTag&) = default;
};

namespace DerTags {
inline constexpr DerTag boolean = DerTag::universal(1);
inline constexpr DerTag integer = DerTag::universal(2);
inline constexpr DerTag bitString = DerTag::universal(3);
inline constexpr DerTag octetString = DerTag::universal(4);
inline constexpr DerTag null = DerTag::universal(5);
inline constexpr DerTag objectIdentifier = DerTag::universal(6);
inline constexpr DerTag utf8String = DerTag::universal(12);
inline constexpr DerTag sequence = DerTag::universal(16);
inline constexpr DerTag set = DerTag::universal(17);
inline constexpr DerTag utcTime = DerTag::universal(23);
inline constexpr DerTag generalizedTime = DerTag::universal(24);
} // namespace DerTags

// One parsed element. `content` is the content octets (for a constructed element too),
// `encoded` the element's exact octets in the input; both point into the parsed buffer.
struct DerNode {
    DerTag tag;
    bool constructed = false;
    std::span<const std::uint8_t> content;
    std::span<const std::uint8_t> encoded;
    std::vector<DerNode> children;

    bool is(DerTag t, bool constructedForm) const { return tag == t && constructed == constructedForm; }
};

// How the DER reader and writer report a failure; runDerMapped turns it into a reason.
enum class DerFailureKind {
    truncatedField,
    unsupportedFieldLength,
    invalidInteger,
    unexpectedFieldType,
    invalidString,
    tooFewOidComponents,
    invalidObject,
};

class DerFailure final : public std::exception {
public:
    explicit DerFailure(DerFailureKind k) : kind(k) {}
    const char* what() const noexcept override { return "DER reader or writer failure"; }
    DerFailureKind kind;
};

[[noreturn]] inline void derFail(DerFailureKind kind) { throw DerFailure(kind); }

DerCanonicalError::Reason derMappedReason(DerFailureKind kind) noexcept;

// Runs one DER read or write; a failure of the reader or writer leaves as DerCanonicalError,
// every other error (a profile error, or a DerCanonicalError thrown by a field reader itself)
// passes unchanged.
template <typename Body>
auto runDerMapped(Body&& body) -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (const DerFailure& failure) {
        throw DerCanonicalError(derMappedReason(failure.kind));
    }
}

inline constexpr int derMaximumNestingDepth = 50;

// Parses exactly one element covering all of `bytes`; the nodes refer to `bytes`.
DerNode derParseRoot(std::span<const std::uint8_t> bytes);

// The same for a whole byte array.
DerNode derParseRootOfArray(const std::vector<std::uint8_t>& bytes);

// A root parsed from a private copy of the input: the nodes refer to `bytes`, which moves
// with the value (a vector's storage stays where it is when the vector is moved).
struct DerOwnedRoot {
    std::vector<std::uint8_t> bytes;
    DerNode root;

    DerOwnedRoot(std::vector<std::uint8_t> b, DerNode r) : bytes(std::move(b)), root(std::move(r)) {}
    DerOwnedRoot(DerOwnedRoot&&) = default;
    DerOwnedRoot& operator=(DerOwnedRoot&&) = default;
    DerOwnedRoot(const DerOwnedRoot&) = delete;
    DerOwnedRoot& operator=(const DerOwnedRoot&) = delete;
};

DerOwnedRoot derParseRootOfCopy(std::span<const std::uint8_t> bytes);

// The in-order visit of a constructed node's children. A copy is a save point.
class DerElementCursor {
public:
    explicit DerElementCursor(std::span<const DerNode> elements) : elements_(elements) {}
    explicit DerElementCursor(const DerNode& constructed) : elements_(constructed.children) {}

    bool atEnd() const { return position_ >= elements_.size(); }
    // The next element without taking it, or nullptr.
    const DerNode* peek() const { return atEnd() ? nullptr : &elements_[position_]; }
    // The next element, or nullptr when none is left.
    const DerNode* next() { return atEnd() ? nullptr : &elements_[position_++]; }
    // The next element; none left is a missing required element (invalid object).
    const DerNode& nextRequired() {
        if (atEnd()) {
            derFail(DerFailureKind::invalidObject);
        }
        return elements_[position_++];
    }
    // True when the next element has this tag; it is not taken.
    bool nextHasTag(DerTag tag) const { return !atEnd() && elements_[position_].tag == tag; }

private:
    std::span<const DerNode> elements_;
    std::size_t position_ = 0;
};

} // namespace tesk
