#include "pdf/write/PdfDssAppend.hpp"

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfDocumentPermissions.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/read/PdfStreamDecoder.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace tesk {

std::string PdfDssAppendError::userMessage() const {
    if (reason == Reason::nothingToEmbed) {
        return teskLocalizedString("There is no certificate-validity evidence to add to this document.");
    }
    return teskLocalizedString("This document's existing validation data could not be read, so nothing was added to it.");
}

namespace {

using Dictionary = PdfWritableValue::Dictionary;

PdfBytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

[[noreturn]] void unreadable() { throw PdfDssAppendError(PdfDssAppendError::Reason::existingStoreUnreadable); }

// What the merge needs of one stream of the existing store: its decoded length and digest,
// and its bytes only when they may equal a byte string being added.
struct DecodedPayload {
    std::size_t length = 0;
    Sha256Fingerprint digest;
    std::optional<PdfBytes> bytes;

    bool equals(const PdfBytes& other, const Sha256Fingerprint& otherDigest) const {
        return bytes && length == other.size() && digest == otherDigest && *bytes == other;
    }
};

// Each distinct stream of the store is decoded once, whatever number of times the arrays list
// it, and all of them together within one budget: a store that lists one compressed stream
// thousands of times, or thousands of them, cannot drive the decoding or the memory without bound.
class StorePayloads {
public:
    StorePayloads(PdfObjectResolver& resolver, const std::array<std::vector<PdfBytes>, 3>& candidates)
        : resolver_(resolver), decoder_(resolver.source()), budget_(resolver.limits().maximumTotalBytes) {
        for (const auto& row : candidates) {
            for (const auto& candidate : row) {
                wanted_.emplace_back(candidate.size(), Sha256Fingerprint::digest(candidate));
            }
        }
    }

    const DecodedPayload& payload(const PdfReference& reference) {
        if (const auto known = payloads_.find(reference); known != payloads_.end()) {
            return known->second;
        }
        const auto resolved = resolver_.resolve(reference);
        const auto* stream = resolved.object.object.stream();
        if (stream == nullptr) {
            unreadable();
        }
        auto decoded = decoder_.decode(*stream);
        if (decoded.size() > budget_ - spent_) {
            throw PdfStreamDecodingError(PdfStreamDecodingError::Reason::decodedSizeLimitExceeded);
        }
        spent_ += decoded.size();
        const auto digest = Sha256Fingerprint::digest(decoded);
        const auto length = decoded.size();
        std::optional<PdfBytes> kept;
        if (std::find(wanted_.begin(), wanted_.end(), std::pair(length, digest)) != wanted_.end()) {
            kept = std::move(decoded);
        }
        return payloads_.emplace(reference, DecodedPayload{length, digest, std::move(kept)}).first->second;
    }

private:
    PdfObjectResolver& resolver_;
    PdfStreamDecoder decoder_;
    std::uint64_t budget_;
    std::uint64_t spent_ = 0;
    std::vector<std::pair<std::size_t, Sha256Fingerprint>> wanted_;
    std::unordered_map<PdfReference, DecodedPayload> payloads_;
};

struct DssArray {
    std::vector<PdfReference> references;
};

struct ExistingStore {
    std::optional<PdfDictionary> dictionary;
    std::array<DssArray, 3> arrays;
    std::optional<Dictionary> vri;
};

constexpr std::array<std::string_view, 3> storeKeys{"Certs", "OCSPs", "CRLs"};
constexpr std::array<std::string_view, 3> vriKeys{"Cert", "OCSP", "CRL"};

PdfDictionary catalogDictionary(PdfObjectResolver& resolver) {
    const auto catalog = resolver.resolve(resolver.rootReference());
    const auto* dictionary = catalog.object.object.dictionary();
    if (dictionary == nullptr) {
        throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
    }
    return *dictionary;
}

DssArray readDssArray(std::string_view key, const PdfDictionary& dss, PdfObjectResolver& resolver,
                      StorePayloads& payloads) {
    DssArray result;
    pdfVisitReferenceArray(
        resolver, key, dss,
        [&](const PdfReference& reference) {
            payloads.payload(reference);
            result.references.push_back(reference);
        },
        unreadable);
    return result;
}

ExistingStore readExistingStore(PdfObjectResolver& resolver, StorePayloads& payloads) {
    ExistingStore store;
    const auto catalog = catalogDictionary(resolver);
    const auto dss = resolver.resolvedValue("DSS", catalog);
    if (!dss) {
        return store;
    }
    if (dss->dictionary() == nullptr) {
        unreadable();
    }
    store.dictionary = *dss->dictionary();
    for (std::size_t row = 0; row < storeKeys.size(); ++row) {
        store.arrays[row] = readDssArray(storeKeys[row], *store.dictionary, resolver, payloads);
    }
    const auto vri = resolver.resolvedValue("VRI", *store.dictionary);
    if (vri) {
        if (vri->dictionary() == nullptr) {
            unreadable();
        }
        store.vri.emplace();
        for (const auto& [key, value] : vri->dictionary()->entries()) {
            store.vri->insert_or_assign(key.copy(), PdfWritableValue::fromParsedObject(value, std::nullopt));
        }
    }
    return store;
}

std::vector<PdfBytes> distinctPayloads(const std::vector<PdfBytes>& list) {
    std::vector<PdfBytes> result;
    for (const auto& bytes : list) {
        if (std::find(result.begin(), result.end(), bytes) == result.end()) {
            result.push_back(bytes);
        }
    }
    return result;
}

bool isUpperHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

} // namespace

PdfDssAppend PdfDssAppend::init(const std::vector<PdfBytes>& certificates, const std::vector<PdfBytes>& ocspResponses,
                                const std::vector<PdfBytes>& crls, const std::optional<std::string>& vriKey,
                                const ByteSource& document) {
    if (certificates.empty() && ocspResponses.empty() && crls.empty()) {
        throw PdfDssAppendError(PdfDssAppendError::Reason::nothingToEmbed);
    }
    // Only ASCII can pass, so counting bytes counts characters.
    if (vriKey && (vriKey->size() != 40 || !std::all_of(vriKey->begin(), vriKey->end(), isUpperHexDigit))) {
        throw TeskInvariantError("dss-vri-key-not-sha1-hex");
    }

    PdfObjectResolver resolver(document);
    const auto pages = PdfPageTree::read(resolver);
    const auto form = PdfAcroForm::read(pages, resolver);
    const auto signatures = PdfSignatureInventory::read(form, resolver);
    const auto certification = PdfDocumentPermissions::readCertification(signatures, resolver);
    if (certification && *certification < pdfApprovalChangeRequiredDocMdpLevel) {
        throw PdfPermissionError(PdfPermissionError::Reason::docmdpForbidsFurtherChange);
    }

    const std::array<std::vector<PdfBytes>, 3> given{distinctPayloads(certificates), distinctPayloads(ocspResponses),
                                                     distinctPayloads(crls)};
    StorePayloads payloads(resolver, given);
    const auto existing = readExistingStore(resolver, payloads);

    PdfIncrementalWriter writer(resolver);
    std::array<std::int64_t, 3> counts{};
    Dictionary store;
    if (existing.dictionary) {
        for (const auto& [key, value] : existing.dictionary->entries()) {
            store.insert_or_assign(key.copy(), PdfWritableValue::fromParsedObject(value, std::nullopt));
        }
    }
    Dictionary signatureVri;
    for (std::size_t row = 0; row < given.size(); ++row) {
        const auto& references = existing.arrays[row].references;
        PdfWritableValue::Array merged;
        for (const auto& reference : references) {
            merged.push_back(PdfWritableValue::reference(reference));
        }
        PdfWritableValue::Array vriList;
        for (const auto& bytes : given[row]) {
            const auto digest = Sha256Fingerprint::digest(bytes);
            const auto equal = std::find_if(references.begin(), references.end(), [&](const PdfReference& reference) {
                return payloads.payload(reference).equals(bytes, digest);
            });
            if (equal != references.end()) {
                vriList.push_back(PdfWritableValue::reference(*equal));
                continue;
            }
            const auto reference = writer.reserveObjectNumber();
            writer.stageObject(PdfWritableValue::stream({}, bytes), reference);
            merged.push_back(PdfWritableValue::reference(reference));
            vriList.push_back(PdfWritableValue::reference(reference));
        }
        counts[row] = static_cast<std::int64_t>(merged.size());
        if (!vriList.empty()) {
            signatureVri.insert_or_assign(bytesOf(vriKeys[row]), PdfWritableValue::array(std::move(vriList)));
        }
        if (!merged.empty()) {
            store.insert_or_assign(bytesOf(storeKeys[row]), PdfWritableValue::array(std::move(merged)));
        }
    }
    if (vriKey) {
        auto vri = existing.vri.value_or(Dictionary{});
        vri.insert_or_assign(bytesOf(*vriKey), PdfWritableValue::dictionary(std::move(signatureVri)));
        store.insert_or_assign(bytesOf("VRI"), PdfWritableValue::dictionary(std::move(vri)));
    }
    const auto storeReference = writer.reserveObjectNumber();
    writer.stageObject(PdfWritableValue::dictionary(std::move(store)), storeReference);

    const auto catalogReference = resolver.rootReference();
    auto catalog = PdfWritableValue::fromParsedObject(resolver.resolve(catalogReference).object.object, document);
    auto* catalogEntries = std::get_if<Dictionary>(&catalog.value);
    if (catalogEntries == nullptr) {
        throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
    }
    catalogEntries->insert_or_assign(bytesOf("DSS"), PdfWritableValue::reference(storeReference));
    writer.replaceObject(catalogReference, std::move(catalog));

    return PdfDssAppend{writer.commit(), counts[0], counts[1], counts[2]};
}

} // namespace tesk
