#pragma once

#include "pdf/read/PdfToken.hpp"

namespace tesk {

// Turns the bytes of a source into tokens through a bounded window. Strict: a byte sequence
// that is no token is refused, never skipped. A value owned by one reader; a copy copies its
// window, counters and position.
class PdfLexer {
public:
    explicit PdfLexer(ByteSource source);

    // The next token at or after position(), comments included; absent when only white space
    // remains. Counts the token against maximumTokenCount.
    std::optional<PdfToken> nextToken();
    // Moves position() past white space to the next other byte, or to the end (absent).
    std::optional<ByteOffset> skipWhitespace();
    // Reads one token starting at the offset without counting it or moving position(). The
    // offset must not be white space (a checked stop otherwise).
    PdfToken readToken(ByteOffset at);
    // Counts one token; fails (and keeps failing) once maximumTokenCount is passed.
    void countToken();
    // The byte at an offset, read through the window; -1 past the end of the source.
    int peekByte(ByteOffset offset) { return byteAt(offset.rawValue()); }

    ByteOffset position() const noexcept { return ByteOffset(position_); }
    // Checks the offset against the source, then moves there; the window stays.
    void seek(ByteOffset offset);
    // For callers that assemble their own next-token step: the offset must come from a token.
    void setPosition(ByteOffset offset) noexcept { position_ = offset.rawValue(); }

    std::int64_t tokenCount() const noexcept { return tokenCount_; }
    std::int64_t maximumTokenBytes() const noexcept { return maximumTokenBytes_; }
    const ByteSource& source() const noexcept { return source_; }
    const TeskInputLimits& limits() const noexcept { return limits_; }

private:
    // The byte at an absolute offset, or -1 past the end of the source.
    int byteAt(std::int64_t offset) {
        const std::int64_t index = offset - windowStart_;
        if (index >= 0 && index < static_cast<std::int64_t>(window_.size())) {
            return window_[static_cast<std::size_t>(index)];
        }
        return refill(offset);
    }
    int refill(std::int64_t offset);

    PdfToken comment(std::int64_t start);
    PdfToken name(std::int64_t start);
    PdfToken literalString(std::int64_t start);
    PdfToken hexString(std::int64_t start);
    PdfToken regular(std::int64_t start);
    ByteRange tokenRange(std::int64_t start, std::int64_t end) const;
    void requireTokenBytes(std::int64_t count) const;

    ByteSource source_;
    TeskInputLimits limits_;
    std::int64_t byteCount_;
    std::int64_t maximumTokenBytes_;
    std::int64_t windowLength_;
    std::vector<std::uint8_t> window_;
    std::int64_t windowStart_ = 0;
    std::int64_t windowStep_ = 0;
    std::int64_t tokenCount_ = 0;
    std::int64_t position_ = 0;
};

// PDF white space: NUL, HT, LF, FF, CR, SP.
constexpr bool isPdfWhitespace(int b) noexcept {
    return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

constexpr bool isPdfDelimiter(int b) noexcept {
    return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}' ||
           b == '/' || b == '%';
}

} // namespace tesk
