#pragma once

// The editable plan of the signatures for one document: its rows, the edits that either succeed
// completely or refuse and change nothing, each row's issues, the plan's readiness and the
// warnings about one certificate used several times.

#include "pdf/appearance/SignaturePlacement.hpp"
#include "signing/plan/SignatureJob.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"
#include "signing/plan/SigningClaimedCapacity.hpp"
#include "platform/RawValue.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tesk {

// What the plan needs of the reviewed document: its pages and the annotations already on them.
struct SignaturePlanDocument {
    std::vector<SignaturePlanPage> pages;
    std::vector<PlacedAnnotation> placedAnnotations;

    friend bool operator==(const SignaturePlanDocument&, const SignaturePlanDocument&) = default;
};

enum class TimestampAuthorityObstacle { credentialMissing, credentialUnreadable, notSupported };

constexpr auto teskRawValueTable(TimestampAuthorityObstacle) {
    using O = TimestampAuthorityObstacle;
    return std::to_array<RawValueEntry<O>>({
        {O::credentialMissing, "credential-missing"},
        {O::credentialUnreadable, "credential-unreadable"},
        {O::notSupported, "not-supported"},
    });
}

enum class SignaturePlanDraftErrorReason { planFrozen, rowNotInPlan, emptyPlan, rowIncomplete, tooManyRows, noConflictToAcknowledge };

constexpr auto teskRawValueTable(SignaturePlanDraftErrorReason) {
    using R = SignaturePlanDraftErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::planFrozen, "plan-frozen"},
        {R::rowNotInPlan, "row-not-in-plan"},
        {R::emptyPlan, "empty-plan"},
        {R::rowIncomplete, "row-incomplete"},
        {R::tooManyRows, "too-many-rows"},
        {R::noConflictToAcknowledge, "no-conflict-to-acknowledge"},
    });
}

class SignaturePlanDraftError final : public TeskReasonError<SignaturePlanDraftErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SignaturePlanDraftErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

// A row's claim: a capacity's normalized text, or none (signing personally). Personally sorts
// first; claimed texts sort by their scalars.
struct SigningCapacityClaim {
    std::optional<std::string> claimed;

    static SigningCapacityClaim personally() { return {}; }
    static SigningCapacityClaim claim(std::string text) { return {std::move(text)}; }

    // “text” for a claim, "no capacity (signing personally)" otherwise; localized.
    std::string displayText() const;

    friend bool operator==(const SigningCapacityClaim&, const SigningCapacityClaim&) = default;
    // UTF-8 byte order is scalar order.
    friend auto operator<=>(const SigningCapacityClaim&, const SigningCapacityClaim&) = default;
};

struct CapacityConflictAcknowledgement {
    Sha256Fingerprint fingerprint;
    std::vector<SigningCapacityClaim> claims;

    friend bool operator==(const CapacityConflictAcknowledgement&, const CapacityConflictAcknowledgement&) = default;
};

struct SignaturePlanDraftRow {
    static constexpr std::int64_t newRowContentsCapacityBytes = 65536;

    SigningJobIdentifier id;
    std::optional<Sha256Fingerprint> certificateFingerprint;
    std::optional<std::string> certificateSummary;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    std::optional<TimestampAuthorityHint> timestampAuthority;
    std::int64_t pageIndex = 0;
    std::optional<SignaturePlacement> placement;
    std::optional<std::string> reason;
    std::optional<SigningSignatureImage> signatureImage;
    std::optional<std::string> appearancePreviewRefusal;
    std::int64_t contentsCapacityBytes = newRowContentsCapacityBytes;
    SignatureJobState state = SignatureJobState::pending;
    std::optional<CapacityConflictAcknowledgement> acknowledgedCapacityConflict;

    explicit SignaturePlanDraftRow(SigningJobIdentifier identifier) : id(std::move(identifier)) {}

    bool isPending() const noexcept { return state == SignatureJobState::pending; }
    SignatureJob job() const;

    friend bool operator==(const SignaturePlanDraftRow&, const SignaturePlanDraftRow&) = default;
};

enum class SignaturePlanRowIssue {
    noCertificate,
    noTimestampAuthority,
    timestampAuthorityWithoutTimestamp,
    timestampCredentialMissing,
    timestampCredentialUnreadable,
    timestampAuthorityNotSupported,
    pageOutsideDocument,
    appearanceConflicts,
    appearanceCannotBeDrawn,
    capacityPlaceholderRemains,
    capacityConflictNotAcknowledged,
    timestampServicesUnavailable,
    certificateNamesNoRevocationSource,
};

constexpr auto teskRawValueTable(SignaturePlanRowIssue) {
    using I = SignaturePlanRowIssue;
    return std::to_array<RawValueEntry<I>>({
        {I::noCertificate, "no-certificate"},
        {I::noTimestampAuthority, "no-timestamp-authority"},
        {I::timestampAuthorityWithoutTimestamp, "timestamp-authority-without-timestamp"},
        {I::timestampCredentialMissing, "timestamp-credential-missing"},
        {I::timestampCredentialUnreadable, "timestamp-credential-unreadable"},
        {I::timestampAuthorityNotSupported, "timestamp-authority-not-supported"},
        {I::pageOutsideDocument, "page-outside-document"},
        {I::appearanceConflicts, "appearance-conflicts"},
        {I::appearanceCannotBeDrawn, "appearance-cannot-be-drawn"},
        {I::capacityPlaceholderRemains, "capacity-placeholder-remains"},
        {I::capacityConflictNotAcknowledged, "capacity-conflict-not-acknowledged"},
        {I::timestampServicesUnavailable, "timestamp-services-unavailable"},
        {I::certificateNamesNoRevocationSource, "certificate-names-no-revocation-source"},
    });
}

std::string signaturePlanRowIssueMessage(SignaturePlanRowIssue issue);

struct SignaturePlanReadiness {
    std::int64_t rowCount = 0;
    std::unordered_map<SigningJobIdentifier, std::vector<SignaturePlanRowIssue>> issues;
    std::int64_t distinctCertificateCount = 0;
    bool isFrozen = false;

    bool isReady() const;
    // One or two localized sentences; the counted ones take the language's plural forms.
    std::string summary() const;
    // The same sentences for a plan of `rows` signatures, `incomplete` of them not ready.
    static std::string summary(std::int64_t rows, std::int64_t incomplete);

    friend bool operator==(const SignaturePlanReadiness&, const SignaturePlanReadiness&) = default;
};

struct RepeatedIdentityWarning {
    Sha256Fingerprint fingerprint;
    std::optional<std::string> certificateSummary;
    std::vector<SigningJobIdentifier> rowIdentifiers;
    std::vector<std::int64_t> orderNumbers;

    std::string summary() const;

    friend bool operator==(const RepeatedIdentityWarning&, const RepeatedIdentityWarning&) = default;
};

struct CapacityConflictWarning {
    Sha256Fingerprint fingerprint;
    std::optional<std::string> certificateSummary;
    std::vector<SigningJobIdentifier> rowIdentifiers;
    std::vector<std::int64_t> orderNumbers;
    std::vector<SigningCapacityClaim> claims;
    std::vector<SigningJobIdentifier> unacknowledgedRowIdentifiers;

    bool isAcknowledged() const noexcept { return unacknowledgedRowIdentifiers.empty(); }
    std::string summary() const;
    std::string acknowledgementText(std::int64_t orderNumber) const;

    friend bool operator==(const CapacityConflictWarning&, const CapacityConflictWarning&) = default;
};

struct SignaturePlanWarnings {
    std::vector<RepeatedIdentityWarning> repeatedIdentities;
    std::vector<CapacityConflictWarning> capacityConflicts;

    bool isEmpty() const noexcept { return repeatedIdentities.empty() && capacityConflicts.empty(); }
    std::vector<SigningJobIdentifier> unacknowledgedRowIdentifiers() const;

    friend bool operator==(const SignaturePlanWarnings&, const SignaturePlanWarnings&) = default;
};

struct SignaturePlanDraft {
    static constexpr std::size_t maximumRowCount = 32;

    struct CertificateGroup {
        Sha256Fingerprint fingerprint;
        std::vector<SignaturePlanDraftRow> rows;
        std::vector<std::int64_t> orderNumbers;
    };

    std::vector<SignaturePlanDraftRow> rows;
    bool isFrozen = false;
    std::optional<SignaturePlanDocument> document;
    std::map<std::string, TimestampAuthorityObstacle> timestampAuthorityObstacles;
    // The time-stamp and long-term evidence services cannot be made now (the built-in
    // cryptographic policy is not valid at this computer's date): no B-T or B-LT job can be.
    bool timestampServicesUnavailable = false;
    // Chosen certificates that name no OCSP responder or CRL distribution point, as their choice
    // showed: no B-LT signature can be made with them.
    std::vector<Sha256Fingerprint> certificatesWithoutRevocationSource;

    // One new row; the generator only draws its identifier.
    explicit SignaturePlanDraft(TeskRandomNumberGenerator& generator);
    SignaturePlanDraft(std::vector<SignaturePlanDraftRow> rows, std::optional<SignaturePlanDocument> document);

    // Every edit refuses with SignaturePlanDraftError and then leaves the draft as it was.
    SigningJobIdentifier addRow(std::optional<std::int64_t> index, TeskRandomNumberGenerator& generator);
    SigningJobIdentifier duplicateRow(const SigningJobIdentifier& id, TeskRandomNumberGenerator& generator);
    void removeRow(const SigningJobIdentifier& id);
    void moveRow(const SigningJobIdentifier& id, std::int64_t destination);
    void moveRowUp(const SigningJobIdentifier& id);
    void moveRowDown(const SigningJobIdentifier& id);
    // Applies the change, then withdraws the row's capacity-conflict confirmation and preview
    // refusal, whatever the change was.
    void updateRow(const SigningJobIdentifier& id, const std::function<void(SignaturePlanDraftRow&)>& change);
    // Never refuses: an unknown id does nothing; works on a frozen draft.
    void recordAppearancePreviewRefusal(std::optional<std::string> refusal, const SigningJobIdentifier& id);
    void acknowledgeCapacityConflict(const SigningJobIdentifier& id);
    void withdrawCapacityConflictAcknowledgement(const SigningJobIdentifier& id);
    void freeze() noexcept { isFrozen = true; }
    // Only while every row is pending.
    bool unfreeze() noexcept;
    void applyJobStates(const std::unordered_map<SigningJobIdentifier, SignatureJobState>& states);
    std::vector<SignatureJob> makeJobs() const;

    std::vector<SignaturePlanRowIssue> rowIssues(const SignaturePlanDraftRow& row) const;
    std::vector<SignaturePlacementConflict> appearanceIssue(const SignaturePlanDraftRow& row) const;
    bool isCapacityConflictAcknowledged(const SignaturePlanDraftRow& row) const;
    SignaturePlanReadiness readiness() const;

    std::vector<CertificateGroup> certificateGroups() const;
    SignaturePlanWarnings warnings() const;
    std::optional<CapacityConflictAcknowledgement> currentCapacityConflictAcknowledgement(const SignaturePlanDraftRow& row) const;

    friend bool operator==(const SignaturePlanDraft&, const SignaturePlanDraft&) = default;

private:
    std::size_t indexOf(const SigningJobIdentifier& id) const; // refuses rowNotInPlan
    void refuseIfFrozen() const;
};

} // namespace tesk
