/*
 * Loads indirect objects by reference and learns indirect stream lengths by trial. A load that
 * needs an unknown length fails and leaves the wanted reference in the shared length cache; the
 * resolver then resolves that reference, stores its integer and loads again. Objects read ahead
 * and kept are handed out before the source is read. The cache is the only link from the parser's
 * length callback back to the retry loop, so each load starts with no request pending.
 */
#include "pdf/read/PdfObjectResolver.hpp"

#include <algorithm>

namespace tesk {

namespace {

using R = PdfCrossReferenceErrorReason;

} // namespace

// A miss leaves its reference in `requested`, which tells resolve which length to fetch before it
// retries.
std::optional<PdfObject> PdfObjectResolver::PdfStreamLengthCache::lookup(const PdfReference& reference) {
    if (const auto it = known.find(reference); it != known.end()) return it->second;
    requested = reference;
    return std::nullopt;
}

PdfObjectResolver::PdfObjectResolver(ByteSource source)
    : PdfObjectResolver(std::move(source), std::make_shared<PdfStreamLengthCache>()) {}

// The callback holds the cache and not the resolver, so it stays valid when the resolver is
// copied. The cache is still empty while the chain is read, so an indirect length asked for then
// goes unanswered.
PdfObjectResolver::PdfObjectResolver(ByteSource source, std::shared_ptr<PdfStreamLengthCache> lengths)
    : source_(source), limits_(source.limits()), lengths_(lengths),
      resolvedRanges_(std::make_shared<PdfReferenceTable<ByteRange>>()),
      crossReferences_(source, [lengths](const PdfReference& r) { return lengths->lookup(r); }) {
    chain_ = std::make_shared<const PdfRevisionChain>(PdfRevisionChain{crossReferences_.readRevisionChain()});
}

PdfReference PdfObjectResolver::rootReference() const {
    // Opening refuses a newest trailer without /Root.
    return *chain_->links.front().crossReference.primary.root;
}

void PdfObjectResolver::keepForNextResolve(std::vector<PdfResolvedObject> objects) {
    auto kept = std::make_shared<Kept>();
    kept->order.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) kept->order.emplace_back(objects[i].object.reference, i);
    // Equal references sort by their index, so the search in resolve finds the first of them; a
    // second object under the same reference is not handed out.
    std::sort(kept->order.begin(), kept->order.end());
    kept->taken.assign(objects.size(), false);
    kept->objects = std::move(objects);
    kept_ = std::move(kept);
}

PdfResolvedObject PdfObjectResolver::resolve(const PdfReference& reference) {
    if (kept_) {
        const auto& order = kept_->order;
        const auto found = std::lower_bound(order.begin(), order.end(), reference,
                                            [](const auto& entry, const PdfReference& r) { return entry.first < r; });
        if (found != order.end() && found->first == reference && !kept_->taken[found->second]) {
            // The object is moved out next, so the mark keeps a later resolve from returning the
            // emptied slot; it reads the source instead.
            kept_->taken[found->second] = true;
            return std::move(kept_->objects[found->second]);
        }
    }
    // The references being resolved, innermost last: at most maximumNestingDepth, so a short
    // vector searched in place (no allocation per resolve once it has grown).
    if (std::find(resolving_.begin(), resolving_.end(), reference) != resolving_.end() ||
        static_cast<std::int64_t>(resolving_.size()) >= limits_.maximumNestingDepth) {
        // A stream whose /Length refers to the stream itself ends here, when the nested resolve
        // finds its reference already on the stack.
        throw PdfCrossReferenceError(R::cyclicIndirectReference);
    }
    resolving_.push_back(reference);
    // Pops on return and on throw alike; a reference left behind by a failed resolve would look
    // like a loop next time.
    struct Leave {
        std::vector<PdfReference>& stack;
        ~Leave() { stack.pop_back(); }
    } leave{resolving_};

    for (std::int64_t attempt = 0;; ++attempt) {
        lengths_->requested.reset();
        try {
            auto resolved = crossReferences_.loadObject(reference.number, reference.generation, chain_->links);
            if (std::holds_alternative<PdfInUseEntry>(resolved.provenance.entry)) {
                resolvedRanges_->insert(reference, resolved.object.range);
            }
            return resolved;
        } catch (const PdfObjectError& e) {
            if (e.reason != PdfObjectError::Reason::unresolvedStreamLength) throw;
            // A copy, because resolving the length runs this method again, which clears the shared
            // request.
            const auto requested = lengths_->requested;
            if (!requested) throw PdfObjectError(PdfObjectError::Reason::unresolvedStreamLength);
            resolveStreamLength(*requested);
            // With a nesting limit of 2, attempts 0, 1 and 2 may load; if the last one still lacks
            // a length, the object is refused.
            if (attempt == limits_.maximumNestingDepth) throw PdfCrossReferenceError(R::cyclicIndirectReference);
        }
    }
}

std::optional<ByteRange> PdfObjectResolver::resolvedRange(const PdfReference& reference) const {
    if (const auto* range = resolvedRanges_->find(reference)) return *range;
    return std::nullopt;
}

void PdfObjectResolver::resolveStreamLength(const PdfReference& reference) {
    auto resolved = resolve(reference);
    // Checked before storing, so the cache holds integers only.
    if (resolved.object.object.integer() == nullptr) throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
    lengths_->known.insert_or_assign(reference, std::move(resolved.object.object));
}

std::optional<PdfObject> PdfObjectResolver::resolvedValue(std::string_view key, const PdfDictionary& dictionary) {
    const auto* value = dictionary.nonNullObject(key);
    if (value == nullptr) return std::nullopt;
    // A null found behind the reference comes back as a null object, not as an absent value.
    if (const auto* reference = value->reference()) return resolve(*reference).object.object;
    return *value;
}

std::optional<PdfObject> PdfObjectResolver::dictionaryEntry(std::string_view key, const PdfDictionary& dictionary) {
    const auto* entry = dictionary.nonNullObject(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    if (entry->dictionary() != nullptr) {
        return *entry;
    }
    if (const auto* reference = entry->reference()) {
        // Resolved only to check the type: the caller gets the reference, not its target. This
        // resolve uses up a kept copy, if there is one.
        if (resolve(*reference).object.object.dictionary() != nullptr) {
            return *entry;
        }
    }
    throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
}

} // namespace tesk
