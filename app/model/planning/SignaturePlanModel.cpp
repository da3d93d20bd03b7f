/*
 * Keeps a signing plan while a person edits it: each change is made on a copy of the draft, which
 * then replaces the observed one whole. Edits that may be refused go through mutateDraft, which
 * turns an exception into the refusal text, while the model's own bookkeeping goes through
 * changeInPlace, which lets exceptions out. Changes to placement, visibility, reason and picture
 * also redo the row's trial drawing. Typed capacities, their refusals and the certificate notices
 * live beside the draft, keyed by row or fingerprint. makeJobs records the current time-stamp
 * obstacles, builds the jobs and then freezes the draft; unfreeze and resetAndUnfreeze open it
 * again.
 */
#include "app/model/planning/SignaturePlanModel.hpp"

#include "app/model/kit/TeskSettings.hpp"
#include "app/model/kit/UiText.hpp"
#include "signing/plan/SignaturePlanDocumentReview.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>

namespace tesk::app {
namespace {

// The placeholder of the claimed time: the real one is formatted only when the signature is
// prepared, and has the same length and shape.
constexpr const char* previewClaimedTime = "0000-00-00 00:00:00 UTC";

// Fills in a missing generator in `parts` itself, so that the constructor can afterwards move the
// same generator into generator_. The draft must therefore be initialised before generator_ takes
// it out of `parts`.
SignaturePlanDraft firstDraft(SignaturePlanModel::Parts& parts) {
    if (!parts.generator) {
        parts.generator = std::make_shared<SystemRandomNumberGenerator>();
    }
    return SignaturePlanDraft(*parts.generator);
}

// An authority is usable when it needs no credentials or has them stored;
// availableTimestampAuthorities withholds those in another state.
bool isUsable(const TimestampCredentialsModel::State& state) {
    using Case = TimestampCredentialsModel::State::Case;
    return state.kind == Case::notNeeded || state.kind == Case::stored;
}

// Borrows the wording of the row issues, so that an authority's obstacle reads the same in the
// authority list as in the row.
std::string obstacleMessage(TimestampAuthorityObstacle obstacle) {
    switch (obstacle) {
    case TimestampAuthorityObstacle::credentialMissing:
        return signaturePlanRowIssueMessage(SignaturePlanRowIssue::timestampCredentialMissing);
    case TimestampAuthorityObstacle::credentialUnreadable:
        return signaturePlanRowIssueMessage(SignaturePlanRowIssue::timestampCredentialUnreadable);
    case TimestampAuthorityObstacle::notSupported:
        return signaturePlanRowIssueMessage(SignaturePlanRowIssue::timestampAuthorityNotSupported);
    }
    return {};
}

// The authority the plan knows by this identifier: from the window's credentials, else the presets.
std::optional<TimestampAuthorityOption> knownAuthority(const TimestampCredentialsModel* credentials, const std::string& identifier) {
    // The list is a local copy, so the option found in it is returned by value and not by pointer.
    const auto known = credentials != nullptr ? credentials->authorities() : TimestampAuthorityOption::presetOptions();
    const auto found = std::find_if(known.begin(), known.end(), [&](const auto& option) { return option.identifier == identifier; });
    return found != known.end() ? std::optional(*found) : std::nullopt;
}

// The value of one hexadecimal digit in either case, 'c' and 'C' both giving 12; -1 for any other
// character, which fingerprintFromHex takes as a reason to reject the whole text.
int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// The body relies on the members being in place: setRowVisible reads the review, the font, the
// picture and the generator, so it can run only after the initialiser list has moved them out of
// `parts`.
SignaturePlanModel::SignaturePlanModel(Parts parts)
    : draft(group, firstDraft(parts), Notify::always),
      identities_(std::move(parts.identities)),
      review_(std::move(parts.review)),
      appearanceFont_(std::move(parts.appearanceFont)),
      settings_(parts.settings),
      credentials_(parts.credentials),
      signatureImage_(std::move(parts.signatureImage)),
      generator_(std::move(parts.generator)) {
    teskPrecondition(identities_ != nullptr && review_ != nullptr, "a plan needs its identities and its review");
    changeInPlace([&](SignaturePlanDraft& d) { d.document = signaturePlanDocument(*review_); });
    // The default visibility is applied before the untouched row is recorded below, so a signature
    // shown by preference does not count as the person's work.
    if (!draft->rows.empty() && settings_ != nullptr && settings_->defaultSignatureVisible()) {
        setRowVisible(true, draft->rows.front().id);
    }
    if (draft->rows.size() == 1) {
        untouchedRow_ = draft->rows.front();
    }
}

namespace {

// What a person sets in a row; not its identifier, nor what the plan works out itself (the
// preview's refusal, the room kept for the signature, the job's state).
auto personsChoices(const SignaturePlanDraftRow& row) {
    // A tuple of references into the row, so it must not outlive the row. A new field that a
    // person can set has to be added here, or hasWorkToLose will not notice a change to it.
    return std::tie(row.certificateFingerprint, row.certificateSummary, row.claimedCapacity, row.profile,
                    row.timestampAuthority, row.pageIndex, row.placement, row.reason, row.signatureImage,
                    row.acknowledgedCapacityConflict);
}

} // namespace

// Compares the plan with the row recorded when it was made. An empty plan has nothing to lose; a
// second row, or no recorded row to compare with, counts as work without looking further. With a
// single row, a typed capacity is checked first, then the person's choices. Setting a choice back
// to its first value makes the plan untouched again.
bool SignaturePlanModel::hasWorkToLose() const {
    const auto& rows = draft->rows;
    if (rows.empty()) {
        return false;
    }
    if (rows.size() > 1 || !untouchedRow_) {
        return true;
    }
    const SignaturePlanDraftRow& only = rows.front();
    // A capacity typed but refused is in no row, and still typed.
    if (const auto typed = capacityBuffers->find(only.id); typed != capacityBuffers->end() && !typed->second.empty()) {
        return true;
    }
    return personsChoices(only) != personsChoices(*untouchedRow_);
}

// Does nothing when the first row already has a placement. Whether the plan is untouched must be
// asked before the row is shown, since the new placement would itself count as work.
void SignaturePlanModel::showFirstSignature() {
    const bool untouched = !hasWorkToLose();
    const auto& rows = draft->rows;
    if (rows.empty() || rows.front().placement) {
        return;
    }
    setRowVisible(true, rows.front().id);
    // The shown row becomes the new baseline, but only for a plan that was untouched; otherwise
    // earlier edits would be taken into the baseline and no longer count as work.
    if (untouched && draft->rows.size() == 1) {
        untouchedRow_ = draft->rows.front();
    }
}

// Every failure, exceptions included, ends as a null font. The plan still works without it, but
// refreshAppearancePreview then records a refusal for each visible row it checks.
std::shared_ptr<const SigningAppearanceFont> SignaturePlanModel::openAppearanceFont() noexcept {
    try {
        const auto path = AppearanceFontAsset::resourcePath();
        if (!path) {
            return nullptr;
        }
        std::ifstream in(*path, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A file that did not open leaves the stream failed without reaching its end, and is told
        // apart here from one that was read.
        if (!in.good() && !in.eof()) {
            return nullptr;
        }
        return std::make_shared<const SigningAppearanceFont>(std::move(bytes), AppearanceFontLimits::standard);
    } catch (...) {
        return nullptr;
    }
}

// Runs an edit on a copy of the draft and publishes the copy only if the edit did not throw, so a
// refused edit leaves no half-made change. Returns false on a refusal, with its text in `refusal`;
// true means that nothing threw, not that something changed. Exceptions not derived from
// std::exception pass through.
template <typename Operation>
bool SignaturePlanModel::mutateDraft(Operation&& operation) {
    auto copy = *draft;
    try {
        operation(copy, *generator_);
    } catch (const std::exception& error) {
        refuse(error, Refused::planChange);
        return false;
    }
    group.batch([&] {
        // An edit that changed nothing does not set the draft again, which spares its observers a
        // needless round. The old refusal is cleared all the same, because the latest edit was
        // accepted.
        if (!(copy == *draft)) {
            draft.set(std::move(copy));
        }
        refusal.set(std::nullopt);
    });
    return true;
}

// For changes the model makes itself. Unlike mutateDraft it neither catches exceptions nor touches
// `refusal`, and it sets the draft even when the copy is equal. If `change` throws, the draft
// stays as it was.
template <typename Change>
void SignaturePlanModel::changeInPlace(Change&& change) {
    auto copy = *draft;
    change(copy);
    draft.set(std::move(copy));
}

// Only an error that carries a message meant for people is shown in its own words. Any other gets
// a general sentence chosen by what was attempted, and its technical text is not shown.
void SignaturePlanModel::refuse(const std::exception& error, Refused what) {
    if (const auto* diagnosable = dynamic_cast<const TeskDiagnosableError*>(&error)) {
        refusal.set(diagnosable->userMessage());
    } else {
        refusal.set(what == Refused::planChange ? uiText("The plan could not be changed.")
                                                : uiText("This signature cannot go there."));
    }
}

// The pointer leads into the current draft's rows, so it must not be used after the draft has been
// set; look the row up again after mutateDraft or changeInPlace. Null when no row has this
// identifier.
const SignaturePlanDraftRow* SignaturePlanModel::row(const SigningJobIdentifier& id) const {
    const auto& rows = draft->rows;
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

// Needs all three: the row exists, it is still pending and the plan is not frozen. The text
// setters ask this first, so that typing in a locked row changes neither the buffers nor the
// draft.
bool SignaturePlanModel::isEditable(const SigningJobIdentifier& id) const {
    const auto* found = row(id);
    return found != nullptr && found->isPending() && !draft->isFrozen;
}

// Sets a changed copy of the whole map, so that the property's observers learn of it. No text
// removes the entry, while an empty text is stored as an entry of its own; capacityText depends on
// that difference.
void SignaturePlanModel::setRowEntry(Property<RowTexts>& map, const SigningJobIdentifier& id, std::optional<std::string> text) {
    auto copy = *map;
    if (text) {
        copy.insert_or_assign(id, std::move(*text));
    } else {
        copy.erase(id);
    }
    map.set(std::move(copy));
}

// Selection, placement, visibility, preview.

std::optional<SignaturePlanDraftRow> SignaturePlanModel::selectedRow() const {
    // A selection whose row is gone falls through to the first row, so removeRow can leave
    // selectedRowId as it is.
    if (*selectedRowId) {
        if (const auto* selected = row(**selectedRowId)) {
            return *selected;
        }
    }
    if (draft->rows.empty()) {
        return std::nullopt;
    }
    return draft->rows.front();
}

// The placement is worked out before the draft is touched, so a rectangle that makePlacement
// rejects leaves the row where it was and only sets the refusal. `id` is taken by value because
// callers pass identifiers from inside the draft, which is replaced on the way.
void SignaturePlanModel::placeSignature(std::int64_t pageIndex, SigningJobIdentifier id,
                                        const PlacementRectangle& rectangle) {
    std::optional<SignaturePlacement> placement;
    try {
        placement = review_->makePlacement(pageIndex, rectangle, SignaturePlacementLimits::standard);
    } catch (const std::exception& error) {
        refuse(error, Refused::placement);
        return;
    }
    // The batch joins the new placement and the check of its drawing, so that observers need not
    // see the one without the other.
    group.batch([&] {
        mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
            d.updateRow(id, [&](SignaturePlanDraftRow& r) {
                r.pageIndex = pageIndex;
                r.placement = *placement;
            });
        });
        refreshAppearancePreview(id);
    });
}

// Moves the signature by a distance in display coordinates and keeps its size: a rectangle shown
// at (100, 50) and moved by (5, -3) is placed again at (105, 47). A row without a placement is
// left alone, and a move that makePlacement rejects leaves the old placement standing.
void SignaturePlanModel::adjustPlacement(SigningJobIdentifier id, double dx, double dy) {
    const auto* found = row(id);
    if (found == nullptr || !found->placement) {
        return;
    }
    const auto shown = review_->displayRectangle(*found->placement);
    if (!shown) {
        return;
    }
    placeSignature(found->pageIndex, id, {shown->x + dx, shown->y + dy, shown->width, shown->height});
}

PlacementRectangle SignaturePlanModel::defaultSignatureRect(std::int64_t pageIndex) const {
    const auto& pages = review_->pages;
    if (pages.empty()) {
        // Without pages there is nothing to measure; these are the numbers the formula below gives
        // for a page of 220 by 70.
        return {12, 12, 196, 46};
    }
    auto page = std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.index == pageIndex; });
    if (page == pages.end()) {
        page = pages.begin();
    }
    const double width = page->transform.uiWidth();
    const double height = page->transform.uiHeight();
    // At most 220 by 70, with 12 units kept free on each side. A page of 595 by 842 gives min(571,
    // 220) = 220 and min(818, 70) = 70, and y = 842 - 70 - 12 = 760, so the result is {12, 760,
    // 220, 70}. On very small pages the width and height are raised to 24, after y has been worked
    // out.
    const double w0 = std::min(width - 24, 220.0);
    const double h0 = std::min(height - 24, 70.0);
    return {12, height - h0 - 12, std::max(w0, 24.0), std::max(h0, 24.0)};
}

// Visibility has no flag of its own: a row is visible exactly when it has a placement. Hiding
// removes the placement and the picture, so showing the row again starts from the default
// rectangle, not from the earlier one.
void SignaturePlanModel::setRowVisible(bool visible, SigningJobIdentifier id) {
    group.batch([&] {
        if (!visible) {
            mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
                d.updateRow(id, [](SignaturePlanDraftRow& r) {
                    r.placement.reset();
                    r.signatureImage.reset();
                });
            });
            refreshAppearancePreview(id);
            return;
        }
        const auto* found = row(id);
        if (found == nullptr) {
            return;
        }
        // The picture goes in before the placement, because placeSignature ends with the trial
        // drawing, which has to include it. A picture the row already has is kept.
        if (signatureImage_ && !found->signatureImage) {
            mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
                d.updateRow(id, [&](SignaturePlanDraftRow& r) { r.signatureImage = signatureImage_; });
            });
        }
        // The row is looked up again because the edit above may have replaced the draft, leaving
        // `found` pointing into the old one.
        const auto pageIndex = row(id)->pageIndex;
        placeSignature(pageIndex, id, defaultSignatureRect(pageIndex));
    });
}

// Draws the row's signature on trial and records in the draft why it cannot be drawn, or nothing
// when it can. A row without a placement ends with no refusal, which clears one left from when it
// was visible.
void SignaturePlanModel::refreshAppearancePreview(SigningJobIdentifier id) {
    const auto* found = row(id);
    if (found == nullptr) {
        return;
    }
    std::optional<std::string> refusalText;
    if (found->placement) {
        const auto& pages = review_->pages;
        const auto page = std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.index == found->pageIndex; });
        // Without a font or the row's page there is nothing to draw with or on, so the refusal is
        // set here without trying.
        if (!appearanceFont_ || page == pages.end()) {
            refusalText = uiText("The signature font is not available, so a visible signature cannot be drawn.");
        } else {
            SigningAppearancePreview preview;
            preview.signerName = found->certificateSummary.value_or(std::string());
            if (found->claimedCapacity) {
                preview.claimedCapacity = found->claimedCapacity->normalizedValue();
            }
            preview.claimedTimeText = previewClaimedTime;
            preview.reason = found->reason;
            preview.image = found->signatureImage;
            refusalText = appearanceFont_->renderPreview(preview, *found->placement, SignaturePlanPage{page->index, page->transform});
        }
    }
    // Recorded through changeInPlace so that a refusal just set by a failed edit survives;
    // mutateDraft would clear it. `found` is not to be used after this.
    changeInPlace([&](SignaturePlanDraft& d) { d.recordAppearancePreviewRefusal(std::move(refusalText), id); });
}

// Freezing into jobs.

SignaturePlanDraft SignaturePlanModel::effectiveDraft() const {
    // Adds the current time-stamp obstacles to a copy and leaves the stored draft alone, so it can
    // be called while rendering. makeJobs writes the same two facts into the draft itself.
    auto copy = *draft;
    if (credentials_ != nullptr) {
        copy.timestampAuthorityObstacles = TimestampCredentialsModel::obstacles(*credentials_->states);
    }
    copy.timestampServicesUnavailable = !identities_->timestampServicesAvailable();
    return copy;
}

// The order matters: the obstacles are brought up to date first, since the jobs are built from the
// stored draft, and the plan is frozen last. When building the jobs throws, the exception reaches
// the caller and the plan is not frozen.
std::vector<SignatureJob> SignaturePlanModel::makeJobs() {
    std::vector<SignatureJob> jobs;
    group.batch([&] {
        changeInPlace([&](SignaturePlanDraft& d) {
            d.timestampAuthorityObstacles = credentials_ != nullptr ? TimestampCredentialsModel::obstacles(*credentials_->states)
                                                                    : std::map<std::string, TimestampAuthorityObstacle>{};
            d.timestampServicesUnavailable = !identities_->timestampServicesAvailable();
        });
        jobs = draft->makeJobs();
        changeInPlace([](SignaturePlanDraft& d) { d.freeze(); });
    });
    return jobs;
}

// The draft decides whether it may unfreeze; its answer is carried out of the change, and the
// draft is set again even when the answer is no.
bool SignaturePlanModel::unfreeze() {
    bool unfrozen = false;
    changeInPlace([&](SignaturePlanDraft& d) { unfrozen = d.unfreeze(); });
    return unfrozen;
}

bool SignaturePlanModel::resetAndUnfreeze() {
    bool unfrozen = false;
    // Both steps work on one copy: the rows must be pending before unfreeze is asked, because it
    // refuses a plan with a row in another state, and observers never see the plan reset but still
    // frozen.
    changeInPlace([&](SignaturePlanDraft& d) {
        // The session's signatures went with it: a verified row is pending again too.
        std::unordered_map<SigningJobIdentifier, SignatureJobState> pending;
        for (const auto& row : d.rows) {
            pending.emplace(row.id, SignatureJobState::pending);
        }
        d.applyJobStates(pending);
        unfrozen = d.unfreeze();
    });
    return unfrozen;
}

// Repeated identities come first, then capacity conflicts, each group in the order the draft
// reports it.
std::vector<std::string> SignaturePlanModel::warningSentences() const {
    const SignaturePlanWarnings warnings = draft->warnings();
    std::vector<std::string> sentences;
    for (const auto& warning : warnings.repeatedIdentities) {
        sentences.push_back(warning.summary());
    }
    for (const auto& warning : warnings.capacityConflicts) {
        sentences.push_back(warning.summary());
    }
    return sentences;
}

void SignaturePlanModel::applyJobStates(const std::vector<SignaturePlanEntry>& entries) {
    std::unordered_map<SigningJobIdentifier, SignatureJobState> states;
    for (const auto& entry : entries) {
        states.emplace(entry.job.jobIdentifier, entry.state); // the first entry of a job wins
    }
    // Goes through changeInPlace because progress of the signing is no edit by the person: it must
    // not clear a refusal that is being shown.
    changeInPlace([&](SignaturePlanDraft& d) { d.applyJobStates(states); });
}

// Rows.

void SignaturePlanModel::addRow() {
    group.batch([&] {
        std::optional<SigningJobIdentifier> added;
        // A refused addition stops here, with the refusal already set, so the selection stays on
        // the row it had and `added` is not read while empty.
        if (!mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator& g) { added = d.addRow(std::nullopt, g); })) {
            return;
        }
        // If the default placement is refused, the row stays in the plan, invisible, and is still
        // selected below.
        if (settings_ != nullptr && settings_->defaultSignatureVisible()) {
            setRowVisible(true, *added);
        }
        selectedRowId.set(*added);
    });
}

// Returns nothing when the draft refuses the copy; the reason is then in `refusal`.
std::optional<SigningJobIdentifier> SignaturePlanModel::duplicateRow(SigningJobIdentifier id) {
    std::optional<SigningJobIdentifier> copy;
    mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator& g) { copy = d.duplicateRow(id, g); });
    return copy;
}

void SignaturePlanModel::removeRow(SigningJobIdentifier id) {
    group.batch([&] {
        const auto before = draft->rows.size();
        mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) { d.removeRow(id); });
        // The row count tells whether the row really went. After a refusal its typed capacity and
        // an open certificate choice must stay; after a removal they are dropped, so that no entry
        // is left for a row that is gone.
        if (draft->rows.size() >= before) {
            return;
        }
        if (*choosingIdentityFor == id) {
            choosingIdentityFor.set(std::nullopt);
        }
        setRowEntry(capacityBuffers, id, std::nullopt);
        setRowEntry(capacityRefusals, id, std::nullopt);
    });
}

// Positions count from 0 and both must name existing rows: with three rows, 0 to 2 are accepted
// and a move to 3 is ignored without a refusal. The position is turned into an identifier before
// the edit, as the draft moves rows by identifier.
void SignaturePlanModel::moveRow(std::int64_t from, std::int64_t to) {
    const auto count = static_cast<std::int64_t>(draft->rows.size());
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) {
        return;
    }
    const auto id = draft->rows[static_cast<std::size_t>(from)].id;
    mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) { d.moveRow(id, to); });
}

void SignaturePlanModel::moveRowUp(SigningJobIdentifier id) {
    mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) { d.moveRowUp(id); });
}

void SignaturePlanModel::moveRowDown(SigningJobIdentifier id) {
    mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) { d.moveRowDown(id); });
}

// Certificate.

void SignaturePlanModel::beginChoosingIdentity(SigningJobIdentifier id) {
    // Only a pending row can get another certificate. The identifier is kept in
    // choosingIdentityFor until useChosenIdentity applies the choice to that row.
    const auto* found = row(id);
    if (found == nullptr || !found->isPending()) {
        return;
    }
    choosingIdentityFor.set(id);
    identities_->startObserving();
}

// Applies the option selected in the identities model to the row being chosen for, then ends the
// choice. With no option selected the choice stays open.
void SignaturePlanModel::useChosenIdentity() {
    if (!*choosingIdentityFor) {
        return;
    }
    const auto option = identities_->selectedOption();
    if (!option) {
        return;
    }
    // Copied out because choosingIdentityFor is cleared at the end of the batch.
    const auto target = **choosingIdentityFor;
    group.batch([&] {
        const auto fingerprint = fingerprintFromHex(option->fingerprint);
        // Notices are kept by fingerprint, so rows that share a certificate share its notice. A
        // certificate without a note gets an empty text, and certificateNotice then returns that
        // empty text, not nothing.
        if (fingerprint && !option->isTokenBacked) {
            auto notices = *certificateNotices;
            notices.insert_or_assign(*fingerprint, option->keyLocationNote().value_or(std::string()));
            certificateNotices.set(std::move(notices));
        }
        mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
            d.updateRow(target, [&](SignaturePlanDraftRow& r) {
                r.certificateFingerprint = fingerprint;
                r.certificateSummary = option->subjectSummary;
            });
            // What a certificate names never changes: the row says so before a B-LT signing fails.
            auto& without = d.certificatesWithoutRevocationSource;
            // A certificate used in several rows, or chosen again, is listed once.
            if (fingerprint && !option->namesRevocationSource && std::ranges::find(without, *fingerprint) == without.end()) {
                without.push_back(*fingerprint);
            }
        });
        choosingIdentityFor.set(std::nullopt);
    });
}

// Nothing when the row is missing, has no certificate, or has one for which no notice was stored,
// such as one held on a token.
std::optional<std::string> SignaturePlanModel::certificateNotice(SigningJobIdentifier id) const {
    const auto* found = row(id);
    if (found == nullptr || !found->certificateFingerprint) {
        return std::nullopt;
    }
    const auto it = certificateNotices->find(*found->certificateFingerprint);
    if (it == certificateNotices->end()) {
        return std::nullopt;
    }
    return it->second;
}

// Accepts exactly two digits per byte, 64 for a SHA-256 fingerprint, in either case. Separators,
// spaces or a wrong length give nothing, not a partial fingerprint.
std::optional<Sha256Fingerprint> SignaturePlanModel::fingerprintFromHex(std::string_view text) {
    if (text.size() != 2 * Sha256Fingerprint::byteCount) {
        return std::nullopt;
    }
    std::array<std::uint8_t, Sha256Fingerprint::byteCount> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit of a pair is the high half: "a7" gives 10 * 16 + 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Sha256Fingerprint::fromRawBytes(bytes);
}

// Level and time-stamp authority.

void SignaturePlanModel::setProfile(SigningJobIdentifier id, PadesSignatureProfile profile) {
    // Level B drops the row's authority. Another level keeps an authority already chosen and fills
    // an empty one with the preferred authority; with no usable preference it stays empty. So
    // going to B and back replaces the person's choice with the preference.
    const auto preferred = preferredTimestampAuthority();
    mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
        d.updateRow(id, [&](SignaturePlanDraftRow& r) {
            r.profile = profile;
            if (profile == PadesSignatureProfile::baselineB) {
                r.timestampAuthority.reset();
            } else if (!r.timestampAuthority && preferred) {
                r.timestampAuthority = TimestampAuthorityHint{*preferred};
            }
        });
    });
}

// The authority from the settings, but only if it is still known and can be asked now. A stale or
// blocked preference counts as none, so setProfile does not put it into a row.
std::optional<std::string> SignaturePlanModel::preferredTimestampAuthority() const {
    if (settings_ == nullptr) {
        return std::nullopt;
    }
    const auto identifier = settings_->timestampAuthority();
    if (!identifier) {
        return std::nullopt;
    }
    if (!knownAuthority(credentials_, *identifier)) {
        return std::nullopt;
    }
    if (credentials_ != nullptr && !credentials_->canUseAuthority(*identifier)) {
        return std::nullopt;
    }
    return identifier;
}

// Falls back to the identifier for an authority that is unknown or has no operator name, so that a
// row has something to show.
std::string SignaturePlanModel::timestampAuthorityName(const std::string& identifier) const {
    const auto known = knownAuthority(credentials_, identifier);
    return known && !known->operatorName.empty() ? known->operatorName : identifier;
}

std::vector<TimestampAuthorityOption> SignaturePlanModel::availableTimestampAuthorities() const {
    if (credentials_ == nullptr) {
        return TimestampAuthorityOption::presetOptions();
    }
    std::vector<TimestampAuthorityOption> offered;
    const auto& states = *credentials_->states;
    for (const auto& option : credentials_->authorities()) {
        const auto state = states.find(option.identifier);
        // An authority whose state has not been recorded is offered too; only one known to be
        // unusable is left out.
        if (state == states.end() || isUsable(state->second)) {
            offered.push_back(option);
        }
    }
    return offered;
}

// Nothing when there is no credentials model or no obstacle for this authority; either way there
// is nothing to tell the person.
std::optional<std::string> SignaturePlanModel::timestampAuthorityObstacleMessage(const std::string& identifier) const {
    if (credentials_ == nullptr) {
        return std::nullopt;
    }
    const auto obstacles = TimestampCredentialsModel::obstacles(*credentials_->states);
    const auto it = obstacles.find(identifier);
    if (it == obstacles.end()) {
        return std::nullopt;
    }
    return obstacleMessage(it->second);
}

// An authority that cannot be asked is turned away before the draft is touched, and the row keeps
// the one it had. No identifier removes the row's authority and skips that check.
void SignaturePlanModel::setTimestampAuthority(const std::optional<std::string>& identifier, SigningJobIdentifier id) {
    if (identifier && credentials_ != nullptr && !credentials_->canUseAuthority(*identifier)) {
        refusal.set(timestampAuthorityObstacleMessage(*identifier));
        return;
    }
    mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
        d.updateRow(id, [&](SignaturePlanDraftRow& r) {
            r.timestampAuthority = identifier ? std::optional<TimestampAuthorityHint>(TimestampAuthorityHint{*identifier})
                                              : std::nullopt;
        });
    });
}

// Claimed capacity.

bool SignaturePlanModel::isBlank(std::string_view text) {
    // Blank text is no error: setCapacityText then clears the capacity without a refusal. Empty
    // text is accepted at once; other text must both trim to nothing and be countable in Unicode
    // scalars.
    return trimmedWhiteSpace(text).empty() && (text.empty() || PadesClaimedCapacity::unicodeScalarCount(text).has_value());
}

// Trims Unicode white space, not just ASCII spaces, from both ends and keeps what lies between.
// For "  CEO " `begin` stops at 2 and `end` at 5, so three bytes from 2 are returned. The result
// is a view into `text` and is valid only as long as that is.
std::string_view SignaturePlanModel::trimmedWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    std::int32_t end = 0;
    bool seen = false;
    for (std::int32_t offset = 0; offset < length;) {
        const std::int32_t start = offset;
        UChar32 scalar = 0;
        // Moves `offset` past one whole character, so the cut never falls inside one. Malformed
        // bytes give a negative scalar and count as content: they stay in the text instead of
        // vanishing as if they were spaces.
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0 || !u_isUWhiteSpace(scalar)) {
            if (!seen) {
                begin = start;
                seen = true;
            }
            end = offset;
        }
    }
    return seen ? text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)) : std::string_view();
}

// What was typed wins over what the row holds, even when it is empty or was refused, so the field
// does not jump to the normalised form while the person types.
std::string SignaturePlanModel::capacityText(SigningJobIdentifier id) const {
    if (const auto it = capacityBuffers->find(id); it != capacityBuffers->end()) {
        return it->second;
    }
    const auto* found = row(id);
    if (found != nullptr && found->claimedCapacity) {
        return found->claimedCapacity->normalizedValue();
    }
    return {};
}

// Keeps three things in step: the text as typed, the reason it was refused, and the row's accepted
// capacity. The typed text is stored first and untrimmed, whatever becomes of it; only the trimmed
// form is tried as a capacity.
void SignaturePlanModel::setCapacityText(const std::string& text, SigningJobIdentifier id) {
    if (!isEditable(id)) {
        return;
    }
    group.batch([&] {
        setRowEntry(capacityBuffers, id, text);
        std::optional<SigningClaimedCapacity> accepted;
        if (!isBlank(text)) {
            try {
                accepted.emplace(trimmedWhiteSpace(text));
            } catch (const std::exception& error) {
                const auto reason = signingClaimedCapacityRefusal(error);
                setRowEntry(capacityRefusals, id,
                            reason ? signingClaimedCapacityRefusalMessage(*reason) : uiText("This capacity cannot be signed."));
                // The earlier capacity is removed too; otherwise the row would still carry a value
                // that the field no longer shows.
                mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
                    d.updateRow(id, [](SignaturePlanDraftRow& r) { r.claimedCapacity.reset(); });
                });
                return;
            }
        }
        setRowEntry(capacityRefusals, id, std::nullopt);
        mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
            d.updateRow(id, [&](SignaturePlanDraftRow& r) { r.claimedCapacity = accepted; });
        });
    });
}

// An accepted capacity is counted in the form the row holds, which was trimmed first. Otherwise
// the typed text is counted as it stands, in scalars, or in bytes when its scalars cannot be
// counted.
std::int64_t SignaturePlanModel::capacityLength(SigningJobIdentifier id) const {
    const auto* found = row(id);
    if (found != nullptr && found->claimedCapacity) {
        return found->claimedCapacity->scalarCount();
    }
    const auto text = capacityText(id);
    return PadesClaimedCapacity::unicodeScalarCount(text).value_or(static_cast<std::int64_t>(text.size()));
}

// The first conflict that names the row; further ones are not returned.
std::optional<CapacityConflictWarning> SignaturePlanModel::capacityConflictWarning(SigningJobIdentifier id) const {
    for (auto& warning : draft->warnings().capacityConflicts) {
        if (std::find(warning.rowIdentifiers.begin(), warning.rowIdentifiers.end(), id) != warning.rowIdentifiers.end()) {
            return std::move(warning);
        }
    }
    return std::nullopt;
}

void SignaturePlanModel::setCapacityConflictAcknowledged(bool acknowledged, SigningJobIdentifier id) {
    mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
        if (acknowledged) {
            d.acknowledgeCapacityConflict(id);
        } else {
            d.withdrawCapacityConflictAcknowledgement(id);
        }
    });
}

// Reason, picture, placement conflicts.

std::string SignaturePlanModel::reasonText(SigningJobIdentifier id) const {
    const auto* found = row(id);
    return found != nullptr && found->reason ? *found->reason : std::string();
}

void SignaturePlanModel::setReason(const std::string& text, SigningJobIdentifier id) {
    if (!isEditable(id)) {
        return;
    }
    // Empty text is stored as no reason at all, and other text as typed, without trimming. The
    // reason is part of the drawn signature, so the trial drawing is redone in the same batch.
    group.batch([&] {
        mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
            d.updateRow(id, [&](SignaturePlanDraftRow& r) {
                r.reason = text.empty() ? std::nullopt : std::optional<std::string>(text);
            });
        });
        refreshAppearancePreview(id);
    });
}

void SignaturePlanModel::setUsesSignatureImage(bool uses, SigningJobIdentifier id) {
    if (!isEditable(id)) {
        return;
    }
    // The picture is the one the model was given. If there is none, asking for it leaves the row
    // without a picture and sets no refusal.
    group.batch([&] {
        mutateDraft([&](SignaturePlanDraft& d, TeskRandomNumberGenerator&) {
            d.updateRow(id, [&](SignaturePlanDraftRow& r) {
                r.signatureImage = uses ? signatureImage_ : std::nullopt;
            });
        });
        refreshAppearancePreview(id);
    });
}

// One sentence for each conflict the draft finds for this row, in the draft's order; empty when
// there is none.
std::vector<std::string> SignaturePlanModel::placementConflictMessages(const SignaturePlanDraftRow& target) const {
    std::vector<std::string> messages;
    for (const auto& conflict : draft->appearanceIssue(target)) {
        messages.push_back(conflict.message());
    }
    return messages;
}

} // namespace tesk::app
