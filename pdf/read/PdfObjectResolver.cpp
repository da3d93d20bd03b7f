#include "pdf/read/PdfObjectResolver.hpp"

namespace tesk {

namespace {

using R = PdfCrossReferenceErrorReason;

} // namespace

std::optional<PdfObject> PdfObjectResolver::PdfStreamLengthCache::lookup(const PdfReference& reference) {
    if (const auto it = known.find(reference); it != known.end()) return it->second;
    requested = reference;
    return std::nullopt;
}

PdfObjectResolver::PdfObjectResolver(ByteSource source)
    : PdfObjectResolver(std::move(source), std::make_shared<PdfStreamLengthCache>()) {}

PdfObjectResolver::PdfObjectResolver(ByteSource source, std::shared_ptr<PdfStreamLengthCache> lengths)
    : source_(source), limits_(source.limits()), lengths_(lengths),
      crossReferences_(source, [lengths](const PdfReference& r) { return lengths->lookup(r); }) {
    chain_.links = crossReferences_.readRevisionChain();
}

PdfReference PdfObjectResolver::rootReference() const {
    // Opening refuses a newest trailer without /Root.
    return *chain_.links.front().crossReference.primary.root;
}

PdfResolvedObject PdfObjectResolver::resolve(const PdfReference& reference) {
    if (resolving_.contains(reference) || static_cast<std::int64_t>(resolving_.size()) >= limits_.maximumNestingDepth) {
        throw PdfCrossReferenceError(R::cyclicIndirectReference);
    }
    resolving_.insert(reference);
    struct Leave {
        std::unordered_set<PdfReference>& set;
        PdfReference reference;
        ~Leave() { set.erase(reference); }
    } leave{resolving_, reference};

    for (std::int64_t attempt = 0;; ++attempt) {
        lengths_->requested.reset();
        try {
            return crossReferences_.loadObject(reference.number, reference.generation, chain_.links);
        } catch (const PdfObjectError& e) {
            if (e.reason != PdfObjectError::Reason::unresolvedStreamLength) throw;
            const auto requested = lengths_->requested;
            if (!requested) throw PdfObjectError(PdfObjectError::Reason::unresolvedStreamLength);
            resolveStreamLength(*requested);
            if (attempt == limits_.maximumNestingDepth) throw PdfCrossReferenceError(R::cyclicIndirectReference);
        }
    }
}

void PdfObjectResolver::resolveStreamLength(const PdfReference& reference) {
    auto resolved = resolve(reference);
    if (resolved.object.object.integer() == nullptr) throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
    lengths_->known.insert_or_assign(reference, std::move(resolved.object.object));
}

std::optional<PdfObject> PdfObjectResolver::resolvedValue(std::string_view key, const PdfDictionary& dictionary) {
    const auto* value = dictionary.nonNullObject(key);
    if (value == nullptr) return std::nullopt;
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
        if (resolve(*reference).object.object.dictionary() != nullptr) {
            return *entry;
        }
    }
    throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
}

} // namespace tesk
