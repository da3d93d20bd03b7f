#pragma once

#include "pdf/read/PdfCrossReferenceParser.hpp"

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace tesk {

// The one entry to reading a PDF: opening reads every cross-reference section into the chain
// of revisions; references are then resolved on demand, with indirect stream lengths learned
// and retried, and references that loop back refused. Copies share the length cache; a
// resolver and its copies are used by one task at a time.
class PdfObjectResolver {
public:
    explicit PdfObjectResolver(ByteSource source);

    PdfResolvedObject resolve(const PdfReference& reference);
    // The entry as written, with an indirect reference followed exactly once; absent for a
    // missing key or a direct null.
    std::optional<PdfObject> resolvedValue(std::string_view key, const PdfDictionary& dictionary);
    // /Root of the newest revision's trailer.
    PdfReference rootReference() const;
    // Resolves a /Length reference and remembers its integer object.
    void resolveStreamLength(const PdfReference& reference);

    const PdfRevisionChain& chain() const noexcept { return chain_; }
    const ByteSource& source() const noexcept { return source_; }
    const TeskInputLimits& limits() const noexcept { return limits_; }

private:
    struct PdfStreamLengthCache {
        std::optional<PdfReference> requested;
        std::unordered_map<PdfReference, PdfObject> known;

        std::optional<PdfObject> lookup(const PdfReference& reference);
    };

    PdfObjectResolver(ByteSource source, std::shared_ptr<PdfStreamLengthCache> lengths);

    ByteSource source_;
    TeskInputLimits limits_;
    std::shared_ptr<PdfStreamLengthCache> lengths_;
    PdfCrossReferenceParser crossReferences_;
    PdfRevisionChain chain_;
    std::unordered_set<PdfReference> resolving_;
};

} // namespace tesk
