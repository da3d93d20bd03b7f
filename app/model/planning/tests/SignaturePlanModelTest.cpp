/*
 * Drives the signature plan model through its edits and reads back the draft, the refusal sentence
 * and the row notices it publishes. The fixture builds a model over scripted card identities, a
 * hand-made document review and settings kept in a temporary directory. The stored picture and the
 * default visibility must be in the settings before a model is made to shape its first row, while
 * the preferred authority, the credential states and the service availability are read again when
 * asked. Making jobs freezes a plan and unfreezing makes it editable again, so tests of the frozen
 * state follow that order.
 */
#include "app/model/planning/PlanEditorScreen.hpp"
#include "app/model/planning/SignaturePlanModel.hpp"
#include "app/model/settings/StoredSignatureImage.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace tesk::app {
namespace {

namespace fs = std::filesystem;
using Case = TimestampCredentialsModel::State::Case;

// Gives 1, 2, 3 and so on, which makes row identifiers repeatable. Two generators that both start
// fresh yield the same identifiers, so a foreign identifier needs one that has been run ahead.
class CountingGenerator final : public TeskRandomNumberGenerator {
public:
    std::uint64_t nextUInt64() override { return ++next_; }

private:
    std::uint64_t next_ = 0;
};

// Plays the part of the cards: a test sets what is selected and whether time-stamp services are
// available, and both are read at the moment the model asks. The starts are counted to show when
// the model begins to listen.
struct ScriptedIdentities final : SignaturePlanIdentities {
    std::optional<SigningIdentityOption> selected;
    int starts = 0;
    bool servicesAvailable = true;
    std::optional<SigningIdentityOption> selectedOption() const override { return selected; }
    void startObserving() override { ++starts; }
    bool timestampServicesAvailable() const override { return servicesAvailable; }
};

// Hashing the single byte gives a well-formed fingerprint of 64 digits that differs for each
// number, as the model parses it into a digest when the certificate is taken. The token flag does
// not enter the hash, so the same number with either flag is the same certificate.
SigningIdentityOption option(std::uint8_t which, bool tokenBacked = true) {
    SigningIdentityOption result;
    std::string hex;
    const auto digest = Sha256Fingerprint::digest(std::vector<std::uint8_t>{which});
    for (const auto byte : digest.rawBytes()) {
        static const char* digits = "0123456789ABCDEF";
        // The high half of the byte comes first: 0x4B gives digits[4] and then digits[11], "4B".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    result.fingerprint = hex;
    result.subjectSummary = "Signer " + std::to_string(which);
    result.isTokenBacked = tokenBacked;
    return result;
}

// Width and height are those of the page before turning. A page of 792 by 612 with a quarter turn
// is therefore shown as 612 by 792.
DocumentPage page(std::int64_t index, double width, double height, PdfPageRotation rotation = PdfPageRotation::none) {
    return {index, PdfPageTransform{PdfRectangle{0, 0, width, height}, rotation}};
}

// No file is opened: the path does not need to exist, and the length and digest only fill the
// snapshot. The pages are the part the tests vary.
std::shared_ptr<const DocumentReview> review(std::vector<DocumentPage> pages) {
    return std::make_shared<const DocumentReview>(DocumentSnapshot{"/nonexistent.pdf", ByteLength(1),
                                                                   Sha256Fingerprint::digest(std::vector<std::uint8_t>{1}),
                                                                   "a.pdf", {}, {}},
                                                  PdfPreflight{}, std::vector<ExistingSignatureSummary>{},
                                                  DocumentPermissionSummary::unread(), std::move(pages),
                                                  std::vector<PlacedAnnotation>{});
}

// The model finds the row by the job identifier, so the rest of the job can stay blank and at B-B.
SignaturePlanEntry entry(const SigningJobIdentifier& id, SignatureJobState state) {
    return {SignatureJob{id, std::nullopt, std::nullopt, PadesSignatureProfile::baselineB, std::nullopt, 0, std::nullopt, 0},
            state};
}

// Eight by eight pixels with three bytes each, 192 bytes of one value. The shade is what tells two
// pictures apart when they are compared.
SigningSignatureImage picture(std::uint8_t shade) {
    return SigningSignatureImage(SanitizedSignatureImage::initValidated(8, 8, std::vector<std::uint8_t>(8 * 8 * 3, shade), std::nullopt));
}

// Models keep plain pointers to the settings and the credentials held here. They are locals of the
// test bodies, so they are gone before TearDown and before these members are destroyed.
class SignaturePlanModelTest : public testing::Test {
protected:
    void SetUp() override {
        teskSetPreferredLanguages({"en"});
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/tesk-plan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The preferences live under the test's own directory, so nothing a test stores reaches
        // the next test or the user's real settings.
        defaults_ = std::make_shared<PlatformUserDefaults>(root_ / "config", TeskSettings::applicationDomain);
        settings_ = std::make_unique<TeskSettings>(defaults_, TeskLanguageStore(defaults_, TeskSettings::applicationDomain),
                                                   std::vector<std::string>{"en"});
        // Three authorities without any credential state yet. Tests put the states in by hand, and
        // an authority without a state counts as free of obstacles.
        credentials_ = std::make_unique<TimestampCredentialsModel>(
            std::vector<TimestampAuthorityOption>{{"tsa-a", "A", {}, false, {}}, {"tsa-b", "B", {}, false, {}},
                                                  {"tsa-c", "C", {}, false, {}}},
            nullptr);
    }
    void TearDown() override {
        // Removes the stored preferences and pictures with the directory, then gives up the
        // language chosen in SetUp.
        fs::remove_all(root_);
        teskSetPreferredLanguages({});
    }

    // By default the review has a letter page and a page of 200 by 60 points. Switching the font
    // or the stores off shows how the model behaves when those parts are absent.
    std::unique_ptr<SignaturePlanModel> model(std::vector<DocumentPage> pages = {page(0, 612, 792), page(1, 200, 60)},
                                              bool withFont = true, bool withStores = true) {
        SignaturePlanModel::Parts parts;
        parts.identities = identities_;
        parts.review = review(std::move(pages));
        if (withFont) {
            // Opened on first use and then shared by the models of this test program, since
            // opening the font for each model would only repeat the work.
            static const auto font = SignaturePlanModel::openAppearanceFont();
            EXPECT_NE(font, nullptr) << "the shipped font opens from the build tree";
            parts.appearanceFont = font;
        }
        if (withStores) {
            parts.settings = settings_.get();
            parts.credentials = credentials_.get();
        }
        // The picture is read once, here, from the digest in the settings and the file in the
        // pictures directory. Changing the settings later does not change the picture of a model
        // already made.
        if (withStores) {
            // As the window does when planning begins.
            parts.signatureImage = StoredSignatureImage::readCurrent(*settings_, root_ / "pictures");
        }
        // A new generator for each model, so identifiers start again from the same values.
        parts.generator = std::make_shared<CountingGenerator>();
        return std::make_unique<SignaturePlanModel>(std::move(parts));
    }
    // Returns a copy, because an edit can replace the draft and a reference into its rows would
    // not outlive that.
    SigningJobIdentifier firstId(const SignaturePlanModel& m) const { return m.draft->rows.front().id; }
    // The order matters: taking an identity does nothing unless a chooser is open for a row and
    // something is selected. The selection stays in the scripted identities afterwards.
    void choose(SignaturePlanModel& m, const SigningJobIdentifier& id, std::uint8_t which, bool tokenBacked = true) {
        m.beginChoosingIdentity(id);
        identities_->selected = option(which, tokenBacked);
        m.useChosenIdentity();
    }
    // Writes the picture file first and then names it in the settings by its digest. Call this
    // before model(), which reads both.
    void storePicture(std::uint8_t shade) {
        const auto stored = StoredSignatureImage::store(picture(shade), root_ / "pictures");
        settings_->setValue(stored.fingerprintHexadecimal, TeskSettings::Key::signatureImageDigest);
    }

    fs::path root_;
    std::shared_ptr<PlatformUserDefaults> defaults_;
    std::unique_ptr<TeskSettings> settings_;
    std::unique_ptr<TimestampCredentialsModel> credentials_;
    std::shared_ptr<ScriptedIdentities> identities_ = std::make_shared<ScriptedIdentities>();
};

TEST_F(SignaturePlanModelTest, ARefusedChangeLeavesTheDraftAndSaysWhyTheNextSuccessClearsIt) {
    const auto m = model();
    const auto only = firstId(*m);
    int refusalTold = 0;
    int draftTold = 0;
    auto watchRefusal = m->refusal.observe([&] { ++refusalTold; });
    auto watchDraft = m->draft.observe([&] { ++draftTold; });

    struct Step {
        const char* name;
        std::function<void()> edit;
        std::optional<std::string> refusal; // absent: accepted
    };
    // The model's own generator also counts from 1, so an identifier drawn from a fresh generator
    // would equal the row's. Running this one 100 values ahead makes the identifier unknown to the
    // plan.
    CountingGenerator elsewhere;
    for (int i = 0; i < 100; ++i) elsewhere.nextUInt64();
    const SigningJobIdentifier unknown(elsewhere);
    // The last step is accepted although it moves nothing: the first row is already at the top.
    // That acceptance is what clears the refusal left by the step before it.
    const Step steps[] = {
        {"remove the only row", [&] { m->removeRow(only); }, "A plan needs at least one signature."},
        {"edit a row not in the plan", [&] { m->setProfile(unknown, PadesSignatureProfile::baselineT); },
         "That signature is no longer in this plan."},
        {"acknowledge without a conflict", [&] { m->setCapacityConflictAcknowledged(true, only); },
         "There is no claimed-capacity warning on that signature."},
        {"move the first row up", [&] { m->moveRowUp(only); }, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Taken before the edit, so the comparison covers the whole draft and not just the field
        // the step aimed at.
        const auto before = *m->draft;
        step.edit();
        EXPECT_EQ(*m->refusal, step.refusal);
        EXPECT_EQ(*m->draft, before);
    }
    EXPECT_EQ(refusalTold, 4) << "three refusals, then cleared once";
    EXPECT_EQ(draftTold, 0) << "nothing changed the draft";

    m->moveRowDown(only); // accepted, refusal already nil: nobody is told
    EXPECT_EQ(refusalTold, 4);

    // 31 additions to the first row make 32, the most a plan holds, so the next addRow is the
    // first to be refused.
    for (int i = 1; i < 32; ++i) {
        m->addRow();
    }
    // Each added row becomes the selected one, so this is the last row added. The refused addition
    // must leave it selected.
    const auto selected = *m->selectedRowId;
    m->addRow();
    EXPECT_EQ(m->draft->rows.size(), 32u);
    EXPECT_EQ(*m->refusal, "A plan can hold at most 32 signatures.");
    EXPECT_EQ(*m->selectedRowId, selected);

    // Same value: nobody told.
    int selectionTold = 0;
    auto watchSelection = m->selectedRowId.observe([&] { ++selectionTold; });
    m->selectedRowId.set(selected);
    m->choosingIdentityFor.set(std::nullopt);
    EXPECT_EQ(selectionTold, 0);

    // Row positions: out of range or equal do nothing; a real move is made.
    const auto rowsBefore = m->draft->rows;
    m->moveRow(2, 2);
    // With 32 rows the last position is 31, so 32 lies just past the end, and -1 in the next call
    // lies before the start.
    m->moveRow(0, 32);
    m->moveRow(-1, 3);
    EXPECT_EQ(m->draft->rows, rowsBefore);
    // Taking the first row out and putting it at position 31 makes it the last row.
    m->moveRow(0, 31);
    EXPECT_EQ(m->draft->rows.back().id, rowsBefore.front().id);

    // A removed selection falls back to the first row.
    m->selectedRowId.set(m->draft->rows[5].id);
    m->removeRow(m->draft->rows[5].id);
    EXPECT_EQ(m->selectedRow()->id, m->draft->rows.front().id);
}

TEST_F(SignaturePlanModelTest, TheDefaultBoxSitsAtTheLowerLeftOfItsPage) {
    // Positions are measured from the top left of the page as shown, with a margin of 12. On 612
    // by 792 the box is 220 by 70 and starts at 792 - 70 - 12 = 710. On 200 by 60 it shrinks to
    // 200 - 24 = 176 by 60 - 24 = 36. On 30 by 30 only 6 would remain, so a least side of 24
    // applies. Without pages the result is that of a 220 by 70 page.
    const struct {
        const char* name;
        std::vector<DocumentPage> pages;
        std::int64_t pageIndex;
        PlacementRectangle box;
    } cases[] = {
        {"letter", {page(0, 612, 792)}, 0, {12, 710, 220, 70}},
        {"small", {page(0, 612, 792), page(1, 200, 60)}, 1, {12, 12, 176, 36}},
        {"tiny", {page(0, 30, 30)}, 0, {12, 12, 24, 24}},
        {"no pages", {}, 0, {12, 12, 196, 46}},
        {"index not in the review: the first page", {page(0, 200, 60), page(1, 612, 792)}, 7, {12, 12, 176, 36}},
        {"turned a quarter", {page(0, 792, 612, PdfPageRotation::clockwise90)}, 0, {12, 710, 220, 70}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(model(testCase.pages)->defaultSignatureRect(testCase.pageIndex), testCase.box);
    }
}

// Two kinds of refusal are kept apart here: a box that cannot be placed is a refusal of the plan
// and leaves the old box, while a box whose content cannot be drawn is noted on the row as a
// preview refusal.
TEST_F(SignaturePlanModelTest, PlacementVisibilityAndPreview) {
    const auto m = model();
    const auto id = firstId(*m);

    m->adjustPlacement(id, 5, 5); // invisible: nothing, no refusal
    EXPECT_FALSE(m->draft->rows[0].placement);
    EXPECT_EQ(*m->refusal, std::nullopt);

    m->setRowVisible(true, id);
    const auto placed = m->draft->rows[0].placement;
    ASSERT_TRUE(placed);
    // The placement is compared through the review's conversion, which gives the rectangle on the
    // page as shown and so in the coordinates the box was placed in.
    EXPECT_EQ(m->review().displayRectangle(*placed), (PlacementRectangle{12, 710, 220, 70}));
    EXPECT_EQ(m->draft->rows[0].appearancePreviewRefusal, std::nullopt) << "the default box can be drawn";

    m->placeSignature(0, id, {100, 100, 5, 5});
    EXPECT_EQ(*m->refusal, "That signature rectangle is too small to draw anything in.");
    EXPECT_EQ(m->draft->rows[0].placement, placed) << "a refused box keeps the previous one";

    // The size is kept and the box is pushed back inside the 612 by 792 page: 612 - 200 = 412
    // across and 792 - 150 = 642 down.
    m->placeSignature(0, id, {500, 700, 200, 150});
    EXPECT_EQ(*m->refusal, std::nullopt);
    EXPECT_EQ(m->review().displayRectangle(*m->draft->rows[0].placement), (PlacementRectangle{412, 642, 200, 150}))
        << "fitted inside the page";

    // The shift is relative to the fitted position, not to the one asked for: 412 - 100 = 312 and
    // 642 - 10 = 632.
    m->adjustPlacement(id, -100, -10);
    EXPECT_EQ(m->review().displayRectangle(*m->draft->rows[0].placement), (PlacementRectangle{312, 632, 200, 150}));

    m->placeSignature(0, id, {12, 12, 40, 14});
    EXPECT_NE(m->draft->rows[0].appearancePreviewRefusal, std::nullopt) << "the text does not fit such a box";
    // The row is visible already, yet the call still has an effect: it replaces the box that was
    // too small with the default one.
    m->setRowVisible(true, id);
    EXPECT_EQ(m->review().displayRectangle(*m->draft->rows[0].placement), (PlacementRectangle{12, 710, 220, 70}))
        << "visible again: back to the default box";
    EXPECT_EQ(m->draft->rows[0].appearancePreviewRefusal, std::nullopt);

    // Hiding takes the box, the picture and the preview refusal together, so a hidden row cannot
    // keep complaining about a drawing it no longer has.
    m->setRowVisible(false, id);
    EXPECT_FALSE(m->draft->rows[0].placement);
    EXPECT_FALSE(m->draft->rows[0].signatureImage);
    EXPECT_EQ(m->draft->rows[0].appearancePreviewRefusal, std::nullopt);

    // Without the font every visible row says so; an invisible one says nothing.
    const auto fontless = model({page(0, 612, 792)}, false);
    fontless->addRow();
    fontless->setRowVisible(true, fontless->draft->rows[0].id);
    EXPECT_EQ(fontless->draft->rows[0].appearancePreviewRefusal,
              "The signature font is not available, so a visible signature cannot be drawn.");
    EXPECT_EQ(fontless->draft->rows[1].appearancePreviewRefusal, std::nullopt);
}

TEST_F(SignaturePlanModelTest, TheStoredPictureAndTheDefaultVisiblePreferenceAtPlanStartAndForNewRows) {
    // Both settings come before model(), because the first row gets its box and picture while the
    // model is being made.
    storePicture(70);
    settings_->setValue(true, TeskSettings::Key::defaultSignatureVisible);
    const auto m = model();
    ASSERT_EQ(m->signatureImage(), picture(70)) << "read back at plan start";
    const auto& first = m->draft->rows[0];
    EXPECT_TRUE(first.placement);
    EXPECT_EQ(first.signatureImage, picture(70));
    EXPECT_TRUE(m->draft->document.has_value());

    m->setUsesSignatureImage(false, first.id);
    EXPECT_FALSE(m->draft->rows[0].signatureImage);
    // The row is looked up again after the edit instead of through the earlier reference, which
    // pointed into the draft as it was before.
    m->setUsesSignatureImage(true, m->draft->rows[0].id);
    EXPECT_EQ(m->draft->rows[0].signatureImage, picture(70));

    // A row with a picture of its own keeps it when made visible again.
    m->draft.set([&] {
        // The property is set as a whole value: the lambda copies the draft, changes the copy and
        // returns it. Shade 3 differs from the stored shade 70, so a fallback to the stored
        // picture would be noticed.
        auto d = *m->draft;
        d.rows[0].signatureImage = picture(3);
        return d;
    }());
    m->setRowVisible(true, m->draft->rows[0].id);
    EXPECT_EQ(m->draft->rows[0].signatureImage, picture(3));

    // A new row follows the same preference as the first one: it is on the first page, has a box
    // and the stored picture, and becomes the selected row.
    m->addRow();
    const auto& added = m->draft->rows.back();
    EXPECT_EQ(*m->selectedRowId, added.id);
    EXPECT_EQ(added.pageIndex, 0);
    EXPECT_TRUE(added.placement);
    EXPECT_EQ(added.signatureImage, picture(70));

    // No stored picture: turning it on leaves the row without one.
    settings_->setValue(std::nullopt, TeskSettings::Key::signatureImageDigest);
    // A second model is needed because the first one read its picture when it was made and still
    // holds it.
    const auto plain = model();
    plain->setUsesSignatureImage(true, firstId(*plain));
    EXPECT_FALSE(plain->draft->rows[0].signatureImage);
}

// Without a usable cryptographic policy (past its end, or a wrong clock) no time stamp can be
// had: the plan says so on each B-T or B-LT row before signing starts, and will not make jobs.
TEST_F(SignaturePlanModelTest, TimeStampedLevelsWithoutTheirServicesAreRefusedOnTheRow) {
    const auto m = model();
    const auto id = firstId(*m);
    choose(*m, id, 1);
    m->setProfile(id, PadesSignatureProfile::baselineT);
    m->setTimestampAuthority("tsa-a", id);
    // The readiness is worked out afresh at each call, so a change in the scripted services shows
    // without the model being told.
    const auto issues = [&] { return PlanRenderContext::of(*m).readiness.issues.at(id); };
    EXPECT_TRUE(issues().empty());
    identities_->servicesAvailable = false;
    EXPECT_EQ(issues(), std::vector{SignaturePlanRowIssue::timestampServicesUnavailable});
    EXPECT_EQ(signaturePlanRowIssueMessage(SignaturePlanRowIssue::timestampServicesUnavailable),
              "B-T and B-LT cannot be made now: Tesk's built-in cryptographic policy is not valid at this computer's date. "
              "Check the computer's clock, or choose B-B.");
    // The throw must come before the freeze; otherwise the user could not make the changes below
    // that put the row right.
    EXPECT_THROW(m->makeJobs(), SignaturePlanDraftError);
    EXPECT_FALSE(m->draft->isFrozen);
    m->setTimestampAuthority(std::nullopt, id);
    m->setProfile(id, PadesSignatureProfile::baselineB);
    EXPECT_TRUE(issues().empty()) << "B-B needs no service";
    EXPECT_EQ(m->makeJobs().size(), 1u);
}

// A certificate that names no revocation service cannot make a B-LT signature: the chosen one
// already shows it, so the row says so before signing begins, and B-T with it, or B-LT with
// another certificate, is ready.
TEST_F(SignaturePlanModelTest, ALongTermRowWithACertificateNamingNoRevocationServiceIsNotReady) {
    const auto m = model();
    const auto id = firstId(*m);
    // Computed anew from the model at each call, so the same lambda serves after every change of
    // level or certificate.
    const auto issues = [&] { return PlanRenderContext::of(*m).readiness.issues.at(id); };
    // The choose helper builds its own option, so the steps are written out here with an option
    // whose revocation source is switched off.
    auto withoutSource = option(1);
    withoutSource.namesRevocationSource = false;
    m->beginChoosingIdentity(id);
    identities_->selected = withoutSource;
    m->useChosenIdentity();
    m->setTimestampAuthority("tsa-a", id);
    m->setProfile(id, PadesSignatureProfile::baselineLT);
    EXPECT_EQ(issues(), std::vector{SignaturePlanRowIssue::certificateNamesNoRevocationSource});
    EXPECT_EQ(signaturePlanRowIssueMessage(SignaturePlanRowIssue::certificateNamesNoRevocationSource),
              "This certificate names no OCSP responder or CRL distribution point, so a long-term signature cannot be "
              "made with it. Choose PAdES B-T, or another certificate.");
    EXPECT_THROW(m->makeJobs(), SignaturePlanDraftError);
    // The certificate is unchanged: only the long-term level needs a revocation service, so B-T
    // clears the issue.
    m->setProfile(id, PadesSignatureProfile::baselineT);
    EXPECT_TRUE(issues().empty());
    m->setProfile(id, PadesSignatureProfile::baselineLT);
    choose(*m, id, 2);
    EXPECT_TRUE(issues().empty()) << "another certificate that names one";
    EXPECT_EQ(m->makeJobs().size(), 1u);
}

// Back from signing: a prepared, failed or cancelled job left its state in its row, a verified
// one went with the session, and the plan must become editable again all the same.
TEST_F(SignaturePlanModelTest, BackFromSigningLeavesAnEditablePlan) {
    // Each state gets a model of its own, since the rows are to arrive there straight from a fresh
    // freeze.
    for (const auto state : {SignatureJobState::awaitingConsent, SignatureJobState::failed, SignatureJobState::cancelled,
                             SignatureJobState::verified}) {
        SCOPED_TRACE(rawValue(state));
        const auto m = model();
        const auto id = firstId(*m);
        choose(*m, id, 1);
        const auto jobs = m->makeJobs();
        m->applyJobStates({entry(jobs[0].jobIdentifier, state)});
        // Goes further than unfreeze(), which refuses while a row is not pending: the row is put
        // back to pending first, and only then can the plan be edited.
        EXPECT_TRUE(m->resetAndUnfreeze());
        EXPECT_FALSE(m->draft->isFrozen);
        EXPECT_EQ(m->draft->rows[0].state, SignatureJobState::pending);
        // A frozen plan ignores a reason without any message, so only reading the text back proves
        // that the plan is editable.
        m->setReason("edited again", id);
        EXPECT_EQ(m->draft->rows[0].reason, "edited again");
    }
}

TEST_F(SignaturePlanModelTest, FreezingIntoJobsUnfreezingAndJobStates) {
    const auto m = model();
    const auto id = firstId(*m);
    EXPECT_THROW(m->makeJobs(), SignaturePlanDraftError) << "a row without a certificate";
    EXPECT_FALSE(m->draft->isFrozen);

    choose(*m, id, 1);
    // No row uses this authority. The state is set to show that freezing copies the current
    // obstacles into the draft, which holds none while the plan is being edited.
    credentials_->states.set({{"tsa-a", TimestampCredentialsModel::State::of(Case::missing)}});
    int draftTold = 0;
    auto watch = m->draft.observe([&] { ++draftTold; });
    const auto jobs = m->makeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(m->draft->isFrozen);
    EXPECT_EQ(m->draft->timestampAuthorityObstacles.at("tsa-a"), TimestampAuthorityObstacle::credentialMissing);
    // Freezing and recording the obstacles are two changes to the draft, but an observer must not
    // see one without the other.
    EXPECT_EQ(draftTold, 1) << "told once, after the whole step";

    m->setProfile(id, PadesSignatureProfile::baselineT);
    EXPECT_EQ(*m->refusal, "Signing has started, so this plan can no longer be changed.");
    // Cleared by hand, so that the next check shows the two text edits set no refusal of their own
    // and not merely that an old one is still there.
    m->refusal.set(std::nullopt);
    m->setReason("late", id);
    m->setCapacityText("late", id);
    EXPECT_EQ(*m->refusal, std::nullopt) << "edits of a frozen draft the model guards are ignored silently";
    EXPECT_EQ(m->draft->rows[0].reason, std::nullopt);

    auto other = jobs[0];
    // Two entries for the same job disagree on purpose; the later failed state must not overwrite
    // the signing state.
    m->applyJobStates({{jobs[0], SignatureJobState::signing}, {jobs[0], SignatureJobState::failed}});
    EXPECT_EQ(m->draft->rows[0].state, SignatureJobState::signing) << "the first entry of a job wins";
    EXPECT_FALSE(m->unfreeze()) << "a row has left the pending state";
    EXPECT_TRUE(m->draft->isFrozen);
    // Back to pending by hand, which is the condition unfreeze() was missing a moment ago.
    m->applyJobStates({{jobs[0], SignatureJobState::pending}});
    EXPECT_TRUE(m->unfreeze());
    m->setReason("accepted", id);
    EXPECT_EQ(m->draft->rows[0].reason, "accepted");

    EXPECT_TRUE(TimestampCredentialsModel::obstacles({}).empty());
    // Five states give three obstacles: a stored credential and one that is not needed stand in
    // nobody's way and are left out of the map.
    const auto obstacles = TimestampCredentialsModel::obstacles(
        {{"n", TimestampCredentialsModel::State::of(Case::notNeeded)},
         {"s", TimestampCredentialsModel::State::of(Case::stored)},
         {"m", TimestampCredentialsModel::State::of(Case::missing)},
         {"x", TimestampCredentialsModel::State::of(Case::notSupported)},
         {"u", TimestampCredentialsModel::State::unreadable("locked")}});
    EXPECT_EQ(obstacles, (std::map<std::string, TimestampAuthorityObstacle>{
                             {"m", TimestampAuthorityObstacle::credentialMissing},
                             {"x", TimestampAuthorityObstacle::notSupported},
                             {"u", TimestampAuthorityObstacle::credentialUnreadable}}));
}

TEST_F(SignaturePlanModelTest, TheCapacityFieldKeepsWhatWasTypedAndClaimsOnlyAValidCapacity) {
    const auto m = model();
    const auto id = firstId(*m);
    const std::string tooLong(257, 'a');
    // The length counts Unicode scalars, not bytes: a thumb with a skin tone is 2. Blanks around a
    // role are not counted, so the twelve typed characters of "  Jednatel  " give 8, but a field
    // of nothing except blanks counts them, so three spaces give 3. The 256 limit is tested on
    // both sides.
    const struct {
        const char* name;
        std::string typed;
        std::optional<std::string> claimed;
        std::optional<std::string> refusal;
        std::int64_t length;
    } cases[] = {
        {"a role", "  Jednatel  ", "Jednatel", std::nullopt, 8},
        {"spaces", "   ", std::nullopt, std::nullopt, 3},
        {"tabs and a line feed", "\t\t\n", std::nullopt, std::nullopt, 3},
        {"ideographic and no-break spaces", "\u3000\u00A0", std::nullopt, std::nullopt, 2},
        {"257 scalars", tooLong, std::nullopt, "A claimed capacity can be at most 256 characters.", 257},
        {"256 scalars", std::string(256, 'b'), std::string(256, 'b'), std::nullopt, 256},
        {"right-to-left override", "Director\u202E", std::nullopt,
         "This capacity contains a character Tesk will not sign \u2014 an invisible character, a line break, or one "
         "that can reorder the text on screen. Remove it and type the role in plain text.",
         9},
        {"zero-width space is not blank", "\u200B", std::nullopt,
         "This capacity contains a character Tesk will not sign \u2014 an invisible character, a line break, or one "
         "that can reorder the text on screen. Remove it and type the role in plain text.",
         1},
        {"an emoji with a modifier counts 2", "\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD", std::nullopt, 2},
    };
    // One row goes through the cases in turn, so the claim and the refusal of one case must be
    // gone in the next. After the 256 accepted characters, for example, the right-to-left override
    // has to leave no claim.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m->setCapacityText(testCase.typed, id);
        EXPECT_EQ(m->capacityText(id), testCase.typed) << "the field shows what was typed";
        const auto& claimed = m->draft->rows[0].claimedCapacity;
        EXPECT_EQ(claimed ? std::optional<std::string>(claimed->normalizedValue()) : std::nullopt, testCase.claimed);
        // Capacity refusals are kept per row, beside the plan's own refusal, and a row without an
        // entry has none.
        const auto refusal = m->capacityRefusals->find(id);
        EXPECT_EQ(refusal == m->capacityRefusals->end() ? std::nullopt : std::optional<std::string>(refusal->second),
                  testCase.refusal);
        EXPECT_EQ(m->capacityLength(id), testCase.length);
        EXPECT_EQ(*m->refusal, std::nullopt) << "a refused capacity is not a refusal of the plan";
    }

    // Removing the only row is refused and keeps its buffer; a removed row's entries go.
    m->removeRow(id);
    EXPECT_EQ(m->capacityBuffers->count(id), 1u);
    // With a second row the first may be removed. Its chooser is opened first, so that the removal
    // has typed text and an open chooser to clear up.
    m->addRow();
    m->beginChoosingIdentity(id);
    m->removeRow(id);
    EXPECT_EQ(m->capacityBuffers->count(id), 0u);
    EXPECT_EQ(m->capacityRefusals->count(id), 0u);
    EXPECT_EQ(*m->choosingIdentityFor, std::nullopt) << "the chooser of a removed row closes";

    // A row that has left the pending state ignores typing.
    const auto next = firstId(*m);
    m->applyJobStates({entry(next, SignatureJobState::verified)});
    m->setCapacityText("Owner", next);
    // Not even the typed text is kept, so the field cannot show a capacity the finished signature
    // does not carry.
    EXPECT_EQ(m->capacityBuffers->count(next), 0u);
    EXPECT_FALSE(m->draft->rows[0].claimedCapacity);
}

TEST_F(SignaturePlanModelTest, FingerprintFromHexTakesExactly64HexDigits) {
    const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const auto parsed = SignaturePlanModel::fingerprintFromHex(digits);
    ASSERT_TRUE(parsed);
    // Two digits make a byte, so byte 10 comes from digits 20 and 21, the "aa" after the "99".
    EXPECT_EQ(parsed->rawBytes()[10], 0xaa);
    EXPECT_EQ(SignaturePlanModel::fingerprintFromHex(std::string(64, 'A')), SignaturePlanModel::fingerprintFromHex(std::string(64, 'a')));
    // Apart from the wrong lengths 63, 65 and 0, these have 64 characters. A sign or a space
    // before a digit is accepted by common number parsers, so each character has to be checked to
    // be a digit.
    for (const std::string& bad : {digits.substr(0, 63), digits + "0", "zz" + digits.substr(2), "+f" + digits.substr(2),
                                   "-f" + digits.substr(2), " f" + digits.substr(2), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SignaturePlanModel::fingerprintFromHex(bad), std::nullopt);
    }
}

// Leaving a plan asks only about the person's work: a new plan left as it was made (its one row,
// visible or not as the preference makes it) is nobody's, and any change to that one row, or a
// second row, is theirs.
TEST_F(SignaturePlanModelTest, ANewPlanLeftAsMadeHoldsNoWorkAndAnyChangeToItsOneRowDoes) {
    using Touch = std::function<void(SignaturePlanModel&, const SigningJobIdentifier&)>;
    // Inside this test the name stands for the table row and hides the credential state alias
    // declared at the top.
    struct Case {
        const char* name;
        bool visibleByDefault;
        Touch touch;
        bool work;
    };
    const std::vector<Case> cases{
        {"left as made", false, [](SignaturePlanModel&, const SigningJobIdentifier&) {}, false},
        {"left as made, visible by preference", true, [](SignaturePlanModel&, const SigningJobIdentifier&) {}, false},
        {"made visible and hidden again", false, [](SignaturePlanModel& m, const SigningJobIdentifier& id) {
             // The plan is judged by what it holds now, not by whether it was touched: hiding the
             // row again brings it back to how it was made. Blanks in the capacity field do count,
             // although they claim nothing, because the typed text is kept.
             m.setRowVisible(true, id);
             m.setRowVisible(false, id);
         }, false},
        {"a certificate chosen", false, [this](SignaturePlanModel& m, const SigningJobIdentifier& id) { choose(m, id, 4); }, true},
        {"a reason typed", false, [](SignaturePlanModel& m, const SigningJobIdentifier& id) { m.setReason("Approved", id); }, true},
        {"a capacity typed", false, [](SignaturePlanModel& m, const SigningJobIdentifier& id) { m.setCapacityText("Director", id); }, true},
        {"blanks typed as capacity", false, [](SignaturePlanModel& m, const SigningJobIdentifier& id) { m.setCapacityText("  ", id); }, true},
        {"another level", false, [](SignaturePlanModel& m, const SigningJobIdentifier& id) {
             m.setProfile(id, PadesSignatureProfile::baselineT);
         }, true},
        {"a box placed", false, [](SignaturePlanModel& m, const SigningJobIdentifier& id) { m.setRowVisible(true, id); }, true},
        {"the default box moved", true, [](SignaturePlanModel& m, const SigningJobIdentifier& id) { m.adjustPlacement(id, 10, 0); }, true},
        {"the picture left out", true, [](SignaturePlanModel& m, const SigningJobIdentifier& id) { m.setUsesSignatureImage(false, id); }, true},
        {"a second row", false, [](SignaturePlanModel& m, const SigningJobIdentifier&) { m.addRow(); }, true},
    };
    // Stored once for the whole loop. The case that leaves the picture out needs a picture on its
    // row to begin with.
    storePicture(90);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the model is made, as the first row takes its visibility from it, and set in
        // each round so that the last case's value does not carry over.
        settings_->setValue(c.visibleByDefault, TeskSettings::Key::defaultSignatureVisible);
        const auto m = model();
        // The window makes the first signature visible too, by the same preference.
        if (c.visibleByDefault) {
            m->showFirstSignature();
        }
        ASSERT_EQ(m->draft->rows.size(), 1u);
        // The starting point is checked first, so that work found after the touch can only have
        // come from the touch.
        EXPECT_FALSE(m->hasWorkToLose());
        c.touch(*m, firstId(*m));
        EXPECT_EQ(m->hasWorkToLose(), c.work);
    }
}

TEST_F(SignaturePlanModelTest, ChoosingACertificate) {
    const auto m = model();
    const auto id = firstId(*m);
    m->useChosenIdentity(); // no chooser open
    EXPECT_EQ(identities_->starts, 0) << "the cards are not listened to before a chooser opens";

    m->beginChoosingIdentity(id);
    EXPECT_EQ(*m->choosingIdentityFor, id);
    EXPECT_EQ(identities_->starts, 1);
    // Confirming with nothing selected must not close the chooser, or the row would be left
    // without a certificate and the user without a way to go on.
    m->useChosenIdentity(); // nothing selected: stays open
    EXPECT_EQ(*m->choosingIdentityFor, id);

    // The second argument makes this a key held in software, which is allowed but brings a notice
    // on the row.
    identities_->selected = option(9, false);
    m->useChosenIdentity();
    EXPECT_EQ(*m->choosingIdentityFor, std::nullopt);
    EXPECT_EQ(m->draft->rows[0].certificateFingerprint, SignaturePlanModel::fingerprintFromHex(option(9).fingerprint));
    EXPECT_EQ(m->draft->rows[0].certificateSummary, "Signer 9");
    EXPECT_EQ(m->certificateNotice(id), "The private key is held in software, not on a card.");

    // The copy takes over the certificate, and the notice follows the certificate instead of the
    // row it was chosen for.
    const auto copy = m->duplicateRow(id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(m->certificateNotice(*copy), "The private key is held in software, not on a card.") << "every row with it";
    // A key on a card gives no notice, and choosing it for the copy replaces the notice the copy
    // inherited.
    choose(*m, *copy, 10);
    EXPECT_EQ(m->certificateNotice(*copy), std::nullopt);

    // After signing has touched a row its certificate is settled, so asking for the chooser leaves
    // it closed.
    m->applyJobStates({entry(id, SignatureJobState::failed)});
    m->beginChoosingIdentity(id);
    EXPECT_EQ(*m->choosingIdentityFor, std::nullopt) << "only a pending row";
}

TEST_F(SignaturePlanModelTest, LevelAndTimeStampAuthority) {
    const auto m = model();
    const auto id = firstId(*m);
    // Set after the model was made: unlike the picture, this preference is read from the settings
    // whenever it is needed.
    settings_->setValue(std::string("tsa-b"), TeskSettings::Key::timestampAuthority);
    credentials_->states.set({{"tsa-a", TimestampCredentialsModel::State::of(Case::missing)},
                              {"tsa-b", TimestampCredentialsModel::State::of(Case::stored)}});
    EXPECT_EQ(m->preferredTimestampAuthority(), "tsa-b");
    std::vector<std::string> offered;
    for (const auto& authority : m->availableTimestampAuthorities()) offered.push_back(authority.identifier);
    // The authority lacking its credential is left out. The third one has no recorded state and is
    // offered all the same.
    EXPECT_EQ(offered, (std::vector<std::string>{"tsa-b", "tsa-c"}));

    // Leaving B-B fills in the preferred authority. Once a person has chosen another one, moving
    // between the two time-stamped levels must not put the preference back.
    m->setProfile(id, PadesSignatureProfile::baselineT);
    EXPECT_EQ(m->draft->rows[0].timestampAuthority, TimestampAuthorityHint{"tsa-b"});
    m->setTimestampAuthority("tsa-c", id);
    m->setProfile(id, PadesSignatureProfile::baselineLT);
    EXPECT_EQ(m->draft->rows[0].timestampAuthority, TimestampAuthorityHint{"tsa-c"}) << "kept between B-T and B-LT";
    m->setProfile(id, PadesSignatureProfile::baselineB);
    EXPECT_EQ(m->draft->rows[0].timestampAuthority, std::nullopt);

    m->setProfile(id, PadesSignatureProfile::baselineT);
    // The refused choice leaves the authority that the change to B-T has just filled in from the
    // preference.
    m->setTimestampAuthority("tsa-a", id);
    EXPECT_EQ(*m->refusal, "This time-stamp authority needs a user name and password. Enter them in Tesk's settings, "
                           "beside the authority.");
    EXPECT_EQ(m->draft->rows[0].timestampAuthority, TimestampAuthorityHint{"tsa-b"});
    m->setTimestampAuthority(std::nullopt, id);
    EXPECT_EQ(m->draft->rows[0].timestampAuthority, std::nullopt) << "clearing is always allowed";
    // The effective draft is the stored draft with today's obstacles laid over it. The stored one
    // stays without them until the plan is frozen.
    EXPECT_EQ(m->effectiveDraft().timestampAuthorityObstacles.at("tsa-a"), TimestampAuthorityObstacle::credentialMissing);
    EXPECT_TRUE(m->draft->timestampAuthorityObstacles.empty());

    // An unusable or unknown preference is no preference.
    credentials_->states.set({{"tsa-b", TimestampCredentialsModel::State::unreadable("locked")}});
    // The preference still names an authority that exists, but its credential cannot be read, so
    // it must not be filled in on new time-stamped rows.
    EXPECT_EQ(m->preferredTimestampAuthority(), std::nullopt);
    settings_->setValue(std::string("nobody"), TeskSettings::Key::timestampAuthority);
    EXPECT_EQ(m->preferredTimestampAuthority(), std::nullopt);
    // Without settings and credentials there is no preference and no obstacle, and the model falls
    // back to the preset authorities.
    const auto storeless = model({page(0, 612, 792)}, true, false);
    EXPECT_EQ(storeless->preferredTimestampAuthority(), std::nullopt);
    EXPECT_EQ(storeless->availableTimestampAuthorities(), TimestampAuthorityOption::presetOptions());
    EXPECT_EQ(storeless->timestampAuthorityObstacleMessage("tsa-a"), std::nullopt);

    // The review names an authority as its operator, the name a person knows it by.
    EXPECT_EQ(m->timestampAuthorityName("tsa-b"), "B");
    // An identifier the plan does not know is shown as it is, so the review never has an empty
    // name.
    EXPECT_EQ(m->timestampAuthorityName("nobody"), "nobody");
    EXPECT_EQ(storeless->timestampAuthorityName("netlock-qualified"), "NETLOCK Kft.");
}

TEST_F(SignaturePlanModelTest, AReasonIsStoredAsTypedAndRedrawsThePreview) {
    const auto m = model();
    const auto id = firstId(*m);
    // Unlike a claimed capacity, a reason is not trimmed: the spaces at both ends are part of what
    // is stored.
    m->setReason("  spaced  ", id);
    EXPECT_EQ(m->reasonText(id), "  spaced  ");
    m->setRowVisible(true, id);
    // The row has to be visible by now, because a reason matters to the preview only where it is
    // drawn in a box.
    m->setReason(std::string(4000, 'w'), id);
    EXPECT_NE(m->draft->rows[0].appearancePreviewRefusal, std::nullopt) << "a reason that cannot fit";
    // An empty text means no reason at all, not an empty one. The preview is worked out again in
    // the same step, so the refusal caused by the long text goes too.
    m->setReason("", id);
    EXPECT_EQ(m->draft->rows[0].reason, std::nullopt);
    EXPECT_EQ(m->draft->rows[0].appearancePreviewRefusal, std::nullopt);
    // A single row has no other row to disagree with, so neither kind of conflict is reported.
    EXPECT_EQ(m->capacityConflictWarning(id), std::nullopt);
    EXPECT_TRUE(m->placementConflictMessages(m->draft->rows[0]).empty());
}

} // namespace
} // namespace tesk::app
