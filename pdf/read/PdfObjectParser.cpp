/*
 * Turns tokens into PDF values by recursive descent. Both entry points set the position and hand
 * the first token to parseValue, which returns scalars directly and calls itself through arrays
 * and dictionaries. Tokens read ahead in vain go back to pending_, which nextToken empties before
 * it asks the lexer for more. Members are gathered in scratch buffers, one per nesting depth, and
 * then moved into a value of their own. Stream bodies are only located by their length, and
 * failures leave as PdfObjectError.
 */
#include "pdf/read/PdfObjectParser.hpp"

#include "pdf/read/PdfRanges.hpp"
#include "platform/LargeBuffer.hpp"

#include <deque>
#include <iterator>
#include <limits>
#include <utility>

namespace tesk {

namespace {

using R = PdfObjectErrorReason;

[[noreturn]] void fail(R reason) { throw PdfObjectError(reason); }

ByteRange span(const PdfToken& first, const PdfToken& last) {
    return pdfSpan(first.range.start().rawValue(), last.range.end().rawValue(), "pdf-object-span");
}

// The cast would turn a negative length into a huge one, so callers refuse negatives first to
// report the right reason.
bool exceedsAllocation(std::int64_t length, const TeskInputLimits& limits) {
    return static_cast<std::uint64_t>(length) > limits.maximumAllocationBytes;
}

} // namespace

// Members are initialized in the order of their declaration, so lexer_ has to be declared after
// source_ and limits_, which read `source` before it is moved.
PdfObjectParser::PdfObjectParser(ByteSource source, PdfIndirectLengthResolver resolveIndirectLength)
    : source_(source), limits_(source.limits()), resolveIndirectLength_(std::move(resolveIndirectLength)),
      lexer_(std::move(source)) {}

std::optional<PdfToken> PdfObjectParser::nextToken() {
    if (!pending_.empty()) {
        // The token given back last comes out first. It was counted when first read and is not
        // counted again.
        auto token = std::move(pending_.back());
        pending_.pop_back();
        return token;
    }
    for (;;) {
        const auto at = lexer_.skipWhitespace();
        if (!at) return std::nullopt;
        // Comments count as tokens too, although the loop drops them and no caller sees one.
        lexer_.countToken();
        auto token = lexer_.readToken(*at);
        lexer_.setPosition(token.range.end());
        if (token.kind != PdfTokenKind::comment) return token;
    }
}

PdfToken PdfObjectParser::requireToken() {
    auto token = nextToken();
    if (!token) fail(R::unterminatedObject);
    return std::move(*token);
}

// Tokens given back belong to the old position and would otherwise be read before those at the new
// one. The offset is checked as an empty range before the lexer moves.
void PdfObjectParser::positionAt(ByteOffset offset) {
    pending_.clear();
    pdfCheckedRange(source_, offset.rawValue(), 0);
    lexer_.setPosition(offset);
}

// What follows the value is not examined, though finding the value's end may have read tokens
// beyond it.
PdfObject PdfObjectParser::parseObject(ByteOffset at) {
    positionAt(at);
    return parseValue(requireToken(), 0);
}

// `depth` is the number of containers around the value: 0 at the top, so the outermost array or
// dictionary is parsed at depth 1. A closing bracket or keyword where a value should start is
// refused.
PdfObject PdfObjectParser::parseValue(PdfToken first, std::int64_t depth) {
    switch (first.kind) {
    case PdfTokenKind::integer:
        return parseIntegerOrReference(std::move(first));
    case PdfTokenKind::real:
        return PdfObject{first.real, first.range};
    case PdfTokenKind::boolean:
        return PdfObject{first.boolean, first.range};
    case PdfTokenKind::name:
        return PdfObject{PdfName{std::move(first.bytes)}, first.range};
    case PdfTokenKind::literalString:
        return PdfObject{PdfLiteralString{std::move(first.bytes)}, first.range};
    case PdfTokenKind::hexString:
        return PdfObject{PdfHexString{std::move(first.bytes)}, first.range};
    case PdfTokenKind::null:
        return PdfObject{PdfNull{}, first.range};
    case PdfTokenKind::arrayStart:
        return parseArray(std::move(first), depth + 1);
    case PdfTokenKind::dictionaryStart:
        return parseDictionaryOrStream(std::move(first), depth + 1);
    default:
        fail(R::unexpectedToken);
    }
}

// An integer may begin a reference, which takes two more tokens to know. "12 0 R" becomes one
// reference; in "[1 2 3]" the 1 is followed by 2 and 3, both go back, and 1 stands alone.
PdfObject PdfObjectParser::parseIntegerOrReference(PdfToken first) {
    auto second = nextToken();
    if (!second || second->kind != PdfTokenKind::integer) {
        if (second) giveBack(std::move(*second));
        return PdfObject{first.integer, first.range};
    }
    auto third = nextToken();
    if (!third || !third->isKeyword(PdfKeyword::reference)) {
        if (third) giveBack(std::move(*third));
        // The third token went back first, so that the second is the next one out.
        giveBack(std::move(*second));
        return PdfObject{first.integer, first.range};
    }
    const auto reference = PdfReference::validated(first.integer, second->integer);
    // Once the R is seen there is no falling back to integers: "0 0 R" is an error.
    if (!reference) fail(R::invalidObjectReference);
    return PdfObject{*reference, span(first, *third)};
}

namespace {

// Gathers into a vector kept from parse to parse, then moves into one of exactly the size read:
// a value of n members costs one allocation, not one per doubling. A very large scratch is let
// go, so what a parser keeps does not grow with the largest value it has read.
template <typename Storage>
void releaseLarge(Storage& scratch) {
    // Counted in members, not bytes: a capacity of 256 is kept for reuse, 257 is freed.
    constexpr std::size_t keptCapacity = 256;
    if (scratch.capacity() > keptCapacity) {
        Storage().swap(scratch);
    } else {
        scratch.clear();
    }
}

// A value of many members (a page tree's /Kids) fills megabytes of fresh memory as it grows and
// again as it is copied out: such buffers ask for huge pages before they are first written.
template <typename Storage>
bool isLargeScratch(const Storage& scratch) {
    constexpr std::size_t largeFromBytes = std::size_t{1} << 20;
    return scratch.capacity() * sizeof(typename Storage::value_type) >= largeFromBytes;
}

// Called before each push_back. It acts only when the buffer is full and already large, moving the
// members to one of twice the capacity; smaller buffers are left to the vector's own growth.
template <typename Storage>
void makeRoomForOne(Storage& scratch) {
    if (scratch.size() < scratch.capacity() || !isLargeScratch(scratch)) {
        return;
    }
    Storage larger;
    platformReserveLargeBuffer(larger, 2 * scratch.capacity());
    std::move(scratch.begin(), scratch.end(), std::back_inserter(larger));
    scratch.swap(larger);
}

template <typename Storage>
Storage exactCopy(Storage& scratch) {
    // A scratch that large would be let go anyway: it is handed over whole, its untouched
    // spare room costing address space only, rather than copied into more fresh memory.
    if (isLargeScratch(scratch)) {
        // The exchange leaves an empty vector in the slot, so either way out of this function the
        // scratch holds no members.
        return std::exchange(scratch, Storage());
    }
    Storage exact;
    platformReserveLargeBuffer(exact, scratch.size());
    std::move(scratch.begin(), scratch.end(), std::back_inserter(exact));
    releaseLarge(scratch);
    return exact;
}

// The deque matters: adding slots at its end leaves references to earlier ones valid, and an outer
// array or dictionary holds such a reference while its nested values add deeper slots. A vector
// would move them.
template <typename Storage>
Storage& scratchAt(std::deque<Storage>& scratch, std::int64_t depth) {
    const auto index = static_cast<std::size_t>(depth);
    while (scratch.size() <= index) scratch.emplace_back();
    auto& slot = scratch[index];
    // A parse that ended in an exception may have left members behind.
    slot.clear();
    return slot;
}

} // namespace

PdfObject PdfObjectParser::parseArray(PdfToken open, std::int64_t depth) {
    // Checked before the scratch is touched, so the limit bounds the number of slots as well as
    // the recursion.
    if (depth > limits_.maximumNestingDepth) fail(R::nestingLimitExceeded);
    auto& elements = scratchAt(elementScratch_, depth);
    for (;;) {
        auto token = requireToken();
        if (token.kind == PdfTokenKind::arrayEnd) {
            return PdfObject{PdfArray(exactCopy(elements)), span(open, token)};
        }
        // The closing bracket is looked for first, so an array of exactly the maximum count is
        // accepted and one more element fails before it is parsed.
        if (static_cast<std::int64_t>(elements.size()) >= limits_.maximumCollectionCount) {
            fail(R::collectionLimitExceeded);
        }
        auto element = parseValue(std::move(token), depth);
        makeRoomForOne(elements);
        elements.push_back(std::move(element));
    }
}

// The closing token is handed back through `close` because the caller needs its end for a plain
// dictionary's range, but not for a stream's.
PdfDictionary::Entries PdfObjectParser::parseDictionaryEntries(std::int64_t depth, PdfToken& close) {
    if (depth > limits_.maximumNestingDepth) fail(R::nestingLimitExceeded);
    auto& entries = scratchAt(entryScratch_, depth);
    std::int64_t keys = 0;
    for (;;) {
        auto key = requireToken();
        if (key.kind == PdfTokenKind::dictionaryEnd) {
            close = std::move(key);
            // A key written twice must repeat its first value.
            auto result = PdfDictionary::Entries::fromWritten(
                entries, keyOrder_,
                [](const PdfObject& first, const PdfObject& again) { return hasSameContent(first.value, again.value); },
                [] { fail(R::duplicateDictionaryKey); });
            // The entries left here have been moved from or were repeats. keyOrder_ can serve all
            // depths because it is used only after every nested value has been parsed.
            releaseLarge(entries);
            releaseLarge(keyOrder_);
            return result;
        }
        if (key.kind != PdfTokenKind::name) fail(R::dictionaryKeyNotAName);
        // Repeated keys count towards the limit as well, since they are merged only at the end.
        if (++keys > limits_.maximumCollectionCount) fail(R::collectionLimitExceeded);
        auto value = parseValue(requireToken(), depth);
        makeRoomForOne(entries);
        entries.emplace_back(std::move(key.bytes), std::move(value));
    }
}

PdfObject PdfObjectParser::parseDictionaryOrStream(PdfToken open, std::int64_t depth) {
    PdfToken close;
    auto entries = parseDictionaryEntries(depth, close);
    // Only the token after ">>" tells a stream from a dictionary. The end of the source is
    // acceptable here and means a dictionary.
    auto next = nextToken();
    if (next && next->isKeyword(PdfKeyword::stream)) {
        return parseStream(std::move(entries), open, *next);
    }
    if (next) giveBack(std::move(*next));
    return PdfObject{PdfDictionary(std::move(entries)), span(open, close)};
}

PdfObject PdfObjectParser::parseStream(PdfDictionary::Entries entries, const PdfToken& open, const PdfToken& keyword) {
    // 1. The length, resolved through the hook at most once.
    const auto found = entries.find(std::string_view("Length"));
    if (found == entries.end()) fail(R::missingKey);
    // A copy, so that the resolved length replaces only this local value and the stream's
    // dictionary keeps its reference as written.
    PdfObject lengthObject = found->second;
    if (const auto* reference = lengthObject.reference()) {
        if (!resolveIndirectLength_) fail(R::unresolvedStreamLength);
        auto answer = resolveIndirectLength_(*reference);
        if (!answer) fail(R::unresolvedStreamLength);
        lengthObject = std::move(*answer);
    }
    const auto* length = lengthObject.integer();
    // An answer that is itself a reference ends here too; it is not followed further.
    if (length == nullptr) fail(R::wrongObjectType);
    if (*length < 0) fail(R::invalidValue);
    if (exceedsAllocation(*length, limits_)) fail(R::streamLengthLimitExceeded);

    // 2. The body starts after LF or CR LF.
    // Read through the lexer's window, which holds the keyword just read.
    const std::int64_t p = keyword.range.end().rawValue();
    // If the keyword ends at offset 100, LF there starts the body at 101, and CR LF starts it at
    // 102. A CR alone is refused.
    const int first = lexer_.peekByte(ByteOffset(p));
    std::int64_t bodyStart = 0;
    if (first == 0x0A) {
        bodyStart = p + 1;
    } else if (first == 0x0D && lexer_.peekByte(ByteOffset(p + 1)) == 0x0A) {
        bodyStart = p + 2;
    } else {
        fail(R::malformedStreamMarker);
    }

    // 3. The body is located, not read.
    const auto body = pdfCheckedRange(source_, bodyStart, *length);

    // 4. "endstream" right after it.
    pending_.clear();
    // Jumping over the body keeps its bytes from being read as tokens. The search for "endstream"
    // then skips whitespace, so a line end before it is allowed, while a length that stops short
    // or runs over normally meets something else and fails.
    lexer_.setPosition(body.end());
    const auto end = nextToken();
    if (!end || !end->isKeyword(PdfKeyword::endStream)) fail(R::streamLengthMismatch);

    return PdfObject{PdfStream{PdfDictionary(std::move(entries)), body}, span(open, *end)};
}

PdfIndirectObject PdfObjectParser::parseIndirectObject(ByteOffset at) {
    positionAt(at);
    auto number = nextToken();
    if (!number || number->kind != PdfTokenKind::integer) fail(R::malformedObjectHeader);
    auto generation = nextToken();
    if (!generation || generation->kind != PdfTokenKind::integer) fail(R::malformedObjectHeader);
    auto keyword = nextToken();
    if (!keyword || !keyword->isKeyword(PdfKeyword::object)) fail(R::malformedObjectHeader);
    // Checked after the keyword, so "0 0 obj" is reported as an invalid reference and not as a
    // malformed header.
    const auto reference = PdfReference::validated(number->integer, generation->integer);
    if (!reference) fail(R::invalidObjectReference);
    auto object = parseValue(requireToken(), 0);
    // For an object holding only an integer, "endobj" was already read in the search for a
    // reference and comes back from pending_.
    const auto end = nextToken();
    if (!end) fail(R::unterminatedObject);
    if (!end->isKeyword(PdfKeyword::endObject)) fail(R::unexpectedToken);
    return PdfIndirectObject{*reference, std::move(object), span(*number, *end)};
}

} // namespace tesk
