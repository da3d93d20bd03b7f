#pragma once

#include "pdf/read/PdfLexer.hpp"

#include <deque>
#include <vector>
#include <functional>

namespace tesk {

// Answers the value of an indirect stream /Length, or nothing when it is not known (yet).
using PdfIndirectLengthResolver = std::function<std::optional<PdfObject>(const PdfReference&)>;

// Turns tokens into objects: direct objects at any offset, indirect objects and streams
// (located, never read). Bounded by the nesting and collection limits and, through its one
// lexer, by the token budget over everything this parser ever reads.
class PdfObjectParser {
public:
    explicit PdfObjectParser(ByteSource source, PdfIndirectLengthResolver resolveIndirectLength = {});

    PdfObject parseObject(ByteOffset at);
    PdfIndirectObject parseIndirectObject(ByteOffset at);
    // The next token that is not a comment, given-back tokens first; absent at the end.
    std::optional<PdfToken> nextToken();
    // The value that begins with a token the caller has already read.
    PdfObject parseValue(PdfToken first, std::int64_t depth);

    // Drops the tokens read ahead and moves to the offset, checked against the source.
    void positionAt(ByteOffset offset);

    const PdfLexer& lexer() const noexcept { return lexer_; }
    const ByteSource& source() const noexcept { return source_; }
    const TeskInputLimits& limits() const noexcept { return limits_; }

private:
    PdfToken requireToken();
    PdfObject parseIntegerOrReference(PdfToken first);
    PdfObject parseArray(PdfToken open, std::int64_t depth);
    PdfObject parseDictionaryOrStream(PdfToken open, std::int64_t depth);
    PdfDictionary::Entries parseDictionaryEntries(std::int64_t depth, PdfToken& close);
    PdfObject parseStream(PdfDictionary::Entries entries, const PdfToken& open, const PdfToken& keyword);
    // Tokens given back are read again first, the last given back first.
    void giveBack(PdfToken token) { pending_.push_back(std::move(token)); }

    ByteSource source_;
    TeskInputLimits limits_;
    PdfIndirectLengthResolver resolveIndirectLength_;
    PdfLexer lexer_;
    // A stack, not a deque: giving a token back and taking it again allocates nothing.
    std::vector<PdfToken> pending_;
    // Members read so far, one vector per nesting depth, kept from value to value.
    std::deque<PdfArray::Elements> elementScratch_;
    std::deque<PdfDictionary::Entries::Storage> entryScratch_;
    std::vector<std::size_t> keyOrder_;
};

} // namespace tesk
