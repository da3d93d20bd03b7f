/*
 * Defines what a PDF lexer hands to its callers: a token with its kind, byte range and payload, or
 * an error carrying a lexical reason. Keywords and reasons each have a table that pairs every
 * enumerator with its text, so spelling and enumerator are kept in one place.
 */
#pragma once

#include "pdf/read/PdfObject.hpp"

namespace tesk {

// The ten keywords that structure a PDF file; content-stream operators are not tokens here.
enum class PdfKeyword { object, endObject, reference, stream, endStream, xref, trailer, startXref, freeEntry, inUseEntry };

// The strings are the exact spellings in a PDF file, so they are case-sensitive: "R" is a keyword
// here, "r" is not. A new enumerator needs its row here too.
constexpr auto teskRawValueTable(PdfKeyword) {
    using K = PdfKeyword;
    return std::to_array<RawValueEntry<K>>({
        {K::object, "obj"},
        {K::endObject, "endobj"},
        {K::reference, "R"},
        {K::stream, "stream"},
        {K::endStream, "endstream"},
        {K::xref, "xref"},
        {K::trailer, "trailer"},
        {K::startXref, "startxref"},
        {K::freeEntry, "f"},
        {K::inUseEntry, "n"},
    });
}

enum class PdfTokenKind {
    integer,
    real,
    boolean,
    name,
    literalString,
    hexString,
    keyword,
    null,
    arrayStart,
    arrayEnd,
    dictionaryStart,
    dictionaryEnd,
    comment,
};

// One token and its bytes in the source (closing ")" or ">" included, a comment's line end
// excluded). Only the payload field of the token's kind is meaningful.
struct PdfToken {
    // A default token is a null token with neutral payloads.
    PdfTokenKind kind = PdfTokenKind::null;
    ByteRange range;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    PdfKeyword keyword = PdfKeyword::object;
    PdfSharedBytes bytes; // name, literal string or hexadecimal string

    // The kind has to be tested first: the keyword field starts out as object, so a token of
    // another kind would otherwise pass for "obj".
    bool isKeyword(PdfKeyword k) const noexcept { return kind == PdfTokenKind::keyword && keyword == k; }

    friend bool operator==(const PdfToken& a, const PdfToken& b);
};

enum class PdfLexicalErrorReason {
    unexpectedByte,
    unterminatedToken,
    malformedNumber,
    numericOverflow,
    invalidEscape,
    invalidHexDigit,
    unsupportedKeyword,
    tokenTooLong,
    tokenLimitExceeded,
    stringNestingLimitExceeded,
};

// These texts name the reasons outside the enum, so changing one changes what code comparing the
// text sees.
constexpr auto teskRawValueTable(PdfLexicalErrorReason) {
    using R = PdfLexicalErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unexpectedByte, "unexpected-byte"},
        {R::unterminatedToken, "unterminated-token"},
        {R::malformedNumber, "malformed-number"},
        {R::numericOverflow, "numeric-overflow"},
        {R::invalidEscape, "invalid-escape"},
        {R::invalidHexDigit, "invalid-hex-digit"},
        {R::unsupportedKeyword, "unsupported-keyword"},
        {R::tokenTooLong, "token-too-long"},
        {R::tokenLimitExceeded, "token-limit-exceeded"},
        {R::stringNestingLimitExceeded, "string-nesting-limit-exceeded"},
    });
}

class PdfLexicalError final : public TeskReasonError<PdfLexicalErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfLexicalErrorReason;
    using TeskReasonError::TeskReasonError;
    // Overrides the message shown to the user; the reason itself stays available to code that
    // needs the detail.
    std::string userMessage() const override;
};

} // namespace tesk
