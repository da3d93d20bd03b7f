#pragma once

// The values that PDF reading produces: objects with the byte range of their text, indirect
// references, streams (only the location of their undecoded body), indirect objects and
// dictionaries with typed getters. Nothing here reads a source or serializes.
//
// Parsed values are immutable, and arrays and dictionaries hold their members through one
// shared payload: a copy of a value (an inherited /Resources, a form's /V, a cached member of
// an object stream) costs a reference count, never the size of the value.

#include "support/ByteSource.hpp"
#include "platform/TeskError.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace tesk {

using PdfBytes = std::vector<std::uint8_t>;

enum class PdfObjectErrorReason {
    unexpectedToken,
    unterminatedObject,
    malformedObjectHeader,
    invalidObjectReference,
    dictionaryKeyNotAName,
    duplicateDictionaryKey,
    nestingLimitExceeded,
    collectionLimitExceeded,
    missingKey,
    wrongObjectType,
    invalidValue,
    malformedStreamMarker,
    streamLengthMismatch,
    streamLengthLimitExceeded,
    unresolvedStreamLength,
};

constexpr auto teskRawValueTable(PdfObjectErrorReason) {
    using R = PdfObjectErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unexpectedToken, "unexpected-token"},
        {R::unterminatedObject, "unterminated-object"},
        {R::malformedObjectHeader, "malformed-object-header"},
        {R::invalidObjectReference, "invalid-object-reference"},
        {R::dictionaryKeyNotAName, "dictionary-key-not-a-name"},
        {R::duplicateDictionaryKey, "duplicate-dictionary-key"},
        {R::nestingLimitExceeded, "nesting-limit-exceeded"},
        {R::collectionLimitExceeded, "collection-limit-exceeded"},
        {R::missingKey, "missing-key"},
        {R::wrongObjectType, "wrong-object-type"},
        {R::invalidValue, "invalid-value"},
        {R::malformedStreamMarker, "malformed-stream-marker"},
        {R::streamLengthMismatch, "stream-length-mismatch"},
        {R::streamLengthLimitExceeded, "stream-length-limit-exceeded"},
        {R::unresolvedStreamLength, "unresolved-stream-length"},
    });
}

// The shared error of object reading; every PDF reader raises its wrong-object-type and
// invalid-value reasons.
class PdfObjectError final : public TeskReasonError<PdfObjectErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfObjectErrorReason;
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override;
};

// The two sentences every PDF reading error shows: a fault of syntax, or a limit reached.
std::string pdfSyntaxMessage();
std::string pdfLimitMessage();

struct PdfReference {
    std::int64_t number = 0;
    std::int64_t generation = 0;

    // The pair as a file may write it: number at least 1, generation 0 to 65535.
    static std::optional<PdfReference> validated(std::int64_t number, std::int64_t generation);

    friend bool operator==(const PdfReference&, const PdfReference&) = default;
    friend auto operator<=>(const PdfReference&, const PdfReference&) = default;
};

// Immutable bytes. Short ones (most names and dictionary keys) are held in place, so reading
// them allocates nothing; longer ones are shared by every copy: a long string inherited by many
// fields is held once. A view lasts as long as the value it was taken from. Moving one copies
// a few words: tokens and values pass through several hands while they are parsed.
class PdfSharedBytes {
public:
    PdfSharedBytes() noexcept = default;
    PdfSharedBytes(PdfBytes bytes);
    explicit PdfSharedBytes(std::span<const std::uint8_t> bytes);
    PdfSharedBytes(const PdfSharedBytes& other) noexcept : storage_(other.storage_), inlineSize_(other.inlineSize_), shared_(other.shared_) {
        if (shared_) storage_.block->references.fetch_add(1, std::memory_order_relaxed);
    }
    PdfSharedBytes(PdfSharedBytes&& other) noexcept : storage_(other.storage_), inlineSize_(other.inlineSize_), shared_(other.shared_) {
        other.inlineSize_ = 0;
        other.shared_ = false;
    }
    PdfSharedBytes& operator=(const PdfSharedBytes& other) noexcept {
        if (this != &other) {
            if (other.shared_) other.storage_.block->references.fetch_add(1, std::memory_order_relaxed);
            release();
            storage_ = other.storage_;
            inlineSize_ = other.inlineSize_;
            shared_ = other.shared_;
        }
        return *this;
    }
    PdfSharedBytes& operator=(PdfSharedBytes&& other) noexcept {
        if (this != &other) {
            release();
            storage_ = other.storage_;
            inlineSize_ = other.inlineSize_;
            shared_ = other.shared_;
            other.inlineSize_ = 0;
            other.shared_ = false;
        }
        return *this;
    }
    ~PdfSharedBytes() { release(); }

    std::span<const std::uint8_t> view() const noexcept {
        if (shared_) return storage_.block->bytes;
        return {storage_.bytes.data(), inlineSize_};
    }
    operator std::span<const std::uint8_t>() const noexcept { return view(); }
    const std::uint8_t* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }
    auto begin() const noexcept { return view().begin(); }
    auto end() const noexcept { return view().end(); }
    std::uint8_t operator[](std::size_t index) const noexcept { return view()[index]; }
    // An owned copy, for values that outlive the parse or change.
    PdfBytes copy() const { return PdfBytes(begin(), end()); }

    // Whether both hold one shared copy of their bytes (never so for bytes held in place).
    bool sharesBytesWith(const PdfSharedBytes& other) const noexcept {
        return shared_ && other.shared_ && storage_.block == other.storage_.block;
    }
    friend bool operator==(const PdfSharedBytes& a, const PdfSharedBytes& b) noexcept {
        return a.sharesBytesWith(b) || std::ranges::equal(a.view(), b.view());
    }

private:
    static constexpr std::size_t inlineCapacity = 16;
    struct Block {
        std::atomic<std::size_t> references{1};
        const PdfBytes bytes;
    };
    union Storage {
        std::array<std::uint8_t, inlineCapacity> bytes;
        Block* block;
    };

    // Bytes of at most inlineCapacity.
    void holdInPlace(std::span<const std::uint8_t> bytes) noexcept;
    void release() noexcept {
        // The last copy frees the block; acquire-release so its bytes are not freed while
        // another thread still reads them through a copy it has just let go.
        if (shared_ && storage_.block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete storage_.block;
    }

    // One word set, not the whole buffer: every token has a default value, and zeroing all of
    // it on each one costs more than the rest of reading a number.
    Storage storage_{.block = nullptr};
    std::uint8_t inlineSize_ = 0;
    bool shared_ = false;
};

struct PdfName {
    PdfSharedBytes bytes;
    friend bool operator==(const PdfName&, const PdfName&) = default;
};

struct PdfLiteralString {
    PdfSharedBytes bytes;
    friend bool operator==(const PdfLiteralString&, const PdfLiteralString&) = default;
};

struct PdfHexString {
    PdfSharedBytes bytes;
    friend bool operator==(const PdfHexString&, const PdfHexString&) = default;
};

struct PdfNull {
    friend bool operator==(const PdfNull&, const PdfNull&) = default;
};

struct PdfObject;

// An immutable array whose elements are shared by every copy.
class PdfArray {
public:
    using Elements = std::vector<PdfObject>;
    using const_iterator = Elements::const_iterator;
    using iterator = const_iterator;
    using value_type = PdfObject;

    PdfArray() = default;
    PdfArray(Elements elements);
    PdfArray(std::initializer_list<PdfObject> elements);

    const Elements& elements() const noexcept;
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const PdfObject& operator[](std::size_t index) const noexcept;
    const PdfObject& at(std::size_t index) const;
    const PdfObject& front() const noexcept;
    const PdfObject& back() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    // Whether both are copies of one parsed array.
    bool sharesElementsWith(const PdfArray& other) const noexcept;

    friend bool operator==(const PdfArray& a, const PdfArray& b);

private:
    std::shared_ptr<const Elements> elements_;
};

// Orders keys by their bytes; lookups may pass text, whose UTF-8 bytes are compared.
struct PdfKeyLess {
    using is_transparent = void;
    static std::span<const std::uint8_t> view(const PdfBytes& b) noexcept { return b; }
    static std::span<const std::uint8_t> view(const PdfSharedBytes& b) noexcept { return b.view(); }
    static std::span<const std::uint8_t> view(std::string_view s) noexcept {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
    static std::span<const std::uint8_t> view(std::span<const std::uint8_t> s) noexcept { return s; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
        const auto x = view(a);
        const auto y = view(b);
        // Keys are short and mostly differ in their first bytes: an inline loop, not a call to
        // memcmp per comparison of a lookup.
        const std::size_t common = x.size() < y.size() ? x.size() : y.size();
        for (std::size_t i = 0; i < common; ++i) {
            if (x[i] != y[i]) return x[i] < y[i];
        }
        return x.size() < y.size();
    }
};

// A dictionary's entries, ordered by key (PdfKeyLess) with each key once: one array, searched
// by halving, so a dictionary costs one allocation for all its entries and short keys are held
// in place.
class PdfDictionaryEntries {
public:
    using value_type = std::pair<PdfSharedBytes, PdfObject>;
    using Storage = std::vector<value_type>;
    using const_iterator = Storage::const_iterator;
    using iterator = const_iterator;

    PdfDictionaryEntries() = default;
    PdfDictionaryEntries(std::initializer_list<value_type> entries);

    // Entries in the order written, moved out of `written` (`order` is room to sort in); a key
    // written twice keeps its first value when `same` says the later value repeats it, and is
    // refused through `refuse` (which must throw) otherwise.
    template <typename Same, typename Refuse>
    static PdfDictionaryEntries fromWritten(Storage& written, std::vector<std::size_t>& order, Same&& same,
                                            Refuse&& refuse);

    // Adds the entry unless the key is present; the place found is where it goes.
    std::pair<const_iterator, bool> emplace(PdfSharedBytes key, PdfObject value);

    template <typename Key>
    const_iterator find(const Key& key) const noexcept;
    template <typename Key>
    bool contains(const Key& key) const noexcept { return find(key) != end(); }

    // Defined where PdfObject is complete.
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    friend bool operator==(const PdfDictionaryEntries& a, const PdfDictionaryEntries& b);

private:
    const_iterator lowerBound(std::span<const std::uint8_t> key) const noexcept;

    Storage entries_;
};

class PdfDictionary {
public:
    using Entries = PdfDictionaryEntries;

    PdfDictionary() = default;
    explicit PdfDictionary(Entries entries);

    const Entries& entries() const noexcept;
    std::size_t count() const noexcept;

    // Whether both are copies of one parsed dictionary.
    bool sharesEntriesWith(const PdfDictionary& other) const noexcept;

    // The entry as written, or nullptr when the key is missing.
    const PdfObject* object(std::string_view key) const;
    // The same, but nullptr also for a direct null.
    const PdfObject* nonNullObject(std::string_view key) const;

    // Typed getters: a missing key or a direct null gives absent (nullopt or nullptr); a
    // value of another kind, an indirect reference included, fails with wrong-object-type.
    std::optional<std::span<const std::uint8_t>> optionalName(std::string_view key) const;
    std::optional<PdfReference> optionalReference(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    std::optional<std::int64_t> optionalNonNegativeInteger(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::optional<std::span<const std::uint8_t>> optionalString(std::string_view key) const;
    const PdfArray* optionalArray(std::string_view key) const;
    // A stream's dictionary is not a dictionary value here.
    const PdfDictionary* optionalDictionary(std::string_view key) const;

    friend bool operator==(const PdfDictionary& a, const PdfDictionary& b);

private:
    // One bit per key, from its length and first and last bytes: a key whose bit is clear is
    // missing without a search of the entries. Most lookups ask for keys a dictionary lacks
    // (a page's /Annots or /AA), and this is held where the dictionary is, not behind the pointer.
    static std::uint64_t keyBit(std::span<const std::uint8_t> key) noexcept {
        const std::uint32_t first = key.empty() ? 0U : key.front();
        const std::uint32_t last = key.empty() ? 0U : key.back();
        const std::uint32_t mixed = (first * 0x9E3779B1U) ^ (last * 0x85EBCA77U) ^ (static_cast<std::uint32_t>(key.size()) * 0xC2B2AE3DU);
        return std::uint64_t{1} << (mixed >> 26);
    }

    std::shared_ptr<const Entries> entries_;
    std::uint64_t keyMask_ = 0;
};

struct PdfStream {
    PdfDictionary dictionary;
    // The raw, undecoded body: exactly /Length bytes after the end-of-line that follows "stream".
    ByteRange body;

    friend bool operator==(const PdfStream& a, const PdfStream& b);
};

// The kinds of a value, in the order of the alternatives of PdfObject::Value.
enum class PdfObjectKind {
    integer,
    real,
    boolean,
    name,
    literalString,
    hexString,
    array,
    dictionary,
    stream,
    reference,
    null,
};

struct PdfObject {
    using Value = std::variant<std::int64_t, double, bool, PdfName, PdfLiteralString, PdfHexString, PdfArray,
                               PdfDictionary, PdfStream, PdfReference, PdfNull>;

    Value value;
    // The object's text: a token for scalars, "[" to "]", "<<" to ">>", "<<" to "endstream",
    // or the first digit of a reference to its "R".
    ByteRange range;

    PdfObjectKind kind() const noexcept { return static_cast<PdfObjectKind>(value.index()); }
    bool isNull() const noexcept { return kind() == PdfObjectKind::null; }

    // The payload when the value is of that kind, nullptr otherwise.
    const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&value); }
    const double* real() const noexcept { return std::get_if<double>(&value); }
    const bool* boolean() const noexcept { return std::get_if<bool>(&value); }
    const PdfName* name() const noexcept { return std::get_if<PdfName>(&value); }
    const PdfLiteralString* literalString() const noexcept { return std::get_if<PdfLiteralString>(&value); }
    const PdfHexString* hexString() const noexcept { return std::get_if<PdfHexString>(&value); }
    const PdfArray* array() const noexcept { return std::get_if<PdfArray>(&value); }
    const PdfDictionary* dictionary() const noexcept { return std::get_if<PdfDictionary>(&value); }
    const PdfStream* stream() const noexcept { return std::get_if<PdfStream>(&value); }
    const PdfReference* reference() const noexcept { return std::get_if<PdfReference>(&value); }

    // True when the value is the name with exactly these bytes.
    bool isName(std::string_view bytes) const noexcept;

    friend bool operator==(const PdfObject& a, const PdfObject& b);
};

inline std::size_t PdfArray::size() const noexcept { return elements().size(); }
inline bool PdfArray::empty() const noexcept { return elements().empty(); }
inline PdfArray::const_iterator PdfArray::begin() const noexcept { return elements().begin(); }
inline PdfArray::const_iterator PdfArray::end() const noexcept { return elements().end(); }
inline const PdfObject& PdfArray::operator[](std::size_t index) const noexcept { return elements()[index]; }
inline const PdfObject& PdfArray::front() const noexcept { return elements().front(); }
inline const PdfObject& PdfArray::back() const noexcept { return elements().back(); }

inline std::size_t PdfDictionaryEntries::size() const noexcept { return entries_.size(); }
inline bool PdfDictionaryEntries::empty() const noexcept { return entries_.empty(); }
inline PdfDictionaryEntries::const_iterator PdfDictionaryEntries::begin() const noexcept { return entries_.begin(); }
inline PdfDictionaryEntries::const_iterator PdfDictionaryEntries::end() const noexcept { return entries_.end(); }
inline PdfDictionaryEntries::const_iterator PdfDictionaryEntries::lowerBound(std::span<const std::uint8_t> key) const noexcept {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& entry, std::span<const std::uint8_t> k) { return PdfKeyLess{}(entry.first, k); });
}

template <typename Key>
PdfDictionaryEntries::const_iterator PdfDictionaryEntries::find(const Key& key) const noexcept {
    const auto bytes = PdfKeyLess::view(key);
    const auto it = lowerBound(bytes);
    return it != entries_.end() && !PdfKeyLess{}(bytes, it->first) ? it : entries_.end();
}

template <typename Same, typename Refuse>
PdfDictionaryEntries PdfDictionaryEntries::fromWritten(Storage& written, std::vector<std::size_t>& order, Same&& same,
                                                       Refuse&& refuse) {
    // The entries' places are sorted, not the entries: stably, so that a repeated key's first
    // value comes first. A dictionary of n keys costs n log n, never n squared; most have a
    // handful of keys, sorted in place without the merge sort's buffer.
    order.resize(written.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto less = [&written](std::size_t a, std::size_t b) { return PdfKeyLess{}(written[a].first, written[b].first); };
    constexpr std::size_t sortedInPlace = 16;
    if (order.size() <= sortedInPlace) {
        for (std::size_t i = 1; i < order.size(); ++i) {
            const auto moving = order[i];
            std::size_t j = i;
            for (; j > 0 && less(moving, order[j - 1]); --j) order[j] = order[j - 1];
            order[j] = moving;
        }
    } else {
        std::stable_sort(order.begin(), order.end(), less);
    }
    PdfDictionaryEntries result;
    result.entries_.reserve(written.size());
    for (const auto index : order) {
        auto& entry = written[index];
        if (!result.entries_.empty() && !PdfKeyLess{}(result.entries_.back().first, entry.first)) {
            if (!same(result.entries_.back().second, entry.second)) {
                refuse();
                teskFatal("a repeated key's refusal returned");
            }
            continue;
        }
        result.entries_.push_back(std::move(entry));
    }
    return result;
}

// Equality blind to where nested objects lie: the parser accepts a repeated dictionary key
// whose value repeats the first one.
bool hasSameContent(const PdfObject::Value& a, const PdfObject::Value& b);

struct PdfIndirectObject {
    PdfReference reference;
    PdfObject object;
    // From the first byte of the object number to the end of "endobj".
    ByteRange range;

    friend bool operator==(const PdfIndirectObject&, const PdfIndirectObject&) = default;
};

} // namespace tesk

template <>
struct std::hash<tesk::PdfReference> {
    std::size_t operator()(const tesk::PdfReference& r) const noexcept {
        const auto h = std::hash<std::int64_t>{}(r.number);
        return h ^ (std::hash<std::int64_t>{}(r.generation) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
