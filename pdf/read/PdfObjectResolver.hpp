#pragma once

#include "pdf/read/PdfCrossReferenceParser.hpp"
#include "pdf/read/PdfReferenceTable.hpp"

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace tesk {

// The one entry to reading a PDF: opening reads every cross-reference section into the chain
// of revisions; references are then resolved on demand, with indirect stream lengths learned
// and retried, and references that loop back refused. Copies share the chain, the length cache
// and the record of objects resolved; a resolver and its copies are used by one task at a time.
class PdfObjectResolver {
public:
    explicit PdfObjectResolver(ByteSource source);

    PdfResolvedObject resolve(const PdfReference& reference);
    // The entry as written, with an indirect reference followed exactly once; absent for a
    // missing key or a direct null.
    std::optional<PdfObject> resolvedValue(std::string_view key, const PdfDictionary& dictionary);
    // An entry that must be a dictionary, kept as written (direct, or a reference resolved once
    // to check it); absent for a missing key or a direct null. PdfObjectError wrongObjectType
    // for anything else.
    std::optional<PdfObject> dictionaryEntry(std::string_view key, const PdfDictionary& dictionary);
    // /Root of the newest revision's trailer.
    PdfReference rootReference() const;
    // Resolves a /Length reference and remembers its integer object.
    void resolveStreamLength(const PdfReference& reference);
    // The range of an object that this resolver or a copy has already resolved at its
    // cross-reference offset; resolving it again would read the same bytes to the same end.
    // Nothing for an object not resolved yet or one read from an object stream.
    std::optional<ByteRange> resolvedRange(const PdfReference& reference) const;
    // Room to remember `count` resolved objects at once, for a reader about to resolve them all.
    void reserveResolvedRanges(std::size_t count) { resolvedRanges_->reserve(count); }
    // Keeps objects this resolver (or a copy) has just resolved, each for the next resolve of its
    // reference, which then returns it without reading; shared with copies. For a reader that
    // has read ahead in file order what a later walk asks for. Replaces what was kept before.
    void keepForNextResolve(std::vector<PdfResolvedObject> objects);
    // Lets go of the kept objects no resolve has taken.
    void dropKept() noexcept { kept_.reset(); }

    const PdfRevisionChain& chain() const noexcept { return *chain_; }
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
    // The ranges of objects read at their own offsets. One entry per object resolved, so at
    // most one per few bytes of the source.
    std::shared_ptr<PdfReferenceTable<ByteRange>> resolvedRanges_;
    struct Kept {
        std::vector<PdfResolvedObject> objects;
        // By reference, each with its place in `objects`; searched by halving.
        std::vector<std::pair<PdfReference, std::size_t>> order;
        std::vector<bool> taken;
    };
    std::shared_ptr<Kept> kept_;
    PdfCrossReferenceParser crossReferences_;
    // Never changed once read, so copies (a writer's, a preflight's) share it: an entry per
    // object is not copied with each.
    std::shared_ptr<const PdfRevisionChain> chain_;
    std::vector<PdfReference> resolving_;
};

// Visits, in order, the members of an array entry (direct, or one indirect reference away) that
// must all be indirect references; false for a missing key or a direct null. `refuse` must
// throw: it is called for an entry that is not an array, and for a member that is not a
// reference when that member is reached, so each reader raises its own error in its own order.
template <typename Visit, typename Refuse>
bool pdfVisitReferenceArray(PdfObjectResolver& document, std::string_view key, const PdfDictionary& dictionary,
                            Visit&& visit, Refuse&& refuse) {
    const auto value = document.resolvedValue(key, dictionary);
    if (!value) {
        return false;
    }
    const PdfArray* array = value->array();
    if (array == nullptr) {
        refuse();
        teskFatal("a reference array refusal returned");
    }
    for (const PdfObject& member : *array) {
        const PdfReference* reference = member.reference();
        if (reference == nullptr) {
            refuse();
            teskFatal("a reference array refusal returned");
        }
        visit(*reference);
    }
    return true;
}

} // namespace tesk
