/*
 * Exercises a draft signature plan from its first row to the jobs made from it: row edits and
 * their refusals, the issues that keep a row from being ready, the summaries shown to the user,
 * and the warnings about one certificate used repeatedly. Most cases start from readyRow, which
 * has no issue of its own, and change one thing, so the expected issue can be traced to that
 * change. The refusal helper also checks that a refused edit leaves the draft untouched. Expected
 * texts are compared literally, so the fixture sets the language first.
 */
#include "signing/plan/SignaturePlanDraft.hpp"

#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using I = SignaturePlanRowIssue;
using R = SignaturePlanDraftErrorReason;

// Counts 1, 2, 3 and so on instead of drawing at random, so a run is repeatable while no draw
// repeats. Rows made from one generator therefore get different identifiers.
class CountingGenerator final : public TeskRandomNumberGenerator {
public:
    std::uint64_t nextUInt64() override { return ++next_; }

private:
    std::uint64_t next_ = 0;
};

// The digest of a single byte: equal numbers stand for the same certificate, different numbers for
// different ones.
Sha256Fingerprint certificate(std::uint8_t which) { return Sha256Fingerprint::digest(std::vector<std::uint8_t>{which}); }

// Pages 0 to 4, each 600 by 800 and unrotated, with one annotation on page 1 that reaches from 0
// to 50 in both directions. The placement cases below rely on these numbers.
SignaturePlanDocument fivePages() {
    SignaturePlanDocument document;
    for (std::int64_t i = 0; i < 5; ++i) {
        document.pages.push_back({i, PdfPageTransform{PdfRectangle{0, 0, 600, 800}, PdfPageRotation::none}});
    }
    document.placedAnnotations.push_back({"Link", 1, PdfRectangle{0, 0, 50, 50}});
    return document;
}

// Runs an edit and returns the reason it was refused for, or nothing when it went through. Only a
// refused edit is compared with the copy taken beforehand; an error of another type passes through
// and fails the test.
template <typename Edit>
std::optional<R> refusal(SignaturePlanDraft& draft, Edit edit) {
    const auto before = draft;
    try {
        edit();
        return std::nullopt;
    } catch (const SignaturePlanDraftError& error) {
        EXPECT_EQ(draft, before) << "a refused edit changed the draft";
        return error.reason;
    }
}

// A row that is ready on its own: a certificate, B-B, page 0.
SignaturePlanDraftRow readyRow(CountingGenerator& generator, std::uint8_t which = 1) {
    // The identifier is new at each call, so two rows with the same certificate number are still
    // separate rows.
    SignaturePlanDraftRow row{SigningJobIdentifier(generator)};
    row.certificateFingerprint = certificate(which);
    return row;
}

// Exact English texts are expected, so English is set before each test. Emptying the list
// afterwards keeps that choice, and the Czech set in ReadinessAndSummary, from carrying over to
// later tests.
class SignaturePlanDraftTest : public testing::Test {
protected:
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }
    CountingGenerator generator;
};

TEST_F(SignaturePlanDraftTest, NewDraftAndRowCountLimits) {
    SignaturePlanDraft draft(generator);
    ASSERT_EQ(draft.rows.size(), 1u);
    const auto& row = draft.rows[0];
    EXPECT_EQ(row.contentsCapacityBytes, 65536);
    EXPECT_EQ(row.profile, PadesSignatureProfile::baselineB);
    EXPECT_TRUE(row.isPending());
    EXPECT_EQ(row.id.text().size(), 40u);
    // The second draft continues with the same generator, so its first row gets later draws and
    // another identifier.
    EXPECT_NE(SignaturePlanDraft(generator).rows[0].id, row.id);
    EXPECT_EQ(draft.rowIssues(row), std::vector<I>{I::noCertificate});

    while (draft.rows.size() < 31) draft.addRow(std::nullopt, generator);
    draft.addRow(std::nullopt, generator); // the 32nd is accepted
    const SigningJobIdentifier unknown(generator);
    EXPECT_EQ(refusal(draft, [&] { draft.addRow(0, generator); }), R::tooManyRows);
    // The draft is full and the identifier is unknown; the row limit is the reason given, so it is
    // checked ahead of the lookup.
    EXPECT_EQ(refusal(draft, [&] { draft.duplicateRow(unknown, generator); }), R::tooManyRows);
    draft.freeze();
    // There are still 32 rows, yet the reason is now planFrozen: freezing takes precedence over
    // the row limit.
    EXPECT_EQ(refusal(draft, [&] { draft.addRow(0, generator); }), R::planFrozen);
    EXPECT_EQ(SignaturePlanDraftError(R::tooManyRows).userMessage(), "A plan can hold at most 32 signatures.");
    EXPECT_EQ(SignaturePlanDraftError(R::tooManyRows).diagnosticCode().description(), "signing.too-many-rows");
}

TEST_F(SignaturePlanDraftTest, RowEditsAndRefusals) {
    SignaturePlanDraft draft(generator);
    const auto first = draft.rows[0].id;
    const auto second = draft.addRow(std::nullopt, generator);
    // Positions outside the list are clamped: -3 puts the row in front and 99 at the end, while no
    // position appends.
    const auto zeroth = draft.addRow(-3, generator);
    const auto last = draft.addRow(99, generator);
    const auto ids = [&] {
        std::vector<SigningJobIdentifier> out;
        for (const auto& row : draft.rows) out.push_back(row.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector{zeroth, first, second, last}));

    draft.moveRow(last, 1);
    EXPECT_EQ(ids(), (std::vector{zeroth, last, first, second}));
    draft.moveRow(zeroth, 50);
    EXPECT_EQ(ids(), (std::vector{last, first, second, zeroth}));
    // -1 brings the row back to the front. The next two calls ask the top row to go up and the
    // bottom row to go down; both leave the order alone and throw nothing.
    draft.moveRow(zeroth, -1);
    draft.moveRowUp(zeroth);
    draft.moveRowDown(second);
    EXPECT_EQ(ids(), (std::vector{zeroth, last, first, second}));

    draft.updateRow(first, [&](SignaturePlanDraftRow& row) {
        row.certificateFingerprint = certificate(1);
        row.claimedCapacity = SigningClaimedCapacity("Jednatel");
        row.profile = PadesSignatureProfile::baselineT;
        row.timestampAuthority = TimestampAuthorityHint{"freetsa"};
        row.reason = "Schvaluji";
        row.state = SignatureJobState::verified;
        row.placement = SignaturePlacement{0, PdfRectangle{100, 100, 300, 160}};
    });
    // Set so that the copy has something to lose: a duplicate must not take over the preview
    // refusal of its source.
    draft.rows[2].appearancePreviewRefusal = "too small";
    const auto copy = draft.duplicateRow(first, generator);
    ASSERT_EQ(ids()[3], copy);
    // The copy sits directly below its source, at index 3 after 2. It keeps the whole content of
    // the row, but has its own identifier, goes back from verified to pending and carries no
    // preview refusal.
    auto expected = draft.rows[2];
    expected.id = copy;
    expected.state = SignatureJobState::pending;
    expected.appearancePreviewRefusal.reset();
    EXPECT_EQ(draft.rows[3], expected);

    const SigningJobIdentifier unknown(generator);
    EXPECT_EQ(refusal(draft, [&] { draft.removeRow(unknown); }), R::rowNotInPlan);
    EXPECT_EQ(refusal(draft, [&] { draft.moveRowUp(unknown); }), R::rowNotInPlan);
    EXPECT_EQ(refusal(draft, [&] { draft.updateRow(unknown, [](auto&) {}); }), R::rowNotInPlan);
    SignaturePlanDraft single(generator);
    // The last remaining row cannot be removed. In the empty draft below, the same call reports
    // rowNotInPlan instead, because there the identifier is not found.
    EXPECT_EQ(refusal(single, [&] { single.removeRow(single.rows[0].id); }), R::emptyPlan);
    SignaturePlanDraft empty({}, std::nullopt);
    EXPECT_EQ(refusal(empty, [&] { empty.removeRow(unknown); }), R::rowNotInPlan);
    EXPECT_EQ(refusal(empty, [&] { (void)empty.makeJobs(); }), R::emptyPlan);

    const auto beforeRecord = draft;
    // Unlike the edits above, recording a preview refusal for an unknown row is ignored and throws
    // nothing.
    draft.recordAppearancePreviewRefusal("nothing", unknown);
    EXPECT_EQ(draft, beforeRecord);

    // unfreeze only while every row is pending; a frozen draft still takes states and refusals.
    draft.freeze();
    draft.recordAppearancePreviewRefusal("small", first);
    EXPECT_EQ(draft.rows[2].appearancePreviewRefusal, "small");
    // The first row was set to verified above, which alone blocks unfreezing; the draft stays
    // frozen until applyJobStates returns that row to pending.
    EXPECT_FALSE(draft.unfreeze());
    EXPECT_TRUE(draft.isFrozen);
    draft.applyJobStates({{first, SignatureJobState::pending}});
    EXPECT_TRUE(draft.unfreeze());
    // This draft was never frozen, and unfreeze still answers true.
    EXPECT_TRUE(single.unfreeze());
}

TEST_F(SignaturePlanDraftTest, JobsFromRows) {
    SignaturePlanDraft draft({readyRow(generator), readyRow(generator)}, fivePages());
    draft.rows[1].placement = SignaturePlacement{0, PdfRectangle{100, 100, 300, 160}};
    // An empty reason has to arrive in the job as no reason at all, not as an empty text.
    draft.rows[1].reason = "";
    draft.rows[1].contentsCapacityBytes = 30000;
    const auto jobs = draft.makeJobs();
    ASSERT_EQ(jobs.size(), 2u);
    // The first row has no placement, so its job carries no appearance; only the placed second row
    // gets one.
    EXPECT_FALSE(jobs[0].appearance);
    ASSERT_TRUE(jobs[1].appearance);
    EXPECT_EQ(jobs[1].appearance->signerName, "");
    EXPECT_EQ(jobs[1].appearance->signingStatement, "Digitally signed");
    EXPECT_EQ(jobs[1].appearance->reason, std::nullopt);
    EXPECT_EQ(jobs[1].jobIdentifier, draft.rows[1].id);
    EXPECT_EQ(jobs[1].certificateHint, certificate(1));
    EXPECT_EQ(jobs[1].contentsCapacityBytes, 30000);
    // Making jobs only reads the draft; freezing it is a separate step for the caller.
    EXPECT_FALSE(draft.isFrozen);

    draft.rows[0].certificateFingerprint.reset();
    // One row without a certificate is enough to refuse the jobs of the whole plan, including
    // those of the complete second row.
    EXPECT_EQ(refusal(draft, [&] { (void)draft.makeJobs(); }), R::rowIncomplete);
}

TEST_F(SignaturePlanDraftTest, RowIssueTable) {
    // Builds a new one-row draft for each case, so no edit leaks into the next. The edit writes to
    // the row directly rather than through updateRow, and the obstacles are keyed by authority
    // name.
    const auto issuesOf = [&](const std::function<void(SignaturePlanDraftRow&)>& edit,
                              std::map<std::string, TimestampAuthorityObstacle> obstacles = {}) {
        SignaturePlanDraft draft({readyRow(generator)}, fivePages());
        draft.timestampAuthorityObstacles = std::move(obstacles);
        edit(draft.rows[0]);
        return draft.rowIssues(draft.rows[0]);
    };
    const TimestampAuthorityHint tsa{"freetsa"};
    const auto notSupported = std::map<std::string, TimestampAuthorityObstacle>{{"freetsa", TimestampAuthorityObstacle::notSupported}};
    EXPECT_EQ(issuesOf([](auto&) {}), std::vector<I>{});
    // The profile and the authority must agree: baselineT without an authority is an issue, and so
    // is an authority on the default baselineB.
    EXPECT_EQ(issuesOf([](auto& row) { row.profile = PadesSignatureProfile::baselineT; }), std::vector{I::noTimestampAuthority});
    EXPECT_EQ(issuesOf([&](auto& row) { row.timestampAuthority = tsa; }), std::vector{I::timestampAuthorityWithoutTimestamp});
    EXPECT_EQ(issuesOf([&](auto& row) { row.timestampAuthority = tsa; }, notSupported),
              (std::vector{I::timestampAuthorityWithoutTimestamp, I::timestampAuthorityNotSupported}));
    // The obstacle is recorded under another name than the one this row uses, so it does not count
    // against the row.
    EXPECT_EQ(issuesOf([&](auto& row) {
                  row.profile = PadesSignatureProfile::baselineLT;
                  row.timestampAuthority = TimestampAuthorityHint{"other"};
              }, notSupported),
              std::vector<I>{});
    EXPECT_EQ(issuesOf([&](auto& row) {
                  row.profile = PadesSignatureProfile::baselineT;
                  row.timestampAuthority = tsa;
              }, {{"freetsa", TimestampAuthorityObstacle::credentialUnreadable}}),
              std::vector{I::timestampCredentialUnreadable});
    // The document has pages 0 to 4, so both 7 and -1 fall outside it.
    EXPECT_EQ(issuesOf([](auto& row) { row.pageIndex = 7; }), std::vector{I::pageOutsideDocument});
    EXPECT_EQ(issuesOf([](auto& row) { row.pageIndex = -1; }), std::vector{I::pageOutsideDocument});
    // The placement's own page decides the appearance check.
    EXPECT_EQ(issuesOf([](auto& row) { row.placement = SignaturePlacement{9, PdfRectangle{10, 10, 100, 60}}; }),
              std::vector{I::appearanceConflicts});
    // The box starts at 40, inside the annotation's 0 to 50; the next case starts at 50 and only
    // touches it.
    EXPECT_EQ(issuesOf([](auto& row) { row.placement = SignaturePlacement{1, PdfRectangle{40, 40, 100, 60}}; }),
              std::vector{I::appearanceConflicts});
    EXPECT_EQ(issuesOf([](auto& row) { row.placement = SignaturePlacement{1, PdfRectangle{50, 40, 100, 60}}; }),
              std::vector<I>{}); // touching the annotation's edge is no overlap
    EXPECT_EQ(issuesOf([](auto& row) { row.appearancePreviewRefusal = "no"; }), std::vector{I::appearanceCannotBeDrawn});
    // The second text has a closing bracket alone, which is already enough to count as a remaining
    // placeholder.
    for (const char* text : {"Director of \u27E8organization\u27E9", "Director \u27E9"}) {
        EXPECT_EQ(issuesOf([&](auto& row) { row.claimedCapacity = SigningClaimedCapacity(text); }),
                  std::vector{I::capacityPlaceholderRemains});
    }
    // Several issues are reported together and in a fixed order: certificate, then page, then
    // drawing.
    EXPECT_EQ(issuesOf([](auto& row) {
                  row.certificateFingerprint.reset();
                  row.pageIndex = -1;
                  row.appearancePreviewRefusal = "no";
              }),
              (std::vector{I::noCertificate, I::pageOutsideDocument, I::appearanceCannotBeDrawn}));

    // Without a document any page index from 0 passes.
    SignaturePlanDraft bare({readyRow(generator)}, std::nullopt);
    bare.rows[0].pageIndex = 7;
    EXPECT_EQ(bare.rowIssues(bare.rows[0]), std::vector<I>{});

    // Two overlapping planned signatures both get the conflict.
    SignaturePlanDraft two({readyRow(generator), readyRow(generator, 2)}, fivePages());
    two.rows[0].placement = SignaturePlacement{2, PdfRectangle{100, 100, 300, 160}};
    two.rows[1].placement = SignaturePlacement{2, PdfRectangle{200, 150, 400, 200}};
    EXPECT_EQ(two.rowIssues(two.rows[0]), std::vector{I::appearanceConflicts});
    // The conflict names the other signature by its order number, counted from 1, so the 1 here
    // means rows[0].
    EXPECT_EQ(two.appearanceIssue(two.rows[1]),
              std::vector{SignaturePlacementConflict{SignaturePlacementConflict::PlannedSignature{1}}});
    two.updateRow(two.rows[0].id, [](auto&) {});
    two.recordAppearancePreviewRefusal("small", two.rows[1].id);
    EXPECT_EQ(two.rowIssues(two.rows[1]), (std::vector{I::appearanceConflicts, I::appearanceCannotBeDrawn}));
    // This edit clears two issues at once: without a placement nothing overlaps, and updateRow
    // also drops the preview refusal recorded above, which would be reported even for a row
    // without a placement.
    two.updateRow(two.rows[1].id, [](auto& row) { row.placement.reset(); });
    EXPECT_EQ(two.rowIssues(two.rows[1]), std::vector<I>{});

    EXPECT_EQ(fromRawValue<SignaturePlanRowIssue>("appearance-conflicts"), I::appearanceConflicts);
    // Raw values are matched case-sensitively, so a capital first letter finds nothing.
    EXPECT_EQ(fromRawValue<SignaturePlanRowIssue>("Appearance-conflicts"), std::nullopt);
    EXPECT_EQ(signaturePlanRowIssueMessage(I::capacityPlaceholderRemains),
              "This capacity still has a placeholder in it. Replace the text between \u27E8 and \u27E9, or clear the "
              "field to claim no capacity.");
}

TEST_F(SignaturePlanDraftTest, ReadinessAndSummary) {
    SignaturePlanDraft empty({}, std::nullopt);
    // A plan without rows has no row issue to report, but it must not count as ready.
    EXPECT_FALSE(empty.readiness().isReady());
    EXPECT_EQ(empty.readiness().summary(), "This plan has no signatures in it.");

    SignaturePlanDraft draft({readyRow(generator), readyRow(generator), readyRow(generator, 2)}, fivePages());
    auto readiness = draft.readiness();
    EXPECT_TRUE(readiness.isReady());
    // Three rows share two certificates. The summary speaks of 3 uses because it counts
    // signatures, not certificates.
    EXPECT_EQ(readiness.distinctCertificateCount, 2);
    EXPECT_EQ(readiness.summary(), "Tesk will use your card 3 times, and asks you to confirm each one.");
    draft.rows[0].certificateFingerprint.reset();
    draft.rows[2].pageIndex = 9;
    readiness = draft.readiness();
    EXPECT_FALSE(readiness.isReady());
    EXPECT_EQ(readiness.issues.at(draft.rows[2].id), std::vector{I::pageOutsideDocument});
    // Rows that are not ready still count as card uses: 3 in total, 2 of them unfinished.
    EXPECT_EQ(readiness.summary(),
              "Tesk will use your card 3 times, and asks you to confirm each one. 2 signatures are not ready yet.");

    SignaturePlanDraft one({readyRow(generator)}, std::nullopt);
    EXPECT_EQ(one.readiness().summary(), "Tesk will use your card 1 time, and asks you to confirm it.");
    one.rows[0].pageIndex = -1;
    EXPECT_EQ(one.readiness().summary(),
              "Tesk will use your card 1 time, and asks you to confirm it. 1 signature is not ready yet.");

    // Czech has three forms: one, few (2 to 4), other.
    teskSetPreferredLanguages({"cs"});
    const auto czech = [&](std::size_t rows) {
        std::vector<SignaturePlanDraftRow> list;
        for (std::size_t i = 0; i < rows; ++i) list.push_back(readyRow(generator));
        return SignaturePlanDraft(list, std::nullopt).readiness().summary();
    };
    // 1, 3 and 5 rows pick one number from each form.
    const auto one1 = czech(1), few = czech(3), other = czech(5);
    EXPECT_NE(one1.find("1 "), std::string::npos);
    EXPECT_NE(few.find("3 "), std::string::npos);
    EXPECT_NE(other.find("5 "), std::string::npos);
    // Skips the digit and the space after it, so the comparison covers the wording alone; with the
    // number included, the texts would differ even if the forms were the same.
    EXPECT_NE(one1.substr(one1.find("1 ") + 2), few.substr(few.find("3 ") + 2));
    EXPECT_NE(few.substr(few.find("3 ") + 2), other.substr(other.find("5 ") + 2));
    // Guards against a fallback to English, which would satisfy the searches for the numbers as
    // well.
    EXPECT_EQ(one1.find("Tesk will"), std::string::npos);
    // Czech asks for each confirmation in its own word order, not word for word from English.
    EXPECT_EQ(few, "Tesk provede s vaší kartou 3 operace a o potvrzení každé vás požádá.");
}

TEST_F(SignaturePlanDraftTest, WarningsAndAcknowledgements) {
    const auto a = certificate(1);
    SignaturePlanDraft draft({readyRow(generator), readyRow(generator), readyRow(generator)}, std::nullopt);
    draft.rows[1].certificateFingerprint.reset();
    draft.rows[1].certificateSummary = "Other";
    draft.rows[2].certificateSummary = "Jan Novák";
    auto warnings = draft.warnings();
    // Rows 1 and 3 share a certificate, and the second row, having none, joins no group. Both
    // claim no capacity, so the repetition is reported without a capacity conflict.
    ASSERT_EQ(warnings.repeatedIdentities.size(), 1u);
    EXPECT_TRUE(warnings.capacityConflicts.empty());
    EXPECT_EQ(warnings.repeatedIdentities[0].orderNumbers, (std::vector<std::int64_t>{1, 3}));
    // The first row has no summary of its own, so the text comes from the third.
    EXPECT_EQ(warnings.repeatedIdentities[0].certificateSummary, "Jan Novák");
    EXPECT_EQ(warnings.repeatedIdentities[0].summary(),
              "Signatures 1 and 3 use the same certificate \u2014 one person performing 2 separate signing acts.");
    // Neither a row whose certificate is used consistently nor a row without a certificate has a
    // conflict to acknowledge.
    EXPECT_EQ(refusal(draft, [&] { draft.acknowledgeCapacityConflict(draft.rows[0].id); }), R::noConflictToAcknowledge);
    EXPECT_EQ(refusal(draft, [&] { draft.acknowledgeCapacityConflict(draft.rows[1].id); }), R::noConflictToAcknowledge);

    // Rows claiming B, personally, C, B with one certificate.
    SignaturePlanDraft plan({readyRow(generator), readyRow(generator), readyRow(generator), readyRow(generator),
                             readyRow(generator, 2)},
                            std::nullopt);
    plan.rows[0].claimedCapacity = SigningClaimedCapacity("B");
    plan.rows[2].claimedCapacity = SigningClaimedCapacity("C");
    plan.rows[3].claimedCapacity = SigningClaimedCapacity("B");
    plan.rows[4].claimedCapacity = SigningClaimedCapacity("Z"); // alone: never a warning
    warnings = plan.warnings();
    ASSERT_EQ(warnings.capacityConflicts.size(), 1u);
    const auto& conflict = warnings.capacityConflicts[0];
    // Each claim is listed once although B is claimed twice, and signing without a capacity counts
    // as a claim and comes first.
    EXPECT_EQ(conflict.claims, (std::vector{SigningCapacityClaim::personally(), SigningCapacityClaim::claim("B"),
                                            SigningCapacityClaim::claim("C")}));
    // All four rows must be acknowledged, including the one that claims nothing; the fifth uses
    // another certificate and stays out.
    EXPECT_EQ(conflict.unacknowledgedRowIdentifiers.size(), 4u);
    EXPECT_EQ(conflict.summary(),
              "Signatures 1, 2, 3 and 4 use one certificate under different claimed capacities: no capacity (signing "
              "personally), \u201CB\u201D and \u201CC\u201D. If those are on different sides of this document, one "
              "person is signing both sides. Confirm each signature separately.");
    EXPECT_EQ(conflict.acknowledgementText(2), "I understand that signature 2 is one of 4 made with one certificate "
                                               "under different claimed capacities.");
    EXPECT_EQ(plan.rowIssues(plan.rows[0]), std::vector{I::capacityConflictNotAcknowledged});
    EXPECT_FALSE(plan.readiness().isReady());

    // Acknowledgement is given row by row. The conflict is settled, and the plan ready, only once
    // all four rows have it.
    for (std::size_t i = 0; i < 4; ++i) plan.acknowledgeCapacityConflict(plan.rows[i].id);
    EXPECT_TRUE(plan.warnings().capacityConflicts[0].isAcknowledged());
    EXPECT_TRUE(plan.readiness().isReady());
    EXPECT_EQ(plan.rows[0].acknowledgedCapacityConflict->fingerprint, a);

    // Row order does not matter; a changed claim on another row lapses every acknowledgement.
    plan.moveRow(plan.rows[2].id, 0);
    EXPECT_TRUE(plan.warnings().unacknowledgedRowIdentifiers().empty());
    // The move put the row claiming C on top, so index 1 now holds the row that was first. Its
    // identifier is kept because it names the row wherever it stands.
    const auto firstId = plan.rows[1].id;
    plan.updateRow(plan.rows[0].id, [](auto& row) { row.claimedCapacity = SigningClaimedCapacity("D"); });
    EXPECT_FALSE(plan.isCapacityConflictAcknowledged(plan.rows[1]));
    EXPECT_EQ(plan.warnings().unacknowledgedRowIdentifiers().size(), 4u);
    // The same claims back again: the stored acknowledgement covers again, except the edited row.
    plan.rows[0].claimedCapacity = SigningClaimedCapacity("C");
    EXPECT_TRUE(plan.isCapacityConflictAcknowledged(plan.rows[1]));
    EXPECT_EQ(plan.warnings().unacknowledgedRowIdentifiers(), std::vector{plan.rows[0].id});
    plan.withdrawCapacityConflictAcknowledgement(firstId);
    EXPECT_FALSE(plan.isCapacityConflictAcknowledged(plan.rows[1]));

    EXPECT_EQ(SigningCapacityClaim::claim("x").displayText(), "\u201Cx\u201D");
    SignaturePlanWarnings signatureNumbers;
    // Built by hand to show that the summary prints the stored order numbers as they are, joined
    // by commas and a final "and".
    signatureNumbers.repeatedIdentities.push_back({a, std::nullopt, {}, {2, 5, 7}});
    EXPECT_EQ(signatureNumbers.repeatedIdentities[0].summary().substr(0, 22), "Signatures 2, 5 and 7 ");
}

} // namespace
} // namespace tesk
