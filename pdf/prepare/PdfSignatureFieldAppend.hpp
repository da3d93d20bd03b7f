#pragma once

// The incremental update that adds one signature to a document: a signature dictionary with
// fixed-width /ByteRange and /Contents placeholders, one object that is both the signature
// field and its widget, an optional visible appearance, and the page and form changes that
// make the field reachable. The source is only read; a refusal leaves nothing behind.

#include "pdf/model/PdfDocumentPermissions.hpp"
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/write/PdfIncrementalWriter.hpp"
#include "pdf/write/SignatureAppearanceRequest.hpp"
#include "support/ByteSource.hpp"
#include "support/SignatureFieldIdentifier.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace tesk {

// The name of a new signature field, also the identity of a signing job.
struct PdfSignatureFieldName {
    static constexpr std::string_view prefix = "ZudeDoz_";
    static constexpr int randomBitCount = 128;

    SignatureFieldIdentifier partialName;

    // "ZudeDoz_" and two uniform 64-bit draws as 32 lower-case hexadecimal digits.
    static PdfSignatureFieldName random(TeskRandomNumberGenerator& generator);
    // A new field has no parent: its qualified name is its partial name.
    PdfQualifiedFieldName qualifiedName() const { return {partialName}; }

    friend bool operator==(const PdfSignatureFieldName&, const PdfSignatureFieldName&) = default;
};

// What one signature append is asked to write.
struct PdfSignatureFieldAppendRequest {
    // The reservation a signing job makes unless its plan says otherwise.
    static constexpr std::int64_t defaultContentsCapacityBytes = 65536;

    PdfSignatureFieldName name;
    // 0-based, in the page order of the page tree.
    std::int64_t pageIndex = 0;
    // Absent for an invisible signature.
    std::optional<SignatureAppearanceRequest> appearance{};
    std::chrono::system_clock::time_point claimedSigningInstant{};
    std::int64_t contentsCapacityBytes = defaultContentsCapacityBytes;
    // Passed to the preflight unchanged and used for nothing else.
    TeskDiagnosticSink* diagnostics = nullptr;
    std::optional<TeskCorrelationIdentifier> correlation{};
};

struct PdfSignatureFieldAppend {
    static constexpr std::int64_t defaultContentsCapacityBytes =
        PdfSignatureFieldAppendRequest::defaultContentsCapacityBytes;

    PdfSignatureFieldName name;
    PdfPreflight preflight;
    PdfReference page;
    // The new object that is both the signature field and its widget annotation.
    PdfReference field;
    PdfReference signatureDictionary;
    std::int64_t contentsCapacityBytes = 0;
    std::int64_t byteRangeSlotDigits = 0;
    std::set<PdfApprovalChange> changes;
    std::optional<SignatureAppearanceStream> appearance;
    PdfIncrementalUpdate update;
    // The source's pages as the preflight read them and the reference its catalog's /Pages
    // held, so that reading the prepared revision back need not walk the tree again.
    std::shared_ptr<PdfPageTree> sourcePages;
    std::optional<PdfReference> sourcePageTreeRoot;

    // Runs the preflight on `document` and refuses a blocked one, then builds the update.
    // Throws PdfFieldAppendError, PdfSignaturePreparationError (slot width),
    // SignatureAppearanceError, PdfObjectError for entries of the wrong kind, and whatever the
    // reading, the appearance writer and the incremental writer raise.
    static PdfSignatureFieldAppend init(const PdfSignatureFieldAppendRequest& request, const ByteSource& document);
    // How many pages name each indirect /Annots array.
    using AnnotsArrayUsers = std::map<PdfReference, std::int64_t>;
    static AnnotsArrayUsers annotsArrayUsers(const PdfPageTree& pageTree);

    // The refusals of init that come from the document alone, for the preflight: the whole
    // append of an invisible field named `name` on the first page, finished but not kept, and
    // for every other page the change of its /Annots. `writer` is opened on the resolver that
    // read `pageTree` and `form`, and is left with nothing held; `users` is
    // annotsArrayUsers(pageTree). Throws what init would throw.
    static void checkDocument(PdfIncrementalWriter& writer, const PdfPageTree& pageTree, const AnnotsArrayUsers& users,
                              const PdfAcroForm& form, const PdfSignatureFieldName& name,
                              std::int64_t contentsCapacityBytes);
};

} // namespace tesk
