/*
 * Stores cross-reference entries and answers which entry a section or a revision gives for an
 * object number. PdfCrossReferenceEntries keeps entries in the order added and indexes them by
 * runs of consecutive numbers, changing over to a hash index once a number arrives out of order.
 * Sections pass lookups to it, and a revision combines its primary section with an optional
 * cross-reference stream. The hash functions let entries and their provenance serve as keys.
 */
#include "pdf/read/PdfCrossReference.hpp"

#include "platform/LargeBuffer.hpp"

#include <algorithm>

namespace tesk {

std::string PdfCrossReferenceError::userMessage() const {
    switch (reason) {
    case Reason::entryLimitExceeded:
    case Reason::revisionLimitExceeded:
    case Reason::objectStreamLimitExceeded:
        return pdfLimitMessage();
    default:
        return pdfSyntaxMessage();
    }
}

namespace {

// Mixes a value into the seed so that order matters. The added constant makes even a zero value
// alter a zero seed.
void combine(std::size_t& seed, std::int64_t value) noexcept {
    seed ^= std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::size_t pdfEntryHash(const PdfCrossReferenceEntry& entry) noexcept {
    // Starting from the kind of entry keeps a free entry (5, 0) and a compressed entry (5, 0) from
    // starting alike.
    std::size_t seed = entry.index();
    if (const auto* f = std::get_if<PdfFreeEntry>(&entry)) {
        combine(seed, f->nextFreeObjectNumber);
        combine(seed, f->nextGeneration);
    } else if (const auto* u = std::get_if<PdfInUseEntry>(&entry)) {
        combine(seed, u->offset.rawValue());
        combine(seed, u->generation);
    } else if (const auto* c = std::get_if<PdfCompressedEntry>(&entry)) {
        combine(seed, c->objectStreamNumber);
        combine(seed, c->indexInStream);
    }
    return seed;
}

void PdfCrossReferenceEntries::reserve(std::size_t count) {
    // `count` means further entries, not a total: with 80 of 100 places used, 20 more need
    // nothing, while 21 ask for room for 101.
    if (items_.capacity() - items_.size() >= count) return;
    platformReserveLargeBuffer(items_, items_.size() + count);
}

bool PdfCrossReferenceEntries::add(std::int64_t number, const PdfCrossReferenceEntry& entry) {
    if (!useHash_) {
        // Runs stay ascending and disjoint, so a number past the last run is certainly new. Adding
        // 0, 1, 2, 7 gives one run of three starting at item 0 and one run of one starting at item
        // 3.
        if (runs_.empty() || number >= runs_.back().first + runs_.back().count) {
            if (!runs_.empty() && number == runs_.back().first + runs_.back().count) {
                ++runs_.back().count;
            } else {
                runs_.push_back(Run{number, 1, items_.size()});
            }
            items_.emplace_back(number, entry);
            return true;
        }
        // Out of order: every number so far goes into the hash index, once.
        hashed_.reserve(items_.size() + 1);
        // The items stay where they are; the index maps each number to its position.
        for (std::size_t i = 0; i < items_.size(); ++i) hashed_.emplace(items_[i].first, i);
        runs_.clear();
        runs_.shrink_to_fit();
        useHash_ = true;
    }
    // The first entry for a number wins and a repeat returns false. The position is recorded
    // before the item is added, so size() is exactly where it will land.
    if (!hashed_.emplace(number, items_.size()).second) return false;
    items_.emplace_back(number, entry);
    return true;
}

// The pointer leads into the item storage, so a later add may invalidate it.
const PdfCrossReferenceEntry* PdfCrossReferenceEntries::find(std::int64_t number) const {
    if (useHash_) {
        const auto it = hashed_.find(number);
        return it == hashed_.end() ? nullptr : &items_[it->second].second;
    }
    // The last run starting at or before the number.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), number,
                                        [](std::int64_t n, const Run& run) { return n < run.first; });
    if (after == runs_.begin()) return nullptr;
    const auto& run = *std::prev(after);
    // With runs 0 to 2 and 7, number 5 finds the first run but lies 5 past its start, beyond its
    // count of 3, so it is not listed.
    if (number - run.first >= run.count) return nullptr;
    return &items_[run.item + static_cast<std::size_t>(number - run.first)].second;
}

bool operator==(const PdfCrossReferenceEntries& a, const PdfCrossReferenceEntries& b) {
    if (a.size() != b.size()) return false;
    // Insertion order and index form do not matter. Numbers are unique on both sides, so equal
    // sizes and one-way matching suffice.
    return std::all_of(a.begin(), a.end(), [&b](const auto& item) {
        const auto* other = b.find(item.first);
        return other != nullptr && *other == item.second;
    });
}

const PdfCrossReferenceEntry* PdfCrossReferenceSection::entry(std::int64_t objectNumber) const {
    return entries.find(objectNumber);
}

std::optional<PdfCrossReferenceRevision::Listing> PdfCrossReferenceRevision::lookup(std::int64_t objectNumber) const {
    const auto* primaryEntry = primary.entry(objectNumber);
    // A primary entry that is not free wins outright. A free one gives way to any entry in the
    // stream, and is returned only if the stream lists nothing for the number.
    if (primaryEntry != nullptr && !std::holds_alternative<PdfFreeEntry>(*primaryEntry)) {
        return Listing{primaryEntry, &primary};
    }
    if (crossReferenceStream) {
        if (const auto* streamEntry = crossReferenceStream->entry(objectNumber)) {
            return Listing{streamEntry, &*crossReferenceStream};
        }
    }
    if (primaryEntry != nullptr) return Listing{primaryEntry, &primary};
    return std::nullopt;
}

const PdfCrossReferenceEntry* PdfCrossReferenceRevision::entry(std::int64_t objectNumber) const {
    const auto listing = lookup(objectNumber);
    return listing ? listing->entry : nullptr;
}

std::vector<const PdfCrossReferenceSection*> PdfCrossReferenceRevision::sections() const {
    std::vector<const PdfCrossReferenceSection*> all{&primary};
    if (crossReferenceStream) all.push_back(&*crossReferenceStream);
    return all;
}

std::int64_t PdfRevisionChain::revisionCount() const noexcept {
    // Revisions count from 0 and the last link carries the highest, so a last revision of 2 means
    // 3 revisions.
    return links.empty() ? 0 : links.back().revision + 1;
}

std::optional<ByteRange> PdfRevisionChain::boundary(std::int64_t revision) const {
    for (const auto& link : links) {
        if (link.revision == revision) return link.boundary;
    }
    return std::nullopt;
}

} // namespace tesk

std::size_t std::hash<tesk::PdfObjectProvenance>::operator()(const tesk::PdfObjectProvenance& p) const noexcept {
    std::size_t seed = std::hash<tesk::ByteRange>{}(p.section);
    seed ^= tesk::pdfEntryHash(p.entry) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    // Whether a revision is present is mixed in separately, so an absent revision and revision 0
    // feed different values into the hash.
    seed ^= std::hash<bool>{}(p.revision.has_value()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    if (p.revision) seed ^= std::hash<std::int64_t>{}(*p.revision) + (seed << 6) + (seed >> 2);
    return seed;
}
