/*
 * Cuts the bytes of a source into PDF tokens and decodes names, strings, numbers and keywords on
 * the way. nextToken skips white space, counts the token, and hands its start to readToken, which
 * picks a reader by the first byte. The readers take their bytes through one shared window that
 * refill moves, so an offset may be read in any order, though reading forward is cheapest. Each
 * reader measures the written length against the allocation limit as it goes, and whatever fits no
 * token form ends in a PdfLexicalError. Only nextToken, skipWhitespace and seek move the position
 * here.
 */
#include "pdf/read/PdfLexer.hpp"

#include "pdf/read/PdfRanges.hpp"
#include "platform/Checked.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tesk {

// Kind and range must agree first, so the same value written at two places compares unequal. After
// that only the field belonging to the kind is compared.
bool operator==(const PdfToken& a, const PdfToken& b) {
    if (a.kind != b.kind || !(a.range == b.range)) return false;
    switch (a.kind) {
    case PdfTokenKind::integer:
        return a.integer == b.integer;
    case PdfTokenKind::real:
        return a.real == b.real;
    case PdfTokenKind::boolean:
        return a.boolean == b.boolean;
    case PdfTokenKind::name:
    case PdfTokenKind::literalString:
    case PdfTokenKind::hexString:
        return a.bytes == b.bytes;
    case PdfTokenKind::keyword:
        return a.keyword == b.keyword;
    // Delimiters, null and comments carry no decoded value; for a comment this means its text is
    // not compared.
    default:
        return true;
    }
}

// Splits the reasons in two: a budget was exceeded, or the bytes are malformed. A number too large
// for its type counts as malformed, not as a limit.
std::string PdfLexicalError::userMessage() const {
    switch (reason) {
    case Reason::tokenTooLong:
    case Reason::tokenLimitExceeded:
    case Reason::stringNestingLimitExceeded:
        return pdfLimitMessage();
    default:
        return pdfSyntaxMessage();
    }
}

namespace {

using R = PdfLexicalErrorReason;

[[noreturn]] void fail(R reason) { throw PdfLexicalError(reason); }

// Returns -1 for anything that is no hex digit, including the -1 that byteAt gives at the end, so
// callers can pass its result straight in.
int hexValue(int b) noexcept {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

bool isDigit(int b) noexcept { return b >= '0' && b <= '9'; }

// Counts the whole written number, with its sign and point.
constexpr std::int64_t maximumNumberBytes = 64;
constexpr std::int64_t largestWindow = 65536;
// A refill away from the window (a seek) reads this much; each refill that continues the
// window doubles it up to the largest. Resolving a small object far from the last one then
// reads a few KiB, not 64, and a long run of tokens or of objects read in file order still
// reads in large steps.
constexpr std::int64_t seekWindow = 4096;

} // namespace

// The limit is unsigned and the offsets are signed, so it is clamped before the cast. The window
// is at least one byte long: with a limit of 0, a refill then asks for one byte and is refused by
// the allocation check.
PdfLexer::PdfLexer(ByteSource source)
    : source_(std::move(source)), limits_(source_.limits()), byteCount_(source_.byteCount().rawValue()) {
    const auto allocation = limits_.maximumAllocationBytes;
    constexpr auto int64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    maximumTokenBytes_ = static_cast<std::int64_t>(allocation > int64Max ? int64Max : allocation);
    windowLength_ = static_cast<std::int64_t>(allocation < 1 ? 1 : (allocation > largestWindow ? largestWindow : allocation));
}

// Moves the window so that it starts at the offset and returns the byte there, or -1 outside the
// source. byteAt calls it only when the offset lies outside the current window.
int PdfLexer::refill(std::int64_t offset) {
    const std::int64_t remaining = byteCount_ - offset;
    // Returning before the window is touched keeps its bytes usable after a look past the end.
    if (offset < 0 || remaining <= 0) return -1;
    // Reading on at or a little past the window's end (the next object, or what follows a
    // stream body just skipped) continues it; a jump anywhere else is a seek.
    const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(window_.size());
    // For example, a seek to 0 loads 4096 bytes; a miss at 4096 continues with 8192, up to 12288;
    // a miss at 20000 is 7712 past that end, still under the step of 8192, so the next read is
    // 16384.
    const bool continues = !window_.empty() && offset >= windowEnd && offset - windowEnd < windowStep_;
    // Bytes the source holds are lent, not copied: the window is then as large as allowed.
    windowStep_ = sourceLendsViews_ ? windowLength_ : std::min(windowLength_, continues ? 2 * windowStep_ : seekWindow);
    const auto range = pdfCheckedRange(source_, offset, std::min(remaining, windowStep_));
    // The window is an allocation like any read's, though its buffer is reused (or the bytes
    // lent): read in place, and emptied when the read fails.
    teskCheckCancellation(); // before the budget, as in every read
    if (static_cast<std::uint64_t>(range.length().rawValue()) > limits_.maximumAllocationBytes) {
        throw ByteSourceError(ByteSourceError::Reason::allocationLimitExceeded);
    }
    window_.clear();
    if (sourceLendsViews_) {
        if (const auto view = source_.view(range)) {
            window_.lend(*view);
        } else {
            // One refused view turns lending off for good, and the retry takes the copying branch,
            // so this recurses at most once. The window is already empty by then, so the retry
            // reads at the seek size.
            sourceLendsViews_ = false;
            return refill(offset);
        }
    } else {
        source_.readInto(range, window_.buffer(static_cast<std::size_t>(range.length().rawValue())));
        window_.filled();
    }
    // Set only once the bytes are in place. If the read throws, the old start remains but the
    // window is empty, so no offset can hit stale bytes.
    windowStart_ = offset;
    if (window_.empty()) return -1;
    return window_[0];
}

std::optional<ByteOffset> PdfLexer::skipWhitespace() {
    for (;;) {
        const int b = byteAt(position_);
        if (b < 0) return std::nullopt;
        if (!isPdfWhitespace(b)) return ByteOffset(position_);
        ++position_;
    }
}

void PdfLexer::countToken() {
    // The count rises before the test: a limit of 3 lets three tokens through and fails on the
    // fourth.
    ++tokenCount_;
    if (tokenCount_ > limits_.maximumTokenCount) fail(R::tokenLimitExceeded);
}

std::optional<PdfToken> PdfLexer::nextToken() {
    const auto at = skipWhitespace();
    if (!at) return std::nullopt;
    // Counted before it is read, so a token that turns out malformed has still used up budget.
    countToken();
    auto token = readToken(*at);
    // Moved only after a successful read; if readToken throws, the position stays at the first
    // byte of the bad token.
    position_ = token.range.end().rawValue();
    return token;
}

void PdfLexer::seek(ByteOffset offset) {
    pdfCheckedRange(source_, offset.rawValue(), 0);
    position_ = offset.rawValue();
}

// Inline: every token makes one, and a call returns it through memory.
inline ByteRange PdfLexer::tokenRange(std::int64_t start, std::int64_t end) const {
    // Every byte of a token was read through the window, so the range lies in the source: the
    // byte count read at construction bounds it without asking the source again.
    if (end > byteCount_) throw ByteSourceError(ByteSourceError::Reason::rangeOutOfBounds);
    return pdfSpan(start, end, "pdf-token-range");
}

// Called with the shortest length a form can have before its bytes are gathered; the longer forms
// go on checking as they grow.
void PdfLexer::requireTokenBytes(std::int64_t count) const {
    if (maximumTokenBytes_ < count) fail(R::tokenTooLong);
}

PdfToken PdfLexer::readToken(ByteOffset at) {
    const std::int64_t start = at.rawValue();
    const int b = byteAt(start);
    if (b < 0) fail(R::unterminatedToken);
    // Callers skip white space first; a token read there would be an empty regular token.
    teskPrecondition(!isPdfWhitespace(b), "PDF token read at white space");
    PdfToken token;
    switch (b) {
    case '%':
        return comment(start);
    case '/':
        return name(start);
    case '(':
        return literalString(start);
    case '<':
        // One byte of lookahead tells a dictionary from a hex string. At the end of the source the
        // lookahead is -1, so a lone "<" goes to hexString and fails there as unterminated.
        if (byteAt(start + 1) == '<') {
            requireTokenBytes(2);
            token.kind = PdfTokenKind::dictionaryStart;
            token.range = tokenRange(start, start + 2);
            return token;
        }
        return hexString(start);
    case '>':
        if (byteAt(start + 1) != '>') fail(R::unexpectedByte);
        requireTokenBytes(2);
        token.kind = PdfTokenKind::dictionaryEnd;
        token.range = tokenRange(start, start + 2);
        return token;
    case '[':
    case ']':
        requireTokenBytes(1);
        token.kind = b == '[' ? PdfTokenKind::arrayStart : PdfTokenKind::arrayEnd;
        token.range = tokenRange(start, start + 1);
        return token;
    case ')':
    case '{':
    case '}':
        fail(R::unexpectedByte);
    default:
        return regular(start);
    }
}

PdfToken PdfLexer::comment(std::int64_t start) {
    requireTokenBytes(1);
    std::int64_t end = start + 1;
    for (;;) {
        // The line ending stays outside the range and is skipped as white space before the next
        // token: "%ab" followed by LF has a range of 3 bytes.
        const int b = byteAt(end);
        if (b < 0 || b == 0x0D || b == 0x0A) break;
        if (end + 1 - start > maximumTokenBytes_) fail(R::tokenTooLong);
        ++end;
    }
    PdfToken token;
    token.kind = PdfTokenKind::comment;
    token.range = tokenRange(start, end);
    return token;
}

PdfToken PdfLexer::name(std::int64_t start) {
    requireTokenBytes(1);
    PdfToken token;
    token.kind = PdfTokenKind::name;
    // Gathered in the lexer's own buffer: a short name then costs no allocation at all.
    auto& value = nameBytes_;
    value.clear();
    std::int64_t at = start + 1;
    for (;;) {
        const int b = byteAt(at);
        if (b < 0 || isPdfWhitespace(b) || isPdfDelimiter(b)) break;
        std::int64_t width = 1;
        int byte = b;
        if (b == '#') {
            const int high = hexValue(byteAt(at + 1));
            // The second digit is looked at only when the first is valid. "/A#42" gives the bytes
            // "AB" with a range of 5, while "#4" before a delimiter is refused.
            const int low = high < 0 ? -1 : hexValue(byteAt(at + 2));
            if (high < 0 || low < 0) fail(R::invalidEscape);
            byte = high * 16 + low;
            // A zero byte is refused even when escaped. Other values outside 0x21 to 0x7E are
            // accepted in escaped form only.
            if (byte == 0) fail(R::invalidEscape);
            width = 3;
        } else if (b < 0x21 || b > 0x7E) {
            fail(R::unexpectedByte);
        }
        if (at + width - start > maximumTokenBytes_) fail(R::tokenTooLong);
        value.push_back(static_cast<std::uint8_t>(byte));
        at += width;
    }
    token.bytes = PdfSharedBytes(std::span<const std::uint8_t>(value));
    // What the lexer keeps does not grow with the longest name it has read.
    constexpr std::size_t keptCapacity = 4096;
    if (value.capacity() > keptCapacity) PdfBytes().swap(value);
    token.range = tokenRange(start, at);
    return token;
}

PdfToken PdfLexer::literalString(std::int64_t start) {
    requireTokenBytes(1);
    PdfToken token;
    token.kind = PdfTokenKind::literalString;
    PdfBytes value;
    // Counts open parentheses, the outer one included. Inner balanced pairs are kept as content,
    // and only the ")" that brings the depth to 0 ends the string.
    std::int64_t depth = 1;
    std::int64_t at = start + 1;
    // The written length so far plus the closing ")" still to come must fit the budget.
    const auto consume = [&](std::int64_t count) {
        at += count;
        if (at - start + 1 > maximumTokenBytes_) fail(R::tokenTooLong);
    };
    for (;;) {
        const int b = byteAt(at);
        if (b < 0) fail(R::unterminatedToken);
        if (b == '(') {
            ++depth;
            if (depth > limits_.maximumNestingDepth) fail(R::stringNestingLimitExceeded);
            value.push_back('(');
            consume(1);
        } else if (b == ')') {
            --depth;
            if (depth == 0) {
                ++at;
                if (at - start > maximumTokenBytes_) fail(R::tokenTooLong);
                break;
            }
            value.push_back(')');
            consume(1);
        } else if (b == '\\') {
            const int e = byteAt(at + 1);
            if (e < 0) fail(R::unterminatedToken);
            switch (e) {
            case 'n': value.push_back(0x0A); consume(2); break;
            case 'r': value.push_back(0x0D); consume(2); break;
            case 't': value.push_back(0x09); consume(2); break;
            case 'b': value.push_back(0x08); consume(2); break;
            case 'f': value.push_back(0x0C); consume(2); break;
            case '(': case ')': case '\\': value.push_back(static_cast<std::uint8_t>(e)); consume(2); break;
            case 0x0A: consume(2); break;
            // A backslash before a line ending joins the lines: nothing is added to the value, and
            // CR LF is taken as one ending.
            case 0x0D: consume(byteAt(at + 2) == 0x0A ? 3 : 2); break;
            default: {
                if (e < '0' || e > '7') fail(R::invalidEscape);
                int octal = 0;
                std::int64_t digits = 0;
                // Takes one to three octal digits and stops early at any other byte: "\53" and
                // "\053" both give 43, and "\0534" gives 43 followed by "4".
                while (digits < 3) {
                    const int d = byteAt(at + 1 + digits);
                    if (d < '0' || d > '7') break;
                    octal = octal * 8 + (d - '0');
                    ++digits;
                }
                // Three digits can reach 511, so "\400", which is 256, is refused instead of being
                // cut to a byte.
                if (octal > 255) fail(R::invalidEscape);
                value.push_back(static_cast<std::uint8_t>(octal));
                consume(1 + digits);
            }
            }
        } else if (b == 0x0D) {
            // An unescaped CR or CR LF is stored as a single LF, so the value can be shorter than
            // the written range.
            value.push_back(0x0A);
            consume(byteAt(at + 1) == 0x0A ? 2 : 1);
        } else {
            value.push_back(static_cast<std::uint8_t>(b));
            consume(1);
        }
    }
    token.bytes = std::move(value);
    token.range = tokenRange(start, at);
    return token;
}

PdfToken PdfLexer::hexString(std::int64_t start) {
    requireTokenBytes(1);
    PdfToken token;
    token.kind = PdfTokenKind::hexString;
    PdfBytes value;
    std::int64_t at = start + 1;
    // Holds the first digit of a pair until its partner arrives, with white space allowed in
    // between; -1 means none is waiting.
    int high = -1;
    for (;;) {
        const int b = byteAt(at);
        if (b < 0) fail(R::unterminatedToken);
        if (at + 1 - start > maximumTokenBytes_) fail(R::tokenTooLong);
        ++at;
        if (b == '>') break;
        if (isPdfWhitespace(b)) continue;
        const int v = hexValue(b);
        if (v < 0) fail(R::invalidHexDigit);
        if (high < 0) {
            high = v;
        } else {
            value.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // An odd last digit is completed with 0: "<901FA>" gives 90 1F A0.
    if (high >= 0) value.push_back(static_cast<std::uint8_t>(high * 16));
    token.bytes = std::move(value);
    token.range = tokenRange(start, at);
    return token;
}

PdfToken PdfLexer::regular(std::int64_t start) {
    requireTokenBytes(1);
    // Only the first bytes are kept: a longer token is neither a number (refused as too long)
    // nor a keyword, so the rest need only be measured.
    std::array<char, maximumNumberBytes + 1> kept{};
    std::int64_t at = start;
    for (;;) {
        const int b = byteAt(at);
        if (b < 0 || isPdfWhitespace(b) || isPdfDelimiter(b)) break;
        if (at + 1 - start > maximumTokenBytes_) fail(R::tokenTooLong);
        if (at - start < static_cast<std::int64_t>(kept.size())) kept[static_cast<std::size_t>(at - start)] = static_cast<char>(b);
        ++at;
    }
    const auto length = at - start;
    const bool whole = length <= static_cast<std::int64_t>(kept.size());
    const std::string_view text(kept.data(), static_cast<std::size_t>(whole ? length : static_cast<std::int64_t>(kept.size())));
    PdfToken token;
    token.range = tokenRange(start, at);
    if (whole && (text == "true" || text == "false")) {
        token.kind = PdfTokenKind::boolean;
        token.boolean = text == "true";
        return token;
    }
    if (whole && text == "null") {
        token.kind = PdfTokenKind::null;
        return token;
    }
    const char first = text.front();
    // The first byte alone commits the token to being a number, so "1abc" fails as malformed and
    // is never tried as a keyword.
    if (first == '+' || first == '-' || first == '.' || isDigit(static_cast<unsigned char>(first))) {
        if (length > maximumNumberBytes) fail(R::tokenTooLong);
        std::string_view rest(text);
        bool negative = false;
        if (rest.front() == '+' || rest.front() == '-') {
            negative = rest.front() == '-';
            rest.remove_prefix(1);
        }
        // Splits at the first point only. A second point, or a second sign, lands among the digits
        // and is refused by the loops below.
        const auto point = rest.find('.');
        const auto integerDigits = rest.substr(0, point);
        const auto fractionDigits = point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
        for (const char c : integerDigits) {
            if (!isDigit(static_cast<unsigned char>(c))) fail(R::malformedNumber);
        }
        for (const char c : fractionDigits) {
            if (!isDigit(static_cast<unsigned char>(c))) fail(R::malformedNumber);
        }
        // At least one side needs a digit: "4." and ".5" pass, while "+", "-" and "." do not.
        if (integerDigits.empty() && fractionDigits.empty()) fail(R::malformedNumber);
        if (point == std::string_view::npos) {
            // The digits with their "-", without a "+" (which from_chars does not take).
            const auto digits = text.substr(first == '+' ? 1 : 0);
            std::int64_t value = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // The digits were checked above, so what fails here is a value outside the 64-bit
            // range.
            if (ec != std::errc{} || end != digits.data() + digits.size()) fail(R::numericOverflow);
            token.kind = PdfTokenKind::integer;
            token.integer = value;
            return token;
        }
        // Rebuilt with digits on both sides of the point: "-.5" becomes "-0.5" and "4." becomes
        // "4.0".
        std::string decimal = negative ? "-" : "";
        decimal += integerDigits.empty() ? std::string_view("0") : integerDigits;
        decimal += '.';
        decimal += fractionDigits.empty() ? std::string_view("0") : fractionDigits;
        double value = 0;
        const auto [end, ec] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
        if (ec != std::errc{} || end != decimal.data() + decimal.size() || !std::isfinite(value)) {
            fail(R::numericOverflow);
        }
        token.kind = PdfTokenKind::real;
        token.real = value;
        return token;
    }
    // A token longer than the kept bytes is not looked up, since its kept prefix could match by
    // accident.
    if (const auto keyword = whole ? fromRawValue<PdfKeyword>(text) : std::nullopt) {
        token.kind = PdfTokenKind::keyword;
        token.keyword = *keyword;
        return token;
    }
    fail(R::unsupportedKeyword);
}

} // namespace tesk
