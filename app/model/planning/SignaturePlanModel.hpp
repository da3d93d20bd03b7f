#pragma once

// The plan being edited in a document window: the plan draft and what the editor needs around it
// (selection, the row the certificate chooser is open for, the refusal of the last change, the
// claimed capacities as typed, notices about chosen certificates, each visible row's preview).
// The model never judges a plan itself: every change is an operation of the draft, run on a copy
// and stored only when it succeeds, and the draft's verdicts are what the editor shows.
//
// Observation: `draft` notifies when a row edit really changed it and on every in-place change
// (preview refusal, obstacles, frozen flag, job states); the three maps on every entry change;
// the other fields on a real change. One operation tells the group's observers once. Readiness
// and row issues are read from `effectiveDraft`, which also depends on the credentials model's
// `states`: a view observes both. Main thread only; nothing here waits.

#include "app/model/kit/Observable.hpp"
#include "app/model/planning/SigningSessionServices.hpp"
#include "app/model/settings/TimestampCredentialsModel.hpp"
#include "signing/executor/SignaturePlan.hpp"
#include "signing/identity/SigningIdentityOption.hpp"
#include "signing/plan/SignaturePlanDraft.hpp"
#include "signing/review/DocumentReview.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tesk::app {

class TeskSettings;

// What the plan needs of the document's card identities: the certificate chosen in the chooser,
// and the start of listening to the cards (the first time a chooser opens).
class SignaturePlanIdentities {
public:
    virtual ~SignaturePlanIdentities() = default;
    virtual std::optional<SigningIdentityOption> selectedOption() const = 0;
    virtual void startObserving() = 0;
    // False once the cards' environment is known and its cryptographic policy is not usable at
    // this computer's date: no time-stamp or long-term evidence service can be made then.
    virtual bool timestampServicesAvailable() const { return true; }
};

struct FingerprintLess {
    bool operator()(const Sha256Fingerprint& a, const Sha256Fingerprint& b) const noexcept {
        return a.rawBytes() < b.rawBytes();
    }
};

// Row identifiers are taken by value: a caller may pass one that lives in the draft an edit
// replaces.
class SignaturePlanModel final : public SigningSessionPlanModel {
public:
    using RowTexts = std::unordered_map<SigningJobIdentifier, std::string>;
    using CertificateNotices = std::map<Sha256Fingerprint, std::string, FingerprintLess>;

    struct Parts {
        std::shared_ptr<SignaturePlanIdentities> identities;
        std::shared_ptr<const DocumentReview> review;
        // Absent when the signature font could not be opened (see openAppearanceFont).
        std::shared_ptr<const SigningAppearanceFont> appearanceFont;
        // The window's shared stores; either may be absent. They outlive the model.
        TeskSettings* settings = nullptr;
        TimestampCredentialsModel* credentials = nullptr;
        // The stored signature picture the window read when planning began; absent when there
        // is none or it could not be read. Rows share it: it is never read again nor copied.
        std::optional<SigningSignatureImage> signatureImage;
        // New row identifiers; the system's generator when absent.
        std::shared_ptr<TeskRandomNumberGenerator> generator;
    };

    // Makes the draft with one row for the review's document and, with the default-visible preference on, makes that row visible.
    explicit SignaturePlanModel(Parts parts);
    SignaturePlanModel(const SignaturePlanModel&) = delete;
    SignaturePlanModel& operator=(const SignaturePlanModel&) = delete;

    // The shipped signature font, verified; absent on any failure (shown later as every visible
    // row's preview refusal).
    static std::shared_ptr<const SigningAppearanceFont> openAppearanceFont() noexcept;

    ChangeGroup group;
    Property<SignaturePlanDraft> draft;
    Property<std::optional<std::string>> refusal{group, std::nullopt};
    Property<std::optional<SigningJobIdentifier>> choosingIdentityFor{group, std::nullopt};
    Property<std::optional<SigningJobIdentifier>> selectedRowId{group, std::nullopt};
    Property<RowTexts> capacityBuffers{group, {}, Notify::always};
    Property<RowTexts> capacityRefusals{group, {}, Notify::always};
    Property<CertificateNotices> certificateNotices{group, {}, Notify::always};

    // The plan holds the person's work: more than the one row a new plan begins with, or that row
    // changed (a certificate chosen, a box placed or moved, a level or text set). A new plan
    // left as it was made is nobody's work, and dropping it asks nothing.
    bool hasWorkToLose() const;
    // Makes the first row visible, as a new plan of a person who wants visible signatures
    // begins: in an untouched plan this is still the plan as it was made.
    void showFirstSignature();

    SignaturePlanIdentities& identities() const noexcept { return *identities_; }
    const DocumentReview& review() const noexcept { return *review_; }
    const std::shared_ptr<const SigningAppearanceFont>& appearanceFont() const noexcept override { return appearanceFont_; }
    const std::optional<SigningSignatureImage>& signatureImage() const noexcept { return signatureImage_; }
    TeskSettings* settings() const noexcept { return settings_; }
    TimestampCredentialsModel* credentials() const noexcept { return credentials_; }

    // Selection, placement, visibility, preview.
    std::optional<SignaturePlanDraftRow> selectedRow() const;
    void placeSignature(std::int64_t pageIndex, SigningJobIdentifier id, const PlacementRectangle& rectangle);
    void adjustPlacement(SigningJobIdentifier id, double dx, double dy);
    PlacementRectangle defaultSignatureRect(std::int64_t pageIndex) const;
    void setRowVisible(bool visible, SigningJobIdentifier id);
    void refreshAppearancePreview(SigningJobIdentifier id);

    // The draft with the credentials' obstacles as they are now.
    SignaturePlanDraft effectiveDraft() const;
    // Freezes the draft on success; its refusal passes through and the draft stays unfrozen.
    std::vector<SignatureJob> makeJobs();
    bool unfreeze();
    // Back from signing: every row is pending again (a prepared, failed or cancelled job left its
    // state in the row, and the signatures made went with the session), then the draft unfreezes.
    bool resetAndUnfreeze();
    void applyJobStates(const std::vector<SignaturePlanEntry>& entries) override;
    std::vector<std::string> warningSentences() const override;
    std::string timestampAuthorityName(const std::string& identifier) const override;

    // Rows.
    void addRow();
    std::optional<SigningJobIdentifier> duplicateRow(SigningJobIdentifier id);
    void removeRow(SigningJobIdentifier id);
    void moveRow(std::int64_t from, std::int64_t to);
    void moveRowUp(SigningJobIdentifier id);
    void moveRowDown(SigningJobIdentifier id);

    // Certificate.
    void beginChoosingIdentity(SigningJobIdentifier id);
    void useChosenIdentity();
    std::optional<std::string> certificateNotice(SigningJobIdentifier id) const;
    // Exactly 64 hexadecimal digits (either case); nothing else, not even a sign.
    static std::optional<Sha256Fingerprint> fingerprintFromHex(std::string_view text);

    // Level and time-stamp authority.
    void setProfile(SigningJobIdentifier id, PadesSignatureProfile profile);
    std::optional<std::string> preferredTimestampAuthority() const;
    std::vector<TimestampAuthorityOption> availableTimestampAuthorities() const;
    std::optional<std::string> timestampAuthorityObstacleMessage(const std::string& identifier) const;
    void setTimestampAuthority(const std::optional<std::string>& identifier, SigningJobIdentifier id);

    // Claimed capacity.
    std::string capacityText(SigningJobIdentifier id) const;
    void setCapacityText(const std::string& text, SigningJobIdentifier id);
    std::int64_t capacityLength(SigningJobIdentifier id) const;
    std::optional<CapacityConflictWarning> capacityConflictWarning(SigningJobIdentifier id) const;
    void setCapacityConflictAcknowledged(bool acknowledged, SigningJobIdentifier id);

    // Reason, picture, placement conflicts.
    std::string reasonText(SigningJobIdentifier id) const;
    void setReason(const std::string& text, SigningJobIdentifier id);
    static bool usesSignatureImage(const SignaturePlanDraftRow& row) noexcept { return row.signatureImage.has_value(); }
    void setUsesSignatureImage(bool uses, SigningJobIdentifier id);
    std::vector<std::string> placementConflictMessages(const SignaturePlanDraftRow& row) const;

    // True only for Unicode White_Space: such a capacity text claims nothing.
    static bool isBlank(std::string_view text);
    // Without the Unicode White_Space at either end (what a claimed capacity is validated from).
    static std::string_view trimmedWhiteSpace(std::string_view text);

private:
    // Runs a draft operation on a copy; stores it (telling observers only of a real change) and
    // clears the refusal on success, sets the refusal and changes nothing on failure.
    template <typename Operation>
    bool mutateDraft(Operation&& operation);
    // Always notifies.
    template <typename Change>
    void changeInPlace(Change&& change);
    const SignaturePlanDraftRow* row(const SigningJobIdentifier& id) const;
    // A pending row of an unfrozen draft (the edits that are ignored otherwise).
    bool isEditable(const SigningJobIdentifier& id) const;
    enum class Refused { planChange, placement };
    // The error's user message, else the sentence of what was refused.
    void refuse(const std::exception& error, Refused what);
    void setRowEntry(Property<RowTexts>& map, const SigningJobIdentifier& id, std::optional<std::string> text);

    std::shared_ptr<SignaturePlanIdentities> identities_;
    std::shared_ptr<const DocumentReview> review_;
    std::shared_ptr<const SigningAppearanceFont> appearanceFont_;
    TeskSettings* settings_;
    TimestampCredentialsModel* credentials_;
    std::optional<SigningSignatureImage> signatureImage_;
    std::shared_ptr<TeskRandomNumberGenerator> generator_;
    // The one row as the plan was made, to tell an untouched plan from the person's work.
    std::optional<SignaturePlanDraftRow> untouchedRow_;
};

} // namespace tesk::app
