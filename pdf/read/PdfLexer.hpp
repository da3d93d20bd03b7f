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
        if (static_cast<std::uint64_t>(index) < window_.size()) {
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
    // The bytes from windowStart_: a view of the source where it holds them in memory, else
    // a buffer that is reused from refill to refill. A copy of the lexer gets its own buffer.
    class Window {
    public:
        Window() = default;
        Window(const Window& other) : bytes_(other.bytes_), buffer_(other.buffer_) {
            if (other.holdsBuffer()) bytes_ = buffer_;
        }
        Window(Window&&) noexcept = default; // the buffer's storage moves with it
        Window& operator=(const Window& other) {
            if (this != &other) *this = Window(other);
            return *this;
        }
        Window& operator=(Window&&) noexcept = default;

        std::size_t size() const noexcept { return bytes_.size(); }
        bool empty() const noexcept { return bytes_.empty(); }
        std::uint8_t operator[](std::size_t index) const noexcept { return bytes_[index]; }
        void clear() noexcept { bytes_ = {}; }
        void lend(std::span<const std::uint8_t> bytes) noexcept { bytes_ = bytes; }
        // Sized for a read; the window is empty until filled() is called.
        std::span<std::uint8_t> buffer(std::size_t length) {
            bytes_ = {};
            buffer_.resize(length);
            return buffer_;
        }
        void filled() noexcept { bytes_ = buffer_; }

    private:
        bool holdsBuffer() const noexcept { return !bytes_.empty() && bytes_.data() == buffer_.data(); }

        std::span<const std::uint8_t> bytes_;
        std::vector<std::uint8_t> buffer_;
    };

    Window window_;
    bool sourceLendsViews_ = true;
    std::int64_t windowStart_ = 0;
    std::int64_t windowStep_ = 0;
    std::int64_t tokenCount_ = 0;
    std::int64_t position_ = 0;
    // A name's bytes as they are decoded, kept from name to name.
    PdfBytes nameBytes_;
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
