#pragma once

#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/read/PdfObjectParser.hpp"
#include "pdf/read/PdfObjectStreamReader.hpp"

#include <tuple>

namespace tesk {

// Reads the cross-reference data of one document (classic tables, cross-reference streams,
// hybrid files) into its chain of revisions and loads objects through it. Never repairs:
// ambiguous, overlapping, cyclic or dangling data is refused.
class PdfCrossReferenceParser {
public:
    PdfCrossReferenceParser(ByteSource source, PdfIndirectLengthResolver resolveIndirectLength);

    std::vector<PdfRevisionLink> readRevisionChain();
    PdfResolvedObject loadObject(std::int64_t number, std::int64_t generation, const std::vector<PdfRevisionLink>& links);

    struct StartXref {
        ByteOffset offset;
        ByteRange endOfFileMarker;
    };
    StartXref locateStartXref();
    void checkHeader();
    ByteRange checkEndOfFile();

    // `requireRoot` for the section whose trailer names the document's root.
    PdfCrossReferenceSection readSection(ByteOffset offset, bool requireRoot = false);
    PdfCrossReferenceSection readStreamSection(ByteOffset offset, bool requireRoot = false);
    PdfCrossReferenceRevision readRevision(ByteOffset offset, bool requireRoot = false);
    std::optional<ByteRange> checkRevisionBoundary(const PdfCrossReferenceRevision& revision, ByteOffset expected);

    struct LoadedEntry {
        PdfIndirectObject object;
        ByteRange section;
        PdfCrossReferenceEntry entry;
    };
    LoadedEntry loadEntry(std::int64_t number, std::int64_t generation, const PdfCrossReferenceRevision& revision);
    // The same with the revision's listing of the number already looked up.
    LoadedEntry loadListed(std::int64_t number, std::int64_t generation, const PdfCrossReferenceRevision& revision,
                           const std::optional<PdfCrossReferenceRevision::Listing>& listing);

    PdfCrossReferenceSection readNewestSection();
    PdfCrossReferenceRevision readNewestRevision();
    PdfIndirectObject loadFromSection(std::int64_t number, std::int64_t generation,
                                      const PdfCrossReferenceSection& section);

    const TeskInputLimits& limits() const noexcept { return limits_; }
    const PdfObjectStreamReader& objectStreams() const noexcept { return objectStreams_; }
    std::int64_t chainEntries() const noexcept { return chainEntries_; }
    // Tokens read so far by this parser's lexer and object parser together.
    std::int64_t tokensSpent() const noexcept;

private:
    std::optional<PdfToken> significantToken();
    // The next classic-table entry when it is written in the usual fixed form: offset or next
    // free number, generation, and whether it is in use.
    std::optional<std::tuple<std::int64_t, std::int64_t, bool>> strictEntry();
    PdfCrossReferenceSection readClassicTable(std::int64_t start, bool requireRoot);
    void readTrailerKeys(PdfCrossReferenceSection& section, bool requireRoot);
    std::vector<PdfDeferredRevisionLink> deferredLinks(const PdfDictionary& trailer);
    PdfIndirectObject loadAtOffset(std::int64_t number, std::int64_t generation, ByteOffset offset);

    ByteSource source_;
    TeskInputLimits limits_;
    PdfStreamDecoder decoder_;
    PdfLexer lexer_;
    PdfObjectParser objects_;
    PdfObjectStreamReader objectStreams_;
    std::int64_t chainEntries_ = 0;
};

} // namespace tesk
