/*
 * Holds the ordered rows of a signing plan, applies edits to them, judges whether they can be
 * signed and words the reasons why not. The user's edits find their row by identifier and are
 * refused with SignaturePlanDraftError once the plan is frozen, while job states and preview
 * refusals can still be recorded then. Issues, readiness and warnings are not stored but computed
 * anew from the rows and the facts the draft holds about document, authorities and certificates.
 * Acknowledged capacity conflicts are kept per row and compared with the current claims. makeJobs
 * passes the rows on once readiness finds no issue.
 */
#include "signing/plan/SignaturePlanDraft.hpp"

#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace tesk {

namespace {

using Reason = SignaturePlanDraftErrorReason;

// Being noreturn, it lets indexOf end in a refusal without a return value after it.
[[noreturn]] void refuse(Reason reason) { throw SignaturePlanDraftError(reason); }

// The buffer has room for any 64-bit value: the longest, -9223372036854775808, takes 20
// characters. to_chars writes no terminating zero, so the string is built from the end pointer it
// returns.
std::string decimal(long long value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// "a", "a and b", "a, b and c"
std::string joinedList(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    if (items.size() == 1) return items.front();
    std::string head;
    // Stops before the last item, which the localized pair below adds. For a, b and c, the head
    // becomes "a, b" and the result "a, b and c", so a translation can choose its own final
    // joining word.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (i > 0) head += ", ";
        head += items[i];
    }
    return teskLocalizedStringWithKey("list.final-pair", TeskLocalizable("%@ and %@", {head, items.back()}));
}

// One number gives "Signature 3", several give "Signatures 1, 3 and 4". The warnings pass at least
// two, since they are made only for groups of two or more rows.
std::string signatureNumbers(const std::vector<std::int64_t>& orderNumbers) {
    if (orderNumbers.size() == 1) {
        return teskLocalizedStringWithKey("plan.signature-number",
                                          TeskLocalizable("Signature %lld", {static_cast<long long>(orderNumbers[0])}));
    }
    std::vector<std::string> numbers;
    for (const auto number : orderNumbers) numbers.push_back(decimal(number));
    return teskLocalizedStringWithKey("plan.signature-numbers", TeskLocalizable("Signatures %@", {joinedList(numbers)}));
}

// Leaving the capacity out counts as a claim of its own, that of signing personally. Two rows with
// one certificate, one without a capacity and one claiming "Director", therefore conflict. The
// normalized value is used, so spellings that normalize to the same text are one claim.
SigningCapacityClaim claimOf(const SignaturePlanDraftRow& row) {
    if (!row.claimedCapacity) return SigningCapacityClaim::personally();
    return SigningCapacityClaim::claim(row.claimedCapacity->normalizedValue());
}

// The different claims of a group's rows, first occurrences in plan order.
std::vector<SigningCapacityClaim> distinctClaims(const std::vector<SignaturePlanDraftRow>& rows) {
    std::vector<SigningCapacityClaim> claims;
    for (const auto& row : rows) {
        auto claim = claimOf(row);
        if (std::find(claims.begin(), claims.end(), claim) == claims.end()) claims.push_back(std::move(claim));
    }
    return claims;
}

// An acknowledgement holds only for the certificate and the exact claims it was given for. The
// lists are compared element by element, so both must be sorted the same way: a stored {A, B}
// would not match a computed {B, A}.
bool covers(const std::optional<CapacityConflictAcknowledgement>& stored, const Sha256Fingerprint& fingerprint,
            const std::vector<SigningCapacityClaim>& sortedClaims) {
    return stored && stored->fingerprint == fingerprint && stored->claims == sortedClaims;
}

} // namespace

std::string SignaturePlanDraftError::userMessage() const {
    switch (reason) {
    case Reason::planFrozen:
        return teskLocalizedString("Signing has started, so this plan can no longer be changed.");
    case Reason::rowNotInPlan:
        return teskLocalizedString("That signature is no longer in this plan.");
    case Reason::emptyPlan:
        return teskLocalizedString("A plan needs at least one signature.");
    case Reason::rowIncomplete:
        return teskLocalizedString("One of the signatures is not ready yet.");
    case Reason::tooManyRows:
        return teskLocalizedStringWithKey(
            "plan.too-many-rows",
            TeskLocalizable("A plan can hold at most %lld signatures.",
                            {static_cast<long long>(SignaturePlanDraft::maximumRowCount)}));
    case Reason::noConflictToAcknowledge:
        return teskLocalizedString("There is no claimed-capacity warning on that signature.");
    }
    // Reached only by a reason that has no case above; the caller then gets an empty message.
    return {};
}

// Quotes mark a claimed text off from the fixed phrase for signing personally when both stand in
// one conflict summary.
std::string SigningCapacityClaim::displayText() const {
    if (claimed) {
        return teskLocalizedStringWithKey("capacity.quoted", TeskLocalizable("\u201C%@\u201D", {*claimed}));
    }
    return teskLocalizedString("no capacity (signing personally)");
}

// The placement decides whether the job has an appearance at all: without one, the row's reason,
// image and certificate summary do not reach the job.
SignatureJob SignaturePlanDraftRow::job() const {
    std::optional<SigningAppearancePlan> appearance;
    if (placement) {
        std::optional<std::string> shownReason = reason;
        // An emptied reason field is treated like no reason, so the appearance receives either a
        // text or nothing. The row itself keeps its empty string, because only the copy is reset.
        if (shownReason && shownReason->empty()) shownReason.reset();
        appearance = SigningAppearancePlan{*placement, certificateSummary.value_or(std::string{}),
                                           teskLocalizedString("Digitally signed"), std::move(shownReason),
                                           signatureImage};
    }
    // Initialised by position, so the order must follow the members of SignatureJob. Nothing is
    // checked here; makeJobs calls this only after readiness has passed.
    return SignatureJob{id, certificateFingerprint, claimedCapacity, profile, timestampAuthority, pageIndex,
                        std::move(appearance), contentsCapacityBytes};
}

// Words the issues that rowIssues collects. A row can have several at once, so each message has to
// make sense alone.
std::string signaturePlanRowIssueMessage(SignaturePlanRowIssue issue) {
    using I = SignaturePlanRowIssue;
    switch (issue) {
    case I::noCertificate:
        return teskLocalizedString("Choose a certificate for this signature.");
    case I::noTimestampAuthority:
        return teskLocalizedString("A timestamped signature needs a timestamp authority.");
    case I::timestampAuthorityWithoutTimestamp:
        return teskLocalizedString("This signature does not ask for a timestamp, so it cannot name an authority.");
    case I::timestampCredentialMissing:
        return teskLocalizedStringWithKey("plan.row.timestamp-credential-missing",
                                          "This time-stamp authority needs a user name and password. Enter them in "
                                          "Tesk's settings, beside the authority.");
    case I::timestampCredentialUnreadable:
        return teskLocalizedStringWithKey(
            "plan.row.timestamp-credential-unreadable",
            "Tesk could not read this time-stamp authority's password from your keyring. Unlock your keyring, or "
            "allow Tesk to use it, and look again.");
    case I::timestampAuthorityNotSupported:
        return teskLocalizedStringWithKey("plan.row.timestamp-authority-not-supported",
                                          "This time-stamp authority asks for a client certificate, which this version "
                                          "of Tesk cannot present. Choose another authority.");
    case I::pageOutsideDocument:
        return teskLocalizedString("This page is not in the document.");
    case I::appearanceConflicts:
        return teskLocalizedString("Move this signature: where it is now, it covers something else.");
    case I::appearanceCannotBeDrawn:
        return teskLocalizedString("This signature's text cannot be drawn in the rectangle you chose.");
    case I::capacityPlaceholderRemains:
        // The placeholder marks come from the preset's constants, so the message shows the same
        // marks that the preset defines.
        return teskLocalizedStringWithKey(
            "plan.row.capacity-placeholder-remains",
            TeskLocalizable("This capacity still has a placeholder in it. Replace the text between %@ and %@, or clear "
                            "the field to claim no capacity.",
                            {std::string(ClaimedCapacityPreset::placeholderOpening),
                             std::string(ClaimedCapacityPreset::placeholderClosing)}));
    case I::capacityConflictNotAcknowledged:
        return teskLocalizedString("Confirm that you understand this signature's claimed capacity warning.");
    case I::timestampServicesUnavailable:
        return teskLocalizedStringWithKey("plan.row.timestamp-services-unavailable",
                                          "B-T and B-LT cannot be made now: Tesk's built-in cryptographic policy is not "
                                          "valid at this computer's date. Check the computer's clock, or choose B-B.");
    case I::certificateNamesNoRevocationSource:
        return teskLocalizedStringWithKey("plan.row.certificate-names-no-revocation-source",
                                          "This certificate names no OCSP responder or CRL distribution point, so a "
                                          "long-term signature cannot be made with it. Choose PAdES B-T, or another "
                                          "certificate.");
    }
    return {};
}

// The row count must be tested as well, because all_of is true for an empty map and a plan without
// rows would pass as ready. Ready rows have an entry too, with an empty issue list.
bool SignaturePlanReadiness::isReady() const {
    return rowCount >= 1 && std::all_of(issues.begin(), issues.end(), [](const auto& entry) { return entry.second.empty(); });
}

// Counts rows, not issues: a row with three issues adds one to the incomplete count.
std::string SignaturePlanReadiness::summary() const {
    return summary(rowCount, static_cast<std::int64_t>(std::count_if(issues.begin(), issues.end(),
                                                                     [](const auto& entry) { return !entry.second.empty(); })));
}

// Works from bare counts, so the text can be made without a readiness value. With 3 rows and 1
// incomplete it reads "Tesk will use your card 3 times, and asks you to confirm each one. 1
// signature is not ready yet." With no rows, the incomplete count is ignored.
std::string SignaturePlanReadiness::summary(std::int64_t rows, std::int64_t incomplete) {
    if (rows < 1) {
        return teskLocalizedString("This plan has no signatures in it.");
    }
    const auto count = static_cast<long long>(rows);
    std::string text = teskLocalizedPluralStringWithKey(
        "plan.readiness.card-operations", count,
        TeskLocalizable("Tesk will use your card %lld time, and asks you to confirm it.", {count}),
        TeskLocalizable("Tesk will use your card %lld times, and asks you to confirm each one.", {count}));
    if (incomplete == 0) {
        return text;
    }
    const auto notReady = static_cast<long long>(incomplete);
    text += ' ';
    text += teskLocalizedPluralStringWithKey("plan.readiness.incomplete", notReady,
                                             TeskLocalizable("%lld signature is not ready yet.", {notReady}),
                                             TeskLocalizable("%lld signatures are not ready yet.", {notReady}));
    return text;
}

// Each row is one signing act, so the count is that of the order numbers. For rows 1 and 3 the
// text names "Signatures 1 and 3" and 2 separate acts.
std::string RepeatedIdentityWarning::summary() const {
    return teskLocalizedStringWithKey(
        "repeated-identity.summary",
        TeskLocalizable("%@ use the same certificate \u2014 one person performing %lld separate signing acts.",
                        {signatureNumbers(orderNumbers), static_cast<long long>(orderNumbers.size())}));
}

std::string CapacityConflictWarning::summary() const {
    std::vector<std::string> texts;
    for (const auto& claim : claims) texts.push_back(claim.displayText());
    return teskLocalizedStringWithKey(
        "capacity-conflict.summary",
        TeskLocalizable("%@ use one certificate under different claimed capacities: %@. If those are on different "
                        "sides of this document, one person is signing both sides. Confirm each signature separately.",
                        {signatureNumbers(orderNumbers), joinedList(texts)}));
}

// The second number is how many signatures share the certificate, not how many claims they make:
// three rows with two different claims give "one of 3".
std::string CapacityConflictWarning::acknowledgementText(std::int64_t orderNumber) const {
    return teskLocalizedStringWithKey(
        "capacity-conflict.acknowledgement",
        TeskLocalizable("I understand that signature %lld is one of %lld made with one certificate under different "
                        "claimed capacities.",
                        {static_cast<long long>(orderNumber), static_cast<long long>(orderNumbers.size())}));
}

// A row has at most one certificate and so falls into at most one conflict, which is why the lists
// can simply be joined. The order is that of the conflicts, then of the rows within each.
std::vector<SigningJobIdentifier> SignaturePlanWarnings::unacknowledgedRowIdentifiers() const {
    std::vector<SigningJobIdentifier> out;
    for (const auto& conflict : capacityConflicts) {
        out.insert(out.end(), conflict.unacknowledgedRowIdentifiers.begin(), conflict.unacknowledgedRowIdentifiers.end());
    }
    return out;
}

// A new draft starts with one blank row, in line with removeRow, which refuses to take the last
// one away.
SignaturePlanDraft::SignaturePlanDraft(TeskRandomNumberGenerator& generator) {
    rows.emplace_back(SigningJobIdentifier(generator));
}

// Takes the rows as given, without drawing identifiers or checking the count. An empty list is
// accepted here and refused later by makeJobs.
SignaturePlanDraft::SignaturePlanDraft(std::vector<SignaturePlanDraftRow> initialRows,
                                       std::optional<SignaturePlanDocument> initialDocument)
    : rows(std::move(initialRows)), document(std::move(initialDocument)) {}

// Refuses an unknown identifier, so callers can use the result without a check. The index is valid
// only until rows are next inserted, erased or reordered.
std::size_t SignaturePlanDraft::indexOf(const SigningJobIdentifier& id) const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == id) return i;
    }
    refuse(Reason::rowNotInPlan);
}

void SignaturePlanDraft::refuseIfFrozen() const {
    if (isFrozen) refuse(Reason::planFrozen);
}

// Without an index the row goes to the end. An index out of range is clamped, not refused: with 3
// rows, 10 becomes 3 and -1 becomes 0. The limit is tested before an identifier is drawn, so a
// refused call leaves the generator untouched.
SigningJobIdentifier SignaturePlanDraft::addRow(std::optional<std::int64_t> index, TeskRandomNumberGenerator& generator) {
    refuseIfFrozen();
    if (rows.size() >= maximumRowCount) refuse(Reason::tooManyRows);
    SignaturePlanDraftRow row{SigningJobIdentifier(generator)};
    // Copied now because the row is moved from below.
    auto id = row.id;
    const auto count = static_cast<std::int64_t>(rows.size());
    const auto at = index ? std::clamp<std::int64_t>(*index, 0, count) : count;
    rows.insert(rows.begin() + at, std::move(row));
    return id;
}

SigningJobIdentifier SignaturePlanDraft::duplicateRow(const SigningJobIdentifier& id, TeskRandomNumberGenerator& generator) {
    refuseIfFrozen();
    if (rows.size() >= maximumRowCount) refuse(Reason::tooManyRows);
    const auto source = indexOf(id);
    // A full copy, taken before the insertion can reallocate the rows. The choices made for the
    // source are kept, while what belongs to that one signature is replaced or cleared:
    // identifier, preview refusal, state and acknowledgement. The copy must therefore have any
    // capacity conflict confirmed for itself.
    auto copy = rows[source];
    copy.id = SigningJobIdentifier(generator);
    copy.appearancePreviewRefusal.reset();
    copy.state = SignatureJobState::pending;
    copy.acknowledgedCapacityConflict.reset();
    auto copyId = copy.id;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(source + 1), std::move(copy));
    return copyId;
}

void SignaturePlanDraft::removeRow(const SigningJobIdentifier& id) {
    refuseIfFrozen();
    // Looked up before the size test, so an unknown identifier is reported as such even when only
    // one row is left.
    const auto index = indexOf(id);
    if (rows.size() == 1) refuse(Reason::emptyPlan);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
}

// The destination is the index the row has afterwards, counted without the row itself. Moving A in
// A, B, C to 1 gives B, A, C, and to 2 gives B, C, A. Values outside the range are clamped to the
// nearest end.
void SignaturePlanDraft::moveRow(const SigningJobIdentifier& id, std::int64_t destination) {
    refuseIfFrozen();
    const auto index = indexOf(id);
    auto row = std::move(rows[index]);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    const auto at = std::clamp<std::int64_t>(destination, 0, static_cast<std::int64_t>(rows.size()));
    rows.insert(rows.begin() + at, std::move(row));
}

// The first row stays where it is without an error, but a frozen plan or an unknown identifier is
// still refused.
void SignaturePlanDraft::moveRowUp(const SigningJobIdentifier& id) {
    refuseIfFrozen();
    const auto index = indexOf(id);
    if (index > 0) std::swap(rows[index], rows[index - 1]);
}

void SignaturePlanDraft::moveRowDown(const SigningJobIdentifier& id) {
    refuseIfFrozen();
    const auto index = indexOf(id);
    // The last row has nothing below it and stays in place.
    if (index + 1 < rows.size()) std::swap(rows[index], rows[index + 1]);
}

// Runs the caller's change on the row in place. The callback must not add or remove rows of this
// draft, since that could leave its reference dangling.
void SignaturePlanDraft::updateRow(const SigningJobIdentifier& id, const std::function<void(SignaturePlanDraftRow&)>& change) {
    refuseIfFrozen();
    auto& row = rows[indexOf(id)];
    change(row);
    // Cleared after whatever change was made, even one that has nothing to do with capacity or
    // appearance, because both were recorded for the row as it was before. Other rows keep their
    // acknowledgements, which stop counting by themselves if the group's claims are now different.
    row.acknowledgedCapacityConflict.reset();
    row.appearancePreviewRefusal.reset();
}

// Stores what the preview found, or clears it when given no refusal. It neither tests for a frozen
// plan nor refuses an unknown identifier, so a result for a row removed in the meantime is
// dropped.
void SignaturePlanDraft::recordAppearancePreviewRefusal(std::optional<std::string> refusal, const SigningJobIdentifier& id) {
    for (auto& row : rows) {
        if (row.id == id) {
            row.appearancePreviewRefusal = std::move(refusal);
            return;
        }
    }
}

// Stores the certificate and claims as they stand now, for this row only. Say rows 1 and 2 share a
// certificate, one claiming "Director" and one signing personally: confirming row 1 leaves row 2
// open, and changing row 2 to "Witness" makes row 1's confirmation lapse.
void SignaturePlanDraft::acknowledgeCapacityConflict(const SigningJobIdentifier& id) {
    refuseIfFrozen();
    const auto index = indexOf(id);
    auto acknowledgement = currentCapacityConflictAcknowledgement(rows[index]);
    if (!acknowledgement) refuse(Reason::noConflictToAcknowledge);
    rows[index].acknowledgedCapacityConflict = std::move(acknowledgement);
}

void SignaturePlanDraft::withdrawCapacityConflictAcknowledgement(const SigningJobIdentifier& id) {
    refuseIfFrozen();
    rows[indexOf(id)].acknowledgedCapacityConflict.reset();
}

// Succeeds only while every row is still pending; otherwise the plan stays as it was and the
// caller gets false.
bool SignaturePlanDraft::unfreeze() noexcept {
    if (!std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.isPending(); })) return false;
    isFrozen = false;
    return true;
}

// Works on a frozen plan, as states have to be recorded during signing. Rows missing from the map
// keep their state, and identifiers that match no row are ignored.
void SignaturePlanDraft::applyJobStates(const std::unordered_map<SigningJobIdentifier, SignatureJobState>& states) {
    for (auto& row : rows) {
        if (const auto found = states.find(row.id); found != states.end()) row.state = found->second;
    }
}

std::vector<SignatureJob> SignaturePlanDraft::makeJobs() const {
    // Tested first to give the more exact reason, as readiness is also false for a plan without
    // rows.
    if (rows.empty()) refuse(Reason::emptyPlan);
    if (!readiness().isReady()) refuse(Reason::rowIncomplete);
    std::vector<SignatureJob> jobs;
    jobs.reserve(rows.size());
    // Jobs keep the order of the rows.
    for (const auto& row : rows) jobs.push_back(row.job());
    return jobs;
}

// Collects all issues instead of stopping at the first, in the order of the checks below. An empty
// result means the row is ready. The row is judged against the whole draft, as placement and
// capacity conflicts depend on the other rows.
std::vector<SignaturePlanRowIssue> SignaturePlanDraft::rowIssues(const SignaturePlanDraftRow& row) const {
    using I = SignaturePlanRowIssue;
    std::vector<I> issues;
    if (!row.certificateFingerprint) issues.push_back(I::noCertificate);
    // Profile and authority must agree both ways: B-B must not name an authority, and the higher
    // levels must.
    if (row.profile == PadesSignatureProfile::baselineB && row.timestampAuthority) {
        issues.push_back(I::timestampAuthorityWithoutTimestamp);
    }
    if (row.profile != PadesSignatureProfile::baselineB && !row.timestampAuthority) {
        issues.push_back(I::noTimestampAuthority);
    }
    if (row.profile != PadesSignatureProfile::baselineB && timestampServicesUnavailable) {
        issues.push_back(I::timestampServicesUnavailable);
    }
    // Matters for B-LT alone, the level that carries validation data. Without a certificate there
    // is nothing to look up, and noCertificate already reports that.
    if (row.profile == PadesSignatureProfile::baselineLT && row.certificateFingerprint &&
        std::ranges::find(certificatesWithoutRevocationSource, *row.certificateFingerprint) !=
            certificatesWithoutRevocationSource.end()) {
        issues.push_back(I::certificateNamesNoRevocationSource);
    }
    // Asked whatever the profile, so a B-B row that names an authority with an obstacle gets both
    // issues.
    if (row.timestampAuthority) {
        if (const auto found = timestampAuthorityObstacles.find(row.timestampAuthority->presetIdentifier);
            found != timestampAuthorityObstacles.end()) {
            switch (found->second) {
            case TimestampAuthorityObstacle::credentialMissing:
                issues.push_back(I::timestampCredentialMissing);
                break;
            case TimestampAuthorityObstacle::credentialUnreadable:
                issues.push_back(I::timestampCredentialUnreadable);
                break;
            case TimestampAuthorityObstacle::notSupported:
                issues.push_back(I::timestampAuthorityNotSupported);
                break;
            }
        }
    }
    // Until a document with pages is known, no page can be called missing, so the page counts as
    // listed. A negative index is refused even then.
    const bool pageListed = !document || document->pages.empty() ||
                            std::any_of(document->pages.begin(), document->pages.end(),
                                        [&](const SignaturePlanPage& page) { return page.index == row.pageIndex; });
    if (row.pageIndex < 0 || !pageListed) issues.push_back(I::pageOutsideDocument);
    if (row.placement && !appearanceIssue(row).empty()) issues.push_back(I::appearanceConflicts);
    if (row.appearancePreviewRefusal) issues.push_back(I::appearanceCannotBeDrawn);
    if (row.claimedCapacity && ClaimedCapacityPreset::containsPlaceholder(row.claimedCapacity->normalizedValue())) {
        issues.push_back(I::capacityPlaceholderRemains);
    }
    // Also false for a row whose earlier confirmation no longer matches the current claims.
    if (!isCapacityConflictAcknowledged(row)) issues.push_back(I::capacityConflictNotAcknowledged);
    return issues;
}

// Returns no conflicts when the row has no placement or the draft has no document to check
// against.
std::vector<SignaturePlacementConflict> SignaturePlanDraft::appearanceIssue(const SignaturePlanDraftRow& row) const {
    if (!row.placement || !document) return {};
    std::vector<std::pair<std::int64_t, SignaturePlacement>> others;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id != row.id && rows[i].placement) {
            // Order numbers start at 1, as shown to the user, so the row at index 0 is passed as
            // signature 1. Placements from all pages are handed over, each with its own page
            // index.
            others.emplace_back(static_cast<std::int64_t>(i + 1), *rows[i].placement);
        }
    }
    // Looks for the placement's page, whose visible box is the one to check against. If it is not
    // listed there is no box, and the placement is reported as outside the page.
    const auto page = std::find_if(document->pages.begin(), document->pages.end(),
                                   [&](const SignaturePlanPage& candidate) { return candidate.index == row.placement->pageIndex; });
    if (page == document->pages.end()) {
        return {SignaturePlacementConflict{SignaturePlacementConflict::OutsidePage{}}};
    }
    return SignaturePlacementChecker::conflicts(*row.placement, page->transform.visibleBox, document->placedAnnotations,
                                                others);
}

// A row without a conflict counts as acknowledged, so rowIssues has nothing to report for it.
bool SignaturePlanDraft::isCapacityConflictAcknowledged(const SignaturePlanDraftRow& row) const {
    const auto current = currentCapacityConflictAcknowledgement(row);
    return !current || covers(row.acknowledgedCapacityConflict, current->fingerprint, current->claims);
}

SignaturePlanReadiness SignaturePlanDraft::readiness() const {
    SignaturePlanReadiness readiness;
    readiness.rowCount = static_cast<std::int64_t>(rows.size());
    std::unordered_set<Sha256Fingerprint> fingerprints;
    for (const auto& row : rows) {
        readiness.issues.try_emplace(row.id, rowIssues(row)); // the first row with an id wins
        // Rows without a certificate are left out, and a shared one counts once: certificates A, A
        // and none give 1.
        if (row.certificateFingerprint) fingerprints.insert(*row.certificateFingerprint);
    }
    readiness.distinctCertificateCount = static_cast<std::int64_t>(fingerprints.size());
    readiness.isFrozen = isFrozen;
    return readiness;
}

// Groups stand in the order in which their certificates first appear, and rows without a
// certificate are skipped. Certificates A, B, A give group A with order numbers 1 and 3, and group
// B with 2.
std::vector<SignaturePlanDraft::CertificateGroup> SignaturePlanDraft::certificateGroups() const {
    std::vector<CertificateGroup> groups;
    std::unordered_map<Sha256Fingerprint, std::size_t> positions;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (!row.certificateFingerprint) continue;
        // For a new certificate the stored position is the current size, which is the index the
        // group gets when it is added on the next line. The map holds indexes because growth of
        // the vector would invalidate references.
        const auto [found, inserted] = positions.try_emplace(*row.certificateFingerprint, groups.size());
        if (inserted) groups.push_back(CertificateGroup{*row.certificateFingerprint, {}, {}});
        auto& group = groups[found->second];
        group.rows.push_back(row);
        group.orderNumbers.push_back(static_cast<std::int64_t>(i + 1));
    }
    return groups;
}

// A certificate used by two or more rows gives a repeated-identity warning, and if those rows also
// make different claims, a capacity conflict as well. Every conflict therefore comes with a
// repeated identity for the same certificate.
SignaturePlanWarnings SignaturePlanDraft::warnings() const {
    SignaturePlanWarnings warnings;
    for (const auto& group : certificateGroups()) {
        if (group.rows.size() < 2) continue;
        std::optional<std::string> summary;
        std::vector<SigningJobIdentifier> identifiers;
        for (const auto& row : group.rows) {
            // The first row that has a summary supplies it for the group; if none has one, it
            // stays empty.
            if (!summary && row.certificateSummary) summary = row.certificateSummary;
            identifiers.push_back(row.id);
        }
        warnings.repeatedIdentities.push_back({group.fingerprint, summary, identifiers, group.orderNumbers});
        auto claims = distinctClaims(group.rows);
        if (claims.size() < 2) continue;
        // Sorted after the count test and before covers, which compares with acknowledgements
        // stored in sorted order.
        std::sort(claims.begin(), claims.end());
        std::vector<SigningJobIdentifier> unacknowledged;
        for (const auto& row : group.rows) {
            if (!covers(row.acknowledgedCapacityConflict, group.fingerprint, claims)) unacknowledged.push_back(row.id);
        }
        warnings.capacityConflicts.push_back(
            {group.fingerprint, summary, identifiers, group.orderNumbers, std::move(claims), std::move(unacknowledged)});
    }
    return warnings;
}

// Builds the acknowledgement that would fit the plan as it is now, or nothing if the row is in no
// conflict. The same result is stored on confirming and compared when checking, so the two cannot
// drift apart.
std::optional<CapacityConflictAcknowledgement>
SignaturePlanDraft::currentCapacityConflictAcknowledgement(const SignaturePlanDraftRow& row) const {
    if (!row.certificateFingerprint) return std::nullopt;
    std::vector<SignaturePlanDraftRow> sharing;
    for (const auto& candidate : rows) {
        // The row's own certificate is known to be present here, so rows without one do not match.
        if (candidate.certificateFingerprint == row.certificateFingerprint) sharing.push_back(candidate);
    }
    auto claims = distinctClaims(sharing);
    if (claims.size() < 2) return std::nullopt;
    // Sorting makes the claims independent of row order, so moving rows does not undo a
    // confirmation.
    std::sort(claims.begin(), claims.end());
    return CapacityConflictAcknowledgement{*row.certificateFingerprint, std::move(claims)};
}

} // namespace tesk
