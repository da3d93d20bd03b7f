#pragma once

// What the signatures already in a document allow: the certification (DocMDP) level and the
// field locks in force, and whether a new signature field of a given qualified name may be
// added. A refusal is a value here, never thrown; malformed syntax and read failures are.

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "platform/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

// The DocMDP /P levels; the raw value is the /P integer.
enum class PdfCertificationLevel : std::int64_t {
    noChangesAllowed = 1,
    formFillingAndSigningAllowed = 2,
    formFillingSigningAndAnnotationAllowed = 3,
};

inline constexpr PdfCertificationLevel pdfCertificationLevelAllCases[] = {
    PdfCertificationLevel::noChangesAllowed, PdfCertificationLevel::formFillingAndSigningAllowed,
    PdfCertificationLevel::formFillingSigningAndAnnotationAllowed};

constexpr std::int64_t rawValue(PdfCertificationLevel level) noexcept { return static_cast<std::int64_t>(level); }
std::optional<PdfCertificationLevel> pdfCertificationLevelFromRawValue(std::int64_t value) noexcept;
// The localized sentence the review shows.
std::string pdfCertificationLevelSummary(PdfCertificationLevel level);
// pdf.certification-level-<raw value>.
TeskDiagnosticCode pdfCertificationLevelDiagnosticCode(PdfCertificationLevel level);

// What an approval signature revision changes; each change needs DocMDP level 2 or more.
enum class PdfApprovalChange {
    acroFormFieldsExtended,
    pageAnnotsExtended,
    signatureFieldWidgetAdded,
    appearanceStreamAdded,
    signatureDictionaryAdded,
    crossReferenceSectionAppended,
    trailerAppended,
};

constexpr auto teskRawValueTable(PdfApprovalChange) {
    using C = PdfApprovalChange;
    return std::to_array<RawValueEntry<C>>({
        {C::acroFormFieldsExtended, "acroform-fields-extended"},
        {C::pageAnnotsExtended, "page-annots-extended"},
        {C::signatureFieldWidgetAdded, "signature-field-widget-added"},
        {C::appearanceStreamAdded, "appearance-stream-added"},
        {C::signatureDictionaryAdded, "signature-dictionary-added"},
        {C::crossReferenceSectionAppended, "cross-reference-section-appended"},
        {C::trailerAppended, "trailer-appended"},
    });
}

// The least /P that permits every approval change.
inline constexpr std::int64_t pdfApprovalChangeRequiredDocMdpLevel = 2;

struct PdfFieldLock {
    enum class Action { all, include, exclude };

    Action action = Action::all;
    // In the order of /Fields; empty for `all`.
    std::vector<PdfQualifiedFieldName> fields;

    // Whether the lock covers a field of this qualified name.
    bool covers(const PdfQualifiedFieldName& name) const;

    friend bool operator==(const PdfFieldLock&, const PdfFieldLock&) = default;
};

constexpr auto teskRawValueTable(PdfFieldLock::Action) {
    using A = PdfFieldLock::Action;
    return std::to_array<RawValueEntry<A>>({
        {A::all, "All"},
        {A::include, "Include"},
        {A::exclude, "Exclude"},
    });
}

// Either allowed, or blocked for the reason carried.
struct PdfAppendPermission {
    std::optional<PdfPermissionError::Reason> blockedReason;

    static PdfAppendPermission allowed() { return {}; }
    static PdfAppendPermission blocked(PdfPermissionError::Reason reason) { return {reason}; }

    bool isAllowed() const noexcept { return !blockedReason; }
    // The refusal of a blocked permission.
    std::optional<PdfPermissionError> refusal() const;

    // Evaluates the permission for a new field of qualified name `name`.
    static PdfAppendPermission init(const PdfQualifiedFieldName& name, const PdfSignatureInventory& inventory,
                                    const PdfAcroForm& form, PdfObjectResolver& document);

    friend bool operator==(const PdfAppendPermission&, const PdfAppendPermission&) = default;
};

struct PdfDocumentPermissions {
    // Absent when the document is not certified, or reading the certification was refused.
    std::optional<PdfCertificationLevel> certification;
    // The locks read when adding is allowed; 0 when blocked.
    std::int64_t fieldLocksInForce = 0;
    PdfAppendPermission appendPermission;

    // The permissions for a new field of qualified name `name` (one component for a new
    // top-level field). Throws only lower-layer errors.
    static PdfDocumentPermissions init(const PdfQualifiedFieldName& name, const PdfSignatureInventory& inventory,
                                       const PdfAcroForm& form, PdfObjectResolver& document);
    static PdfDocumentPermissions evaluate(const PdfQualifiedFieldName& name,
                                           const std::vector<PdfExistingSignature>& signatures,
                                           const std::vector<PdfFormField>& fields, PdfObjectResolver& document);
    // The /P of the certification (1, 2 or 3); absent when not certified. Throws
    // PdfPermissionError and lower-layer errors.
    static std::optional<std::int64_t> readCertification(const std::vector<PdfExistingSignature>& signatures,
                                                         PdfObjectResolver& document);

    friend bool operator==(const PdfDocumentPermissions&, const PdfDocumentPermissions&) = default;
};

} // namespace tesk
