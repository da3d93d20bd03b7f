/*
 * Builds and queries the values of parsed PDF objects. Short byte strings sit inside
 * PdfSharedBytes and longer ones in a counted block, while arrays and dictionaries keep their
 * members behind a shared pointer that stays null when there are none. The typed getters of
 * PdfDictionary go through nonNullObject and object, so absence is decided in one place and a
 * value of the wrong kind throws. There are two notions of equality: operator== on objects also
 * compares where they lie in the source, and hasSameContent ignores that for nested values.
 */
#include "pdf/read/PdfObject.hpp"

#include "platform/TeskLocalization.hpp"

#include <cstring>

namespace tesk {

std::string pdfSyntaxMessage() { return teskLocalizedString("This file's PDF syntax is not one Tesk accepts."); }

std::string pdfLimitMessage() {
    return teskLocalizedString("This file is larger or more deeply structured than Tesk will process.");
}

// Three reasons stand for a limit reached; the rest, missing keys and wrong types included, are
// shown as a syntax fault. A new limit reason must be added here or it gets the syntax sentence.
std::string PdfObjectError::userMessage() const {
    switch (reason) {
    case Reason::nestingLimitExceeded:
    case Reason::collectionLimitExceeded:
    case Reason::streamLengthLimitExceeded:
        return pdfLimitMessage();
    default:
        return pdfSyntaxMessage();
    }
}

// Sixteen bytes still fit in place, seventeen take a block. The block starts with a count of one,
// which belongs to this object and is given up in release(). shared_ tells which union member is
// in use, so it must change together with storage_.
PdfSharedBytes::PdfSharedBytes(PdfBytes bytes) {
    if (bytes.size() <= inlineCapacity) {
        holdInPlace(bytes);
    } else {
        storage_.block = new Block{.bytes = std::move(bytes)};
        shared_ = true;
    }
}

PdfSharedBytes::PdfSharedBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= inlineCapacity) {
        holdInPlace(bytes);
    } else {
        storage_.block = new Block{.bytes = PdfBytes(bytes.begin(), bytes.end())};
        shared_ = true;
    }
}

// shared_ keeps its default of false here, so view() reads the buffer up to inlineSize_.
void PdfSharedBytes::holdInPlace(std::span<const std::uint8_t> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), storage_.bytes.begin());
    inlineSize_ = static_cast<std::uint8_t>(bytes.size());
}

std::optional<PdfReference> PdfReference::validated(std::int64_t number, std::int64_t generation) {
    if (number < 1 || generation < 0 || generation > 65535) {
        return std::nullopt;
    }
    return PdfReference{number, generation};
}

// An empty array allocates nothing: its pointer stays null and elements() answers with one static
// empty vector.
PdfArray::PdfArray(Elements elements)
    : elements_(elements.empty() ? nullptr : std::make_shared<const Elements>(std::move(elements))) {}

PdfArray::PdfArray(std::initializer_list<PdfObject> elements) : PdfArray(Elements(elements)) {}

const PdfArray::Elements& PdfArray::elements() const noexcept {
    static const Elements none;
    return elements_ ? *elements_ : none;
}

// Two empty arrays both hold null, which is not sharing, hence the null test.
bool PdfArray::sharesElementsWith(const PdfArray& other) const noexcept {
    return elements_ != nullptr && elements_ == other.elements_;
}

// Throws std::out_of_range for an index past the end, which operator[] does not check.
const PdfObject& PdfArray::at(std::size_t index) const { return elements().at(index); }

// Copies of one array are equal without a walk. Otherwise elements are compared with their ranges,
// so the same text parsed at two places gives unequal arrays.
bool operator==(const PdfArray& a, const PdfArray& b) {
    return a.elements_ == b.elements_ || a.elements() == b.elements();
}

// Entries may come in any order; a key given twice silently keeps its first value, because emplace
// refuses the second.
PdfDictionaryEntries::PdfDictionaryEntries(std::initializer_list<value_type> entries) {
    entries_.reserve(entries.size());
    for (const auto& [key, value] : entries) emplace(key, value);
}

// lowerBound finds the first entry not less than the key, so the key is present exactly when it is
// not less than that entry either. With entries A and C, adding B finds C and inserts before it,
// while adding A again returns the old entry and false. An insertion may invalidate iterators
// taken earlier.
std::pair<PdfDictionaryEntries::const_iterator, bool> PdfDictionaryEntries::emplace(PdfSharedBytes key, PdfObject value) {
    const auto it = lowerBound(key);
    if (it != entries_.end() && !PdfKeyLess{}(key, it->first)) return {it, false};
    const auto at = entries_.begin() + (it - entries_.begin());
    return {entries_.emplace(at, std::move(key), std::move(value)), true};
}

bool operator==(const PdfDictionaryEntries& a, const PdfDictionaryEntries& b) { return a.entries_ == b.entries_; }

PdfDictionary::PdfDictionary(Entries entries) {
    // The mask must be gathered before the entries are moved away below.
    for (const auto& [key, value] : entries) keyMask_ |= keyBit(key);
    if (!entries.empty()) entries_ = std::make_shared<const Entries>(std::move(entries));
}

const PdfDictionary::Entries& PdfDictionary::entries() const noexcept {
    static const Entries none;
    return entries_ ? *entries_ : none;
}

bool PdfDictionary::sharesEntriesWith(const PdfDictionary& other) const noexcept {
    return entries_ != nullptr && entries_ == other.entries_;
}

std::size_t PdfDictionary::count() const noexcept { return entries().size(); }

const PdfObject* PdfDictionary::object(std::string_view key) const {
    // A clear bit proves the key missing. A set bit may come from another key with the same bit,
    // so the search still decides.
    if (!entries_ || (keyMask_ & keyBit(PdfKeyLess::view(key))) == 0) return nullptr;
    const auto it = entries_->find(key);
    return it == entries_->end() ? nullptr : &it->second;
}

// References are not followed: one that leads to a null object is still returned as a reference.
const PdfObject* PdfDictionary::nonNullObject(std::string_view key) const {
    const auto* o = object(key);
    return (o == nullptr || o->isNull()) ? nullptr : o;
}

namespace {

[[noreturn]] void wrongType() { throw PdfObjectError(PdfObjectError::Reason::wrongObjectType); }


} // namespace

std::optional<std::span<const std::uint8_t>> PdfDictionary::optionalName(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return std::nullopt;
    // The view points into the entry itself, so it is valid only while some copy of this
    // dictionary keeps the entries alive.
    if (const auto* n = o->name()) return n->bytes.view();
    wrongType();
}

std::optional<PdfReference> PdfDictionary::optionalReference(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return std::nullopt;
    if (const auto* r = o->reference()) return *r;
    wrongType();
}

std::optional<std::int64_t> PdfDictionary::optionalInteger(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return std::nullopt;
    if (const auto* i = o->integer()) return *i;
    wrongType();
}

// A value that is not an integer has already thrown wrongObjectType; a negative one throws
// invalidValue, and an absent one passes through.
std::optional<std::int64_t> PdfDictionary::optionalNonNegativeInteger(std::string_view key) const {
    const auto value = optionalInteger(key);
    if (value && *value < 0) {
        throw PdfObjectError(PdfObjectError::Reason::invalidValue);
    }
    return value;
}

std::optional<double> PdfDictionary::optionalNumber(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return std::nullopt;
    // Integers beyond 2^53 may be rounded by the conversion to double.
    if (const auto* i = o->integer()) return static_cast<double>(*i);
    if (const auto* r = o->real()) return *r;
    wrongType();
}

std::optional<bool> PdfDictionary::optionalBoolean(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return std::nullopt;
    if (const auto* b = o->boolean()) return *b;
    wrongType();
}

std::optional<std::span<const std::uint8_t>> PdfDictionary::optionalString(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return std::nullopt;
    if (const auto* s = o->literalString()) return s->bytes.view();
    if (const auto* s = o->hexString()) return s->bytes.view();
    wrongType();
}

const PdfArray* PdfDictionary::optionalArray(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return nullptr;
    if (const auto* a = o->array()) return a;
    wrongType();
}

const PdfDictionary* PdfDictionary::optionalDictionary(std::string_view key) const {
    const auto* o = nonNullObject(key);
    if (o == nullptr) return nullptr;
    if (const auto* d = o->dictionary()) return d;
    wrongType();
}

bool operator==(const PdfDictionary& a, const PdfDictionary& b) {
    return a.entries_ == b.entries_ || a.entries() == b.entries();
}

bool operator==(const PdfStream& a, const PdfStream& b) { return a.body == b.body && a.dictionary == b.dictionary; }

bool operator==(const PdfObject& a, const PdfObject& b) { return a.range == b.range && a.value == b.value; }

bool PdfObject::isName(std::string_view bytes) const noexcept {
    const auto* n = name();
    // An empty view may carry a null pointer, which memcmp must not be given.
    return n != nullptr && n->bytes.size() == bytes.size() &&
           (bytes.empty() || std::memcmp(n->bytes.data(), bytes.data(), bytes.size()) == 0);
}

namespace {

// Keys are unique in each dictionary, so equal counts and every key of one found in the other mean
// equal key sets.
bool sameDictionaryContent(const PdfDictionary& a, const PdfDictionary& b) {
    if (a.sharesEntriesWith(b)) return true;
    if (a.count() != b.count()) return false;
    for (const auto& [key, value] : a.entries()) {
        const auto it = b.entries().find(key);
        if (it == b.entries().end() || !hasSameContent(value.value, it->second.value)) return false;
    }
    return true;
}

} // namespace

bool hasSameContent(const PdfObject::Value& a, const PdfObject::Value& b) {
    // Kinds must match first, which lets std::get below succeed. Integer 1 and real 1.0 therefore
    // differ, as do a literal and a hex string of the same bytes.
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<PdfArray>(&a)) {
        const auto& y = std::get<PdfArray>(b);
        if (x->sharesElementsWith(y)) return true;
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!hasSameContent((*x)[i].value, y[i].value)) return false;
        }
        return true;
    }
    if (const auto* x = std::get_if<PdfDictionary>(&a)) {
        return sameDictionaryContent(*x, std::get<PdfDictionary>(b));
    }
    if (const auto* x = std::get_if<PdfStream>(&a)) {
        const auto& y = std::get<PdfStream>(b);
        // The body is compared as a range, so streams at different places differ even if their
        // bytes agree.
        return x->body == y.body && sameDictionaryContent(x->dictionary, y.dictionary);
    }
    return a == b;
}

} // namespace tesk
