/*
 * Unpacks object streams into their members while charging shared budgets. A load checks the
 * stream's dictionary, charges the declared count, decodes the bytes, then parses the header pairs
 * and the members, and caches the result by the stream's offset. Taking a member comes after
 * loading its stream, because the load decides whether that first take is already paid for. The
 * counters only grow, so each stream parsed gets whatever the earlier ones and the owner's own
 * lexers have left.
 */
#include "pdf/read/PdfObjectStreamReader.hpp"

#include "pdf/read/PdfObjectParser.hpp"

#include <unordered_set>

namespace tesk {

namespace {

using R = PdfCrossReferenceErrorReason;

[[noreturn]] void fail(R reason) { throw PdfCrossReferenceError(reason); }

// a - b - c, never below 0 and never wrapping.
std::int64_t remaining(std::int64_t a, std::int64_t b, std::int64_t c = 0) {
    // An overflow counts as nothing left. With 100, 30 and 50 the result is 20; with 100, 80 and
    // 50 it is 0, not -30.
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r) || __builtin_sub_overflow(r, c, &r)) return 0;
    return r < 0 ? 0 : r;
}

} // namespace

// The limits are read before the source is moved into the decoder; this relies on limits_ being
// declared ahead of decoder_.
PdfObjectStreamReader::PdfObjectStreamReader(ByteSource source) : limits_(source.limits()), decoder_(std::move(source)) {}

TeskInputLimits PdfObjectStreamReader::memberLimits(std::int64_t tokensSpentOutside) const {
    auto limits = limits_;
    // With a limit of 100 tokens, 40 spent outside and 10 spent here, a stream may use 50.
    limits.maximumTokenCount = remaining(limits_.maximumTokenCount, tokensSpentOutside, spentTokens_);
    limits.maximumObjectCount = remaining(limits_.maximumObjectCount, declaredObjects_);
    return limits;
}

std::shared_ptr<const DecodedObjectStream> PdfObjectStreamReader::loadMember(const PdfIndirectObject& objectStream,
                                                                             std::int64_t tokensSpentOutside) {
    const auto key = objectStream.range.start().rawValue();
    // Cleared before the cache lookup, so a member taken after a cache hit is charged.
    freshlyDecoded_ = nullptr;
    if (const auto cached = cache_.find(key); cached != cache_.end()) return cached->second;

    const auto* stream = objectStream.object.stream();
    if (stream == nullptr) fail(R::objectStreamType);
    const auto* type = stream->dictionary.object("Type");
    if (type == nullptr || !type->isName("ObjStm")) fail(R::objectStreamType);

    const auto count = stream->dictionary.optionalNonNegativeInteger("N");
    const auto first = stream->dictionary.optionalNonNegativeInteger("First");
    if (!count || !first) fail(R::malformedObjectStream);

    std::int64_t declared = 0;
    // The count is checked and charged before decoding, so a stream that declares too many objects
    // is refused without being unpacked, and one that fails later still counts.
    if (__builtin_add_overflow(declaredObjects_, *count, &declared) || declared > limits_.maximumObjectCount) {
        fail(R::objectStreamLimitExceeded);
    }
    declaredObjects_ = declared;

    auto decoded = decoder_.decode(*stream);
    std::int64_t bytes = 0;
    if (__builtin_add_overflow(decodedBytes_, static_cast<std::int64_t>(decoded.size()), &bytes) ||
        static_cast<std::uint64_t>(bytes) > limits_.maximumAllocationBytes) {
        fail(R::objectStreamLimitExceeded);
    }
    decodedBytes_ = bytes;

    auto result = std::make_shared<const DecodedObjectStream>(
        decodeObjectStream(std::move(decoded), *count, *first, tokensSpentOutside));

    if (limits_.maximumCachedObjectStreams >= 1) {
        // A full cache is emptied as a whole: with room for 2, the third stream drops both and
        // stays alone. Streams already handed out live on through their shared pointers.
        if (static_cast<std::int64_t>(cache_.size()) >= limits_.maximumCachedObjectStreams) cache_.clear();
        cache_.emplace(key, result);
    }
    // Used only for comparing addresses; it does not keep the stream alive.
    freshlyDecoded_ = result.get();
    return result;
}

const PdfObject& PdfObjectStreamReader::takeMember(const DecodedObjectStream& stream, std::size_t index,
                                                   std::int64_t tokensSpentOutside) {
    if (freshlyDecoded_ == &stream) {
        freshlyDecoded_ = nullptr; // decoding it just charged every member once
    } else {
        std::int64_t spent = 0;
        // Reaching the limit is refused too: with a limit of 100, 60 spent outside and 35 here, a
        // member of 4 tokens passes and one of 5 does not. The charge is stored only after the
        // check.
        if (__builtin_add_overflow(spentTokens_, stream.memberTokens.at(index), &spent) ||
            remaining(limits_.maximumTokenCount, tokensSpentOutside, spent) == 0) {
            throw PdfLexicalError(PdfLexicalErrorReason::tokenLimitExceeded);
        }
        spentTokens_ = spent;
    }
    return stream.members.at(index);
}

DecodedObjectStream PdfObjectStreamReader::decodeObjectStream(PdfBytes decoded, std::int64_t count, std::int64_t first,
                                                              std::int64_t tokensSpentOutside) {
    const auto length = static_cast<std::int64_t>(decoded.size());
    auto storage = std::make_shared<const PdfBytes>(std::move(decoded));
    const auto whole = ByteRange(ByteLength(length));
    const DataByteSource headerSource(storage, whole, memberLimits(tokensSpentOutside));
    if (first > length) fail(R::malformedObjectStream);

    // The header: count pairs of object number and offset, integers only, all before /First.
    DecodedObjectStream result;
    // Not reserved from the count, so memory grows only with pairs really present in the data.
    std::vector<std::int64_t> offsets;
    std::unordered_set<std::int64_t> seen;
    PdfLexer header(headerSource);
    const auto integerToken = [&] {
        const auto at = header.skipWhitespace();
        if (!at) fail(R::malformedObjectStream);
        header.countToken();
        auto token = header.readToken(*at);
        header.setPosition(token.range.end());
        if (token.kind != PdfTokenKind::integer) fail(R::malformedObjectStream);
        return token;
    };
    for (std::int64_t i = 0; i < count; ++i) {
        const auto number = integerToken();
        const auto offset = integerToken();
        // With /First at 10, an offset token may end at 10 but not at 11, so the header cannot run
        // into the members.
        if (number.integer < 1 || offset.integer < 0 || offset.range.end().rawValue() > first) {
            fail(R::malformedObjectStream);
        }
        if (!seen.insert(number.integer).second) fail(R::duplicateObjectInObjectStream);
        result.numbers.push_back(number.integer);
        offsets.push_back(offset.integer);
    }
    // Charged before memberLimits is called again, so the members get only what the header left.
    spentTokens_ += header.tokenCount();
    const auto afterHeader = spentTokens_;

    // The members, in ascending and non-overlapping order.
    const DataByteSource memberSource(storage, whole, memberLimits(tokensSpentOutside));
    PdfObjectParser parser(memberSource);
    std::int64_t lowerBound = first;
    for (const auto offset : offsets) {
        std::int64_t position = 0;
        // With /First at 20 and a first member ending at 24, an offset of 5 gives 25 and passes,
        // while 3 gives 23 and is refused as overlapping. A position equal to the length passes
        // here but then finds no token.
        if (__builtin_add_overflow(first, offset, &position) || position < lowerBound || position > length) {
            fail(R::invalidObjectStreamOffset);
        }
        // Also drops tokens read ahead: after an integer the parser may have looked further for a
        // reference, and those tokens must not begin the next member.
        parser.positionAt(ByteOffset(position));
        auto token = parser.nextToken();
        if (!token) throw PdfObjectError(PdfObjectError::Reason::unterminatedObject);
        // Taken after the first token, so anything nextToken skipped to reach it is not part of
        // the member's own charge.
        const auto tokensBefore = parser.lexer().tokenCount();
        auto member = parser.parseValue(std::move(*token), 0);
        if (member.stream() != nullptr) fail(R::nestedObjectStream);
        // Only a member that is itself a reference is refused; references inside its arrays or
        // dictionaries are allowed.
        if (member.reference() != nullptr) fail(R::malformedObjectStream);
        lowerBound = member.range.end().rawValue();
        result.members.push_back(std::move(member));
        // One more for the member's first token, read before parseValue.
        result.memberTokens.push_back(parser.lexer().tokenCount() - tokensBefore + 1);
    }
    // Adds the parser's whole count, which includes tokens that memberTokens leaves out.
    spentTokens_ = afterHeader + parser.lexer().tokenCount();
    return result;
}

} // namespace tesk
