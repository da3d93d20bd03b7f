/*
 * Finds the cross-reference data of a PDF and loads objects through it. Reading starts at the end
 * of the file: the startxref offset leads to a classic table or a cross-reference stream, and
 * /Prev offsets lead on to older sections, which readRevisionChain groups into revisions with byte
 * boundaries. loadObject searches those links newest first, then parses the object at its offset
 * or takes it out of an object stream. Table reading and the boundary check share one lexer, so
 * its position matters between calls. Malformed data ends in an exception; no table is rebuilt by
 * scanning for objects.
 */
#include "pdf/read/PdfCrossReferenceParser.hpp"

#include "pdf/read/PdfRanges.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace tesk {

namespace {

using R = PdfCrossReferenceErrorReason;

// Being noreturn, it lets callers dereference a pointer or optional right after a failed check,
// and lets loadObject end without a return.
[[noreturn]] void fail(R reason) { throw PdfCrossReferenceError(reason); }

// Used at both ends of the file: for the header from the first byte on, and for the backward
// searches for `%%EOF` and `startxref`.
constexpr std::int64_t searchWindow = 1024;
constexpr std::string_view endOfFileMarker = "%%EOF";

// The version a header names after "%PDF-", such as "2.0": one to three digits, a full stop and
// one to three digits, ended by white space, a comment or the end of the file. Anything else
// names no version that could be shown: empty.
std::string declaredVersion(const std::vector<std::uint8_t>& head) {
    const auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    // The caller has already matched the prefix at the first byte, so the reading can start right
    // behind it.
    std::size_t at = std::string_view("%PDF-").size();
    // Takes up to four digits although three are allowed, so that a longer number shows as a count
    // of 4 and is refused instead of being cut short.
    const auto digits = [&] {
        const auto start = at;
        while (at < head.size() && at - start < 4 && isDigit(head[at])) ++at;
        return at - start;
    };
    const auto major = digits();
    if (major == 0 || major > 3 || at >= head.size() || head[at] != '.') return {};
    ++at;
    const auto minor = digits();
    if (minor == 0 || minor > 3) return {};
    if (at < head.size() && !isPdfWhitespace(head[at]) && head[at] != '%') return {};
    // For "%PDF-2.0" `at` moves from 5 to 8, and bytes 5 to 7 give "2.0".
    return std::string(head.begin() + 5, head.begin() + static_cast<std::ptrdiff_t>(at));
}

bool isInUse(const PdfCrossReferenceEntry& e) { return std::holds_alternative<PdfInUseEntry>(e); }

// An offset that must lie inside the source: a failed range check is an invalid offset.
ByteOffset entryOffset(const ByteSource& source, std::int64_t offset) {
    // The length of 1 asks that the byte at the offset exists: in a file of 500 bytes 499 passes
    // and 500 does not. The source's own error is replaced so that callers see a cross-reference
    // reason.
    try {
        source.checkedIntegerRange(offset, 1);
    } catch (const ByteSourceError&) {
        fail(R::invalidOffset);
    }
    return ByteOffset(offset);
}

bool bytesEqual(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    // Sizes are compared first, which keeps memcmp inside both buffers.
    return bytes.size() == text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

} // namespace

// lexer_ walks tables and markers, while objects_ parses whole objects with a lexer of its own.
// The two keep separate positions and token counts, so parsing a trailer dictionary does not move
// lexer_.
PdfCrossReferenceParser::PdfCrossReferenceParser(ByteSource source, PdfIndirectLengthResolver resolveIndirectLength)
    : source_(source), limits_(source.limits()), decoder_(source), lexer_(source),
      objects_(source, std::move(resolveIndirectLength)), objectStreams_(source) {}

// The sum over both lexers. loadListed hands it to the object stream reader with each request, so
// that tokens spent here are known there.
std::int64_t PdfCrossReferenceParser::tokensSpent() const noexcept {
    return lexer_.tokenCount() + objects_.lexer().tokenCount();
}

// Skips comments between the tokens of a table. Code that looks for `%%EOF` must call nextToken
// directly, because the lexer delivers that marker as a comment.
std::optional<PdfToken> PdfCrossReferenceParser::significantToken() {
    for (;;) {
        auto token = lexer_.nextToken();
        if (!token || token->kind != PdfTokenKind::comment) return token;
    }
}

// Gives the first field, the generation and whether the entry is in use. An empty result is no
// verdict on the entry: readClassicTable then reads it token by token and picks the error itself.
std::optional<std::tuple<std::int64_t, std::int64_t, bool>> PdfCrossReferenceParser::strictEntry() {
    // An entry as written by nearly every producer: 10 digits, a space, 5 digits, a space, "n"
    // or "f", then white space. Its three tokens are read from the bytes and counted as
    // tokens; any other form is read token by token.
    // A budget that cannot hold a 10-byte token refuses it token by token.
    if (lexer_.maximumTokenBytes() < 10) return std::nullopt;
    const auto at = lexer_.skipWhitespace();
    if (!at) return std::nullopt;
    const auto start = at->rawValue();
    const auto digits = [&](std::int64_t from, std::int64_t count) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            const int b = lexer_.peekByte(ByteOffset(from + i));
            if (b < '0' || b > '9') return std::nullopt;
            // Ten digits reach at most 9999999999, far below the 64-bit limit, so no overflow
            // check is needed.
            value = value * 10 + (b - '0');
        }
        return value;
    };
    // Counted from `start`, the digits stand at 0 to 9 and 11 to 15, the spaces at 10 and 16, the
    // letter at 17 and white space at 18. "0000000017 00000 n" gives 17, 0 and true.
    const auto value = digits(start, 10);
    if (!value || lexer_.peekByte(ByteOffset(start + 10)) != ' ') return std::nullopt;
    const auto generation = digits(start + 11, 5);
    if (!generation || lexer_.peekByte(ByteOffset(start + 16)) != ' ') return std::nullopt;
    const int kind = lexer_.peekByte(ByteOffset(start + 17));
    // The white space after the letter proves that the letter is a whole token; without this check
    // a longer word starting with "n" would pass as an entry.
    if ((kind != 'n' && kind != 'f') || !isPdfWhitespace(lexer_.peekByte(ByteOffset(start + 18)))) return std::nullopt;
    // Five digits can write up to 99999. A generation above 65535 is left to the token path, which
    // reports it as a malformed entry.
    if (*generation > 65535) return std::nullopt;
    // Keeps the token count the same as if the entry had been read token by token, so the fast
    // path does not stretch the budget.
    for (int token = 0; token < 3; ++token) lexer_.countToken();
    lexer_.setPosition(ByteOffset(start + 18));
    return std::tuple{*value, *generation, kind == 'n'};
}

void PdfCrossReferenceParser::checkHeader() {
    const auto count = source_.byteCount().rawValue();
    if (count == 0) fail(R::emptyFile);
    // PDF readers look for the header in the first 1024 bytes and count offsets from wherever it
    // is; a signature's byte ranges count from the file's first byte (ISO 32000-1, 12.8.1), and
    // validators differ there. A header after other bytes is therefore refused as such, and only a
    // file without one is not a PDF.
    const auto head = source_.read(pdfCheckedRange(source_, 0, std::min(count, searchWindow)));
    constexpr std::string_view prefix = "%PDF-";
    const auto found = std::search(head.begin(), head.end(), prefix.begin(), prefix.end());
    if (found == head.end()) fail(R::missingPdfHeader);
    if (found != head.begin()) fail(R::headerNotAtStart);
    // Versions 1.0 to 1.7 pass. "%PDF-2.0" fails and the error carries "2.0"; a file cut off after
    // "%PDF-1." has fewer than 8 bytes and fails with an empty version.
    if (head.size() < 8 || std::memcmp(head.data(), "%PDF-1.", 7) != 0 || head[7] < '0' || head[7] > '7') {
        throw PdfCrossReferenceError(R::unsupportedHeader, declaredVersion(head));
    }
}

// Takes the last marker near the end of the file and allows nothing but white space behind it. The
// returned range is the right-hand limit for the startxref search and, in readRevisionChain, the
// point the newest revision must reach.
ByteRange PdfCrossReferenceParser::checkEndOfFile() {
    const auto count = source_.byteCount().rawValue();
    const auto marker = source_.lastRange(endOfFileMarker, count, searchWindow);
    if (!marker) fail(R::missingEndOfFileMarker);
    const auto end = marker->rawValue() + static_cast<std::int64_t>(endOfFileMarker.size());
    // A marker found inside the source cannot end beyond it, so a failure here is a broken
    // assumption of the program and not a fault of the file.
    if (count < end) throw TeskInvariantError("pdf-end-of-file-trailing");
    for (const auto b : source_.read(pdfCheckedRange(source_, end, count - end))) {
        if (!isPdfWhitespace(b)) fail(R::trailingBytesAfterEndOfFileMarker);
    }
    return pdfCheckedRange(source_, marker->rawValue(), static_cast<std::int64_t>(endOfFileMarker.size()));
}

PdfCrossReferenceParser::StartXref PdfCrossReferenceParser::locateStartXref() {
    checkHeader();
    const auto marker = checkEndOfFile();
    // The search ends where the marker starts, so it finds the last `startxref` in front of the
    // final `%%EOF`.
    const auto keyword = source_.lastRange(std::string_view("startxref"), marker.start().rawValue(), searchWindow);
    if (!keyword) fail(R::malformedStartXref);
    lexer_.seek(*keyword);
    const auto first = lexer_.nextToken();
    // The search compared bare bytes. Reading the place again as a token makes sure that it is the
    // keyword itself and not part of a longer word.
    if (!first || !first->isKeyword(PdfKeyword::startXref)) fail(R::malformedStartXref);
    const auto number = lexer_.nextToken();
    if (!number || number->kind != PdfTokenKind::integer) fail(R::malformedStartXref);
    const auto closing = lexer_.nextToken();
    // The token after the number must be the very marker found before. A comment in between is
    // refused too, since nextToken delivers comments.
    if (!closing || closing->range.start() != marker.start()) fail(R::malformedStartXref);
    if (number->integer <= 0) fail(R::invalidOffset);
    source_.checkedIntegerRange(number->integer, 1);
    return {ByteOffset(number->integer), marker};
}

PdfCrossReferenceSection PdfCrossReferenceParser::readSection(ByteOffset offset, bool requireRoot) {
    lexer_.seek(offset);
    const auto token = significantToken();
    // The keyword must stand exactly at the offset. With white space or a comment before it the
    // stream reader is tried instead, and that one insists on the exact start as well. On success
    // lexer_ is left behind `xref`, where readClassicTable goes on.
    if (token && token->isKeyword(PdfKeyword::xref) && token->range.start() == offset) {
        return readClassicTable(offset.rawValue(), requireRoot);
    }
    return readStreamSection(offset, requireRoot);
}

// Expects lexer_ right behind the `xref` keyword that lies at `start`. Reads subsections until
// `trailer`, then the dictionary, and checks the entries against /Size and the table's own range
// at the end, because both are known only then.
PdfCrossReferenceSection PdfCrossReferenceParser::readClassicTable(std::int64_t start, bool requireRoot) {
    PdfCrossReferenceSection section;
    section.form = PdfCrossReferenceSection::Form::classicTable;
    auto& entries = section.entries;
    ByteOffset trailerEnd;
    for (;;) {
        auto token = significantToken();
        if (!token) fail(R::missingTrailer);
        if (token->isKeyword(PdfKeyword::trailer)) {
            trailerEnd = token->range.end();
            break;
        }
        // Another keyword where a subsection header or `trailer` should stand, such as
        // `startxref`, means that the table ended without a trailer.
        if (token->kind == PdfTokenKind::keyword) fail(R::missingTrailer);
        if (token->kind != PdfTokenKind::integer) fail(R::malformedSubsectionHeader);
        const auto first = token->integer;
        const auto countToken = significantToken();
        if (!countToken || countToken->kind != PdfTokenKind::integer) fail(R::malformedSubsectionHeader);
        const auto count = countToken->integer;
        std::int64_t last = 0;
        // A header "5 3" lists the numbers 5, 6 and 7, with `last` at 8. Refusing an overflowing
        // sum keeps the loop below well bounded.
        if (first < 0 || count < 0 || __builtin_add_overflow(first, count, &last)) fail(R::malformedSubsectionHeader);
        // Subtracting on the limit's side avoids an overflow in size plus count. With a limit of
        // 100 and 90 entries present, a count of 20 fails because 90 is greater than 80. The check
        // comes before room is made.
        if (static_cast<std::int64_t>(entries.size()) > limits_.maximumObjectCount - count) fail(R::entryLimitExceeded);
        // Room for the entries the header announces, as far as the bytes left can hold them
        // (an entry takes at least 18), so a false count cannot claim more than the file.
        const auto bytesLeft = source_.byteCount().rawValue() - lexer_.position().rawValue();
        entries.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(bytesLeft / 18, 0, count)));
        for (std::int64_t number = first; number < last; ++number) {
            if (const auto strict = strictEntry()) {
                const auto [value, generation, inUse] = *strict;
                PdfCrossReferenceEntry entry;
                // An in-use entry with offset 0 is stored as free, which keeps the rule that a
                // PdfInUseEntry has a nonzero offset. The token path below does the same.
                if (!inUse || value == 0) {
                    entry = PdfFreeEntry{value, generation};
                } else {
                    entry = PdfInUseEntry{entryOffset(source_, value), generation};
                }
                // add refuses a number that is already listed: subsections "0 5" and "3 2" collide
                // at number 3.
                if (!entries.add(number, entry)) fail(R::overlappingSubsections);
                continue;
            }
            // Entries with other spacing, or with comments between the fields, are read here. The
            // field lengths of 10 and 5 still hold.
            const auto offsetField = significantToken();
            if (!offsetField || offsetField->kind != PdfTokenKind::integer || offsetField->range.length().rawValue() != 10) {
                fail(R::malformedEntry);
            }
            const auto generationField = significantToken();
            if (!generationField || generationField->kind != PdfTokenKind::integer ||
                generationField->range.length().rawValue() != 5) {
                fail(R::malformedEntry);
            }
            const auto kind = significantToken();
            if (!kind || !(kind->isKeyword(PdfKeyword::freeEntry) || kind->isKeyword(PdfKeyword::inUseEntry))) {
                fail(R::malformedEntry);
            }
            const auto value = offsetField->integer;
            const auto generation = generationField->integer;
            // A field of the right length may still carry a sign, so negative values are checked
            // although the strict form cannot produce them.
            if (value < 0 || generation < 0 || generation > 65535) fail(R::malformedEntry);
            PdfCrossReferenceEntry entry;
            if (kind->isKeyword(PdfKeyword::freeEntry)) {
                entry = PdfFreeEntry{value, generation};
            } else if (value == 0) {
                entry = PdfFreeEntry{0, generation};
            } else {
                entry = PdfInUseEntry{entryOffset(source_, value), generation};
            }
            if (!entries.add(number, entry)) fail(R::overlappingSubsections);
        }
    }

    const auto trailer = objects_.parseObject(trailerEnd);
    const auto* dictionary = trailer.dictionary();
    if (dictionary == nullptr) fail(R::missingTrailer);
    section.trailer = *dictionary;
    // Runs from `xref` to the end of the dictionary. checkRevisionBoundary seeks to this end to
    // look for `startxref`, so the range must not include anything after the trailer.
    section.range = pdfSpan(start, trailer.range.end().rawValue(), "pdf-cross-reference-span");
    readTrailerKeys(section, requireRoot);
    for (const auto& [number, entry] : entries) {
        if (const auto* used = std::get_if<PdfInUseEntry>(&entry)) {
            // No object can begin inside the table or its trailer. The first byte counts as
            // inside, unlike for a stream section.
            if (used->offset >= section.range.start() && used->offset < section.range.end()) fail(R::invalidOffset);
        }
    }
    section.deferredLinks = deferredLinks(section.trailer);
    return section;
}

// /Size and /Root of a trailer or stream dictionary, then the listed numbers against /Size.
void PdfCrossReferenceParser::readTrailerKeys(PdfCrossReferenceSection& section, bool requireRoot) {
    const auto size = section.trailer.optionalNonNegativeInteger("Size");
    if (!size) fail(R::missingTrailerKey);
    // A /Root of null counts as absent. It is an error only if the root is required, whereas a
    // root that is present but no reference is refused in either case.
    if (const auto* root = section.trailer.nonNullObject("Root")) {
        const auto* reference = root->reference();
        if (reference == nullptr) throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
        section.root = *reference;
    } else if (requireRoot) {
        fail(R::missingTrailerKey);
    }
    section.size = *size;
    if (section.size < 1) fail(R::invalidTrailerValue);
    for (const auto& [number, entry] : section.entries) {
        // Object numbers run from 0 to /Size minus 1: a size of 10 allows 9 and refuses 10.
        if (number >= section.size) fail(R::invalidTrailerValue);
    }
}

std::vector<PdfDeferredRevisionLink> PdfCrossReferenceParser::deferredLinks(const PdfDictionary& trailer) {
    std::vector<PdfDeferredRevisionLink> links;
    // The order of this list gives the order of the links, /Prev before /XRefStm. A key that is
    // missing or null adds no link.
    for (const auto& [key, kind] : {std::pair{"Prev", PdfDeferredRevisionLink::Kind::previous},
                                    std::pair{"XRefStm", PdfDeferredRevisionLink::Kind::crossReferenceStream}}) {
        const auto* value = trailer.nonNullObject(key);
        if (value == nullptr) continue;
        const auto* offset = value->integer();
        if (offset == nullptr) throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
        if (*offset <= 0) fail(R::invalidOffset);
        links.push_back({kind, entryOffset(source_, *offset)});
    }
    // One offset cannot be both the older section and the hybrid part of this one.
    if (links.size() == 2 && links[0].offset == links[1].offset) fail(R::ambiguousTrailer);
    return links;
}

PdfCrossReferenceSection PdfCrossReferenceParser::readStreamSection(ByteOffset offset, bool requireRoot) {
    PdfIndirectObject object;
    try {
        object = objects_.parseIndirectObject(offset);
    } catch (const PdfObjectError& e) {
        // Where no object header can be read, there is no section at this offset. Other object
        // errors keep their own reason.
        if (e.reason == PdfObjectError::Reason::malformedObjectHeader) fail(R::missingCrossReferenceSection);
        throw;
    }
    const auto* stream = object.object.stream();
    // The object must start exactly at the offset; the few bytes of white space that loadAtOffset
    // tolerates are not accepted for a section.
    if (object.range.start() != offset || stream == nullptr) fail(R::missingCrossReferenceSection);
    const auto& dictionary = stream->dictionary;
    const auto* type = dictionary.object("Type");
    if (type == nullptr || !type->isName("XRef")) fail(R::crossReferenceStreamType);
    // Needed before readTrailerKeys checks it, since it supplies the default range when /Index is
    // absent.
    const auto size = dictionary.optionalNonNegativeInteger("Size");
    if (!size) fail(R::missingTrailerKey);

    // /W: three widths of 0 to 8 bytes with a positive sum.
    const auto* widthsObject = dictionary.object("W");
    const auto* widthsArray = widthsObject == nullptr ? nullptr : widthsObject->array();
    if (widthsArray == nullptr || widthsArray->size() != 3) fail(R::malformedFieldWidths);
    std::int64_t widths[3] = {};
    std::int64_t entryWidth = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* w = (*widthsArray)[i].integer();
        // A width of at most 8 bytes lets a field fit the 64-bit value it is gathered in.
        if (w == nullptr || *w < 0 || *w > 8) fail(R::malformedFieldWidths);
        widths[i] = *w;
        entryWidth += *w;
    }
    // With a width of zero an empty stream could claim entries without number.
    if (entryWidth <= 0) fail(R::malformedFieldWidths);

    // /Index: pairs of first number and count.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (const auto* index = dictionary.object("Index")) {
        const auto* pairs = index->array();
        if (pairs == nullptr || pairs->empty() || pairs->size() % 2 != 0) fail(R::malformedIndex);
        for (std::size_t i = 0; i < pairs->size(); i += 2) {
            const auto* first = (*pairs)[i].integer();
            const auto* count = (*pairs)[i + 1].integer();
            std::int64_t end = 0;
            // Refusing an overflowing end here makes `first + count` safe in the loop that reads
            // the entries.
            if (first == nullptr || count == nullptr || *first < 0 || *count < 0 ||
                __builtin_add_overflow(*first, *count, &end)) {
                fail(R::malformedIndex);
            }
            ranges.emplace_back(*first, *count);
        }
    } else {
        ranges.emplace_back(0, *size);
    }
    std::int64_t total = 0;
    for (const auto& [first, count] : ranges) {
        if (__builtin_add_overflow(total, count, &total)) fail(R::malformedIndex);
    }
    // Both the entry limit and the expected length are settled before the stream is decoded.
    // Widths 1, 2 and 1 with an index of [0 3 10 2] give 5 entries of 4 bytes, so exactly 20 bytes
    // must come out.
    if (total > limits_.maximumObjectCount) fail(R::entryLimitExceeded);
    std::int64_t expected = 0;
    if (__builtin_mul_overflow(entryWidth, total, &expected)) fail(R::malformedIndex);

    const auto data = decoder_.decode(*stream);
    if (static_cast<std::int64_t>(data.size()) != expected) fail(R::crossReferenceStreamSizeMismatch);

    PdfCrossReferenceSection section;
    section.form = PdfCrossReferenceSection::Form::crossReferenceStream;
    section.trailer = dictionary;
    section.range = object.range;
    std::size_t at = 0;
    // Reads a big-endian number and moves `at` forward: the bytes 01 2C give 300, and a width of 0
    // gives 0. Eight bytes with the top bit set turn negative in the cast, which is why the
    // branches below test for values under zero.
    const auto field = [&](std::int64_t width) {
        if (at + static_cast<std::size_t>(width) > data.size()) fail(R::crossReferenceStreamSizeMismatch);
        std::uint64_t value = 0;
        for (std::int64_t i = 0; i < width; ++i) value = (value << 8) | data[at++];
        return static_cast<std::int64_t>(value);
    };
    for (const auto& [first, count] : ranges) {
        for (std::int64_t number = first; number < first + count; ++number) {
            // A type field of width 0 means type 1, an object in use, as the PDF standard sets the
            // default.
            const auto t = widths[0] == 0 ? 1 : field(widths[0]);
            const auto f2 = field(widths[1]);
            const auto f3 = field(widths[2]);
            PdfCrossReferenceEntry entry;
            if (t == 0) {
                if (f2 < 0 || f3 < 0 || f3 > 65535) fail(R::malformedEntry);
                entry = PdfFreeEntry{f2, f3};
            } else if (t == 1) {
                if (f3 < 0 || f3 > 65535) fail(R::malformedEntry);
                // Offset 0 becomes a free entry, as in a classic table.
                entry = f2 == 0 ? PdfCrossReferenceEntry{PdfFreeEntry{0, f3}}
                                : PdfCrossReferenceEntry{PdfInUseEntry{entryOffset(source_, f2), f3}};
            } else if (t == 2) {
                // The upper end of the index cannot be judged yet, as the object stream has not
                // been read; loadListed checks it.
                if (f2 < 1 || f3 < 0) fail(R::malformedEntry);
                entry = PdfCompressedEntry{f2, f3};
            } else {
                fail(R::unsupportedEntryType);
            }
            if (!section.entries.add(number, entry)) fail(R::overlappingSubsections);
        }
    }
    readTrailerKeys(section, requireRoot);
    for (const auto& [number, entry] : section.entries) {
        if (const auto* used = std::get_if<PdfInUseEntry>(&entry)) {
            // The comparison leaves out the start, because a cross-reference stream is itself an
            // object and may list its own offset.
            if (used->offset > section.range.start() && used->offset < section.range.end()) fail(R::invalidOffset);
        }
    }
    section.deferredLinks = deferredLinks(dictionary);
    return section;
}

PdfCrossReferenceRevision PdfCrossReferenceParser::readRevision(ByteOffset offset, bool requireRoot) {
    PdfCrossReferenceRevision revision{readSection(offset, requireRoot), std::nullopt};
    for (const auto& link : revision.primary.deferredLinks) {
        if (link.kind != PdfDeferredRevisionLink::Kind::crossReferenceStream) continue;
        // The hybrid stream is read without requiring a root. Its own links are not followed: the
        // chain goes by those of the primary section.
        auto stream = readStreamSection(link.offset);
        // A root named by the stream must equal the primary's, and a primary without a root does
        // not match one that has it.
        if (stream.root && stream.root != revision.primary.root) fail(R::hybridSectionMismatch);
        for (const auto& [number, entry] : stream.entries) {
            if (number >= revision.primary.size) fail(R::hybridSectionMismatch);
        }
        revision.crossReferenceStream = std::move(stream);
        break;
    }
    return revision;
}

// Checks whether `startxref`, a number and `%%EOF` directly follow the primary section, and gives
// the range from 0 to the end of that marker's line. An empty result means that the section is not
// closed here; readRevisionChain then keeps it waiting for an older section that is. `expected` is
// the offset of the newest section in the group.
std::optional<ByteRange> PdfCrossReferenceParser::checkRevisionBoundary(const PdfCrossReferenceRevision& revision,
                                                                        ByteOffset expected) {
    lexer_.seek(revision.primary.range.end());
    const auto keyword = lexer_.nextToken();
    if (!keyword || !keyword->isKeyword(PdfKeyword::startXref)) return std::nullopt;
    const auto number = lexer_.nextToken();
    if (!number || number->kind != PdfTokenKind::integer) return std::nullopt;
    const auto marker = lexer_.nextToken();
    if (!marker || marker->kind != PdfTokenKind::comment || marker->range.length().rawValue() != 5 ||
        !bytesEqual(source_.read(marker->range), endOfFileMarker)) {
        return std::nullopt;
    }
    // Linearized files commonly write 0 behind their first-page section. It closes nothing: the
    // marker that ends the group stands behind the section /Prev leads to.
    if (number->integer == 0) return std::nullopt;
    // In a linearized file with its first-page section at 200 and /Prev at 9000, the table at 9000
    // is followed by `startxref 200`. That matches the group's offset, not the table's own.
    if (number->integer != expected.rawValue()) fail(R::ambiguousTrailer);
    const auto after = marker->range.end().rawValue();
    const auto left = source_.byteCount().rawValue() - after;
    const auto lineEnd = source_.read(pdfCheckedRange(source_, after, left < 2 ? left : 2));
    std::int64_t extra = 0;
    // One line end belongs to the revision, be it LF, CR or both. A marker ending at 500 and
    // followed by CR LF gives a boundary end of 502.
    if (!lineEnd.empty() && lineEnd[0] == 0x0A) {
        extra = 1;
    } else if (!lineEnd.empty() && lineEnd[0] == 0x0D) {
        extra = lineEnd.size() == 2 && lineEnd[1] == 0x0A ? 2 : 1;
    }
    std::int64_t end = 0;
    if (__builtin_add_overflow(after, extra, &end)) throw TeskInvariantError("pdf-revision-boundary");
    return pdfSpan(0, end, "pdf-revision-boundary");
}

// Follows /Prev from the newest section to the oldest. Sections wait in `pending` until one is
// followed by a closing marker; flush then gives the whole group one revision number and one
// boundary. `group` holds the offset of the group's newest section, which the closing startxref
// must name.
std::vector<PdfRevisionLink> PdfCrossReferenceParser::readRevisionChain() {
    const auto [newest, marker] = locateStartXref();
    const auto wholeFile = source_.fullRange();
    // Holding the newest offset from the start makes a /Prev that leads back to it a cycle.
    std::unordered_set<std::int64_t> visited{newest.rawValue()};
    std::vector<PdfRevisionLink> links;
    std::vector<std::pair<ByteOffset, PdfCrossReferenceRevision>> pending;
    auto offset = newest;
    auto group = newest;
    std::int64_t revisionIndex = 0;
    auto boundary = wholeFile;
    bool previousHadMarker = false;

    // Checks the waiting sections against the current `boundary` before they move to `links`, so
    // `boundary` and `revisionIndex` must be set first. Neither a section's end nor the start of
    // an object in use may lie beyond the revision's end.
    const auto flush = [&] {
        for (auto& [at, revision] : pending) {
            for (const auto* section : revision.sections()) {
                if (section->range.end() > boundary.end()) fail(R::revisionBoundaryViolation);
                for (const auto& [number, entry] : section->entries) {
                    if (const auto* used = std::get_if<PdfInUseEntry>(&entry); used && used->offset >= boundary.end()) {
                        fail(R::revisionBoundaryViolation);
                    }
                }
            }
            links.push_back(PdfRevisionLink{revisionIndex, at, boundary, std::move(revision)});
        }
        pending.clear();
    };

    for (;;) {
        if (static_cast<std::int64_t>(links.size() + pending.size()) >= limits_.maximumRevisionCount) {
            fail(R::revisionLimitExceeded);
        }
        // The last section closed its group, so this one opens a new group. This must happen
        // before checkRevisionBoundary compares the startxref number with `group`.
        if (previousHadMarker) group = offset;
        auto revision = readRevision(offset, links.empty() && pending.empty());
        for (const auto* section : revision.sections()) {
            // The limit holds for the sum over the chain, hybrid streams included, so many
            // sections of modest size cannot pass it together.
            if (__builtin_add_overflow(chainEntries_, static_cast<std::int64_t>(section->entries.size()), &chainEntries_) ||
                chainEntries_ > limits_.maximumObjectCount) {
                fail(R::entryLimitExceeded);
            }
        }
        // Taken out now because the revision is moved into `pending` next.
        std::optional<ByteOffset> previous;
        for (const auto& link : revision.primary.deferredLinks) {
            if (link.kind == PdfDeferredRevisionLink::Kind::previous) {
                previous = link.offset;
                break;
            }
        }
        pending.emplace_back(offset, std::move(revision));
        const auto closing = checkRevisionBoundary(pending.back().second, group);
        previousHadMarker = closing.has_value();
        if (closing) {
            // The first group closed is the newest revision. Its marker must reach the final
            // `%%EOF` of the file; the boundary stays the whole file and the number stays 0.
            if (links.empty()) {
                if (closing->end() < marker.end()) fail(R::ambiguousTrailer);
            } else if (closing->end() > boundary.end()) {
                fail(R::forwardRevisionLink);
            } else if (closing->end() < boundary.end()) {
                ++revisionIndex;
                boundary = *closing;
            }
            flush();
        }
        if (!previous) break;
        if (!visited.insert(previous->rawValue()).second) fail(R::cyclicRevisionChain);
        offset = *previous;
    }
    // Sections are left over when the oldest ones had no closing marker. If no group was closed,
    // they form revision 0 over the whole file; after a closed group their end would be unknown,
    // so they are refused.
    if (!pending.empty()) {
        if (!links.empty()) fail(R::unterminatedRevision);
        revisionIndex = 0;
        boundary = wholeFile;
        flush();
    }

    std::vector<ByteRange> ranges;
    for (const auto& link : links) {
        for (const auto* section : link.crossReference.sections()) ranges.push_back(section->range);
    }
    // Compares the sections pair by pair. The revision limit bounds the number of links, and a
    // link has at most two sections.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        for (std::size_t j = i + 1; j < ranges.size(); ++j) {
            if (ranges[i].overlaps(ranges[j])) fail(R::overlappingCrossReferenceSections);
        }
    }
    return links;
}

PdfIndirectObject PdfCrossReferenceParser::loadAtOffset(std::int64_t number, std::int64_t generation, ByteOffset offset) {
    PdfIndirectObject object;
    try {
        object = objects_.parseIndirectObject(offset);
    } catch (const PdfObjectError& e) {
        if (e.reason == PdfObjectError::Reason::malformedObjectHeader) fail(R::offsetDoesNotAddressObject);
        throw;
    }
    // The header found must name the requested number and generation, so an offset that leads to
    // some other object is caught.
    if (object.reference != PdfReference{number, generation}) fail(R::offsetDoesNotAddressObject);
    const auto gap = object.range.start().rawValue() - offset.rawValue();
    // Up to 4 bytes of white space may precede the header: with an offset of 100 an object at 104
    // is accepted and one at 105 is not. The bytes are read again below, so that a skipped comment
    // does not pass as white space.
    if (gap < 0 || gap >= 5) fail(R::offsetDoesNotAddressObject);
    if (gap > 0) {
        for (const auto b : source_.read(pdfCheckedRange(source_, offset.rawValue(), gap))) {
            if (!isPdfWhitespace(b)) fail(R::offsetDoesNotAddressObject);
        }
    }
    return object;
}

PdfCrossReferenceParser::LoadedEntry PdfCrossReferenceParser::loadEntry(std::int64_t number, std::int64_t generation,
                                                                         const PdfCrossReferenceRevision& revision) {
    return loadListed(number, generation, revision, revision.lookup(number));
}

// Takes the listing from the caller so that loadObject need not look it up twice. An entry in use
// is parsed at its offset; a compressed one is taken from its object stream, which is located
// through the same revision.
PdfCrossReferenceParser::LoadedEntry PdfCrossReferenceParser::loadListed(
    std::int64_t number, std::int64_t generation, const PdfCrossReferenceRevision& revision,
    const std::optional<PdfCrossReferenceRevision::Listing>& listing) {
    if (!listing) fail(R::objectNotInSection);
    const auto& entry = *listing->entry;
    if (std::holds_alternative<PdfFreeEntry>(entry)) fail(R::objectNotInSection);
    if (const auto* used = std::get_if<PdfInUseEntry>(&entry)) {
        if (used->generation != generation) fail(R::objectNotInSection);
        return {loadAtOffset(number, generation, used->offset), listing->section->range, entry};
    }
    const auto& compressed = std::get<PdfCompressedEntry>(entry);
    if (generation != 0) fail(R::objectNotInSection);
    if (compressed.objectStreamNumber < 1) fail(R::malformedEntry);
    // The object stream must be listed in this revision as in use with generation 0. A compressed
    // listing would put one object stream inside another and is refused, so this goes one level
    // deep and needs no recursion.
    const auto streamListing = revision.lookup(compressed.objectStreamNumber);
    if (!streamListing || std::holds_alternative<PdfFreeEntry>(*streamListing->entry)) fail(R::objectNotInSection);
    if (std::holds_alternative<PdfCompressedEntry>(*streamListing->entry)) fail(R::nestedObjectStream);
    const auto& streamEntry = std::get<PdfInUseEntry>(*streamListing->entry);
    if (streamEntry.generation != 0) fail(R::objectNotInSection);
    const auto streamObject = loadAtOffset(compressed.objectStreamNumber, 0, streamEntry.offset);
    const auto decoded = objectStreams_.loadMember(streamObject, tokensSpent());
    const auto k = compressed.indexInStream;
    // The index and the object number must agree: if the stream holds the numbers 11 and 12, index
    // 1 serves a request for 12 and fails for 11.
    if (k < 0 || k >= static_cast<std::int64_t>(decoded->numbers.size()) ||
        decoded->numbers[static_cast<std::size_t>(k)] != number) {
        fail(R::objectStreamIndexMismatch);
    }
    const auto& member = objectStreams_.takeMember(*decoded, static_cast<std::size_t>(k), tokensSpent());
    return {PdfIndirectObject{PdfReference{number, 0}, member, member.range}, listing->section->range, entry};
}

PdfResolvedObject PdfCrossReferenceParser::loadObject(std::int64_t number, std::int64_t generation,
                                                      const std::vector<PdfRevisionLink>& links) {
    for (const auto& link : links) {
        // Looked up once: the listing that decides is the one loaded.
        const auto listing = link.crossReference.lookup(number);
        // The newest link that lists the number decides. If it lists the number as free,
        // loadListed fails and older links are not tried, so a deleted object does not come back
        // from an earlier revision.
        if (!listing) continue;
        auto loaded = loadListed(number, generation, link.crossReference, listing);
        // Applies to objects read straight from the file. The range of a compressed member counts
        // from the start of the decoded stream and cannot be compared with a file boundary.
        if (isInUse(loaded.entry) && loaded.object.range.end() > link.boundary.end()) fail(R::revisionBoundaryViolation);
        return {std::move(loaded.object), PdfObjectProvenance{loaded.section, loaded.entry, link.revision}};
    }
    fail(R::objectNotInDocument);
}

// Reads one section without following its links, and requires it to name a root.
PdfCrossReferenceSection PdfCrossReferenceParser::readNewestSection() {
    return readSection(locateStartXref().offset, true);
}

// Adds the hybrid stream to the newest section, but does not follow /Prev.
PdfCrossReferenceRevision PdfCrossReferenceParser::readNewestRevision() {
    return readRevision(locateStartXref().offset, true);
}

PdfIndirectObject PdfCrossReferenceParser::loadFromSection(std::int64_t number, std::int64_t generation,
                                                           const PdfCrossReferenceSection& section) {
    // The section is copied into a revision of its own with no hybrid stream, so a compressed
    // object is found only if this same section lists its object stream.
    return loadEntry(number, generation, PdfCrossReferenceRevision{section, std::nullopt}).object;
}

} // namespace tesk
