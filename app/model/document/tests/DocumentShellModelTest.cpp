/*
 * Drives the window's document model through its phases: an open imports a file into a snapshot,
 * preflights and reviews it, and goes on to planning by itself when the review leaves nothing for
 * the person to decide. The tests put steps in motion with calls on the model and then run the
 * queued work with the settle helpers, so a check made before settling sees what the call did at
 * once and one made after it sees the end state. Results are read from the model's state, its
 * plan, its failure, the plans the fixture records and the snapshot files left in the workspace.
 */
#include "app/model/document/tests/ShellTestSupport.hpp"

#include "pdf/appearance/SignatureImage.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "platform/TeskLocalization.hpp"
#include "support/DocumentImportError.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tesk::app::testing {
namespace {

using Phase = DocumentShellState::Phase;

class DocumentShellModelTest : public ShellTest {};

// With empty services the model is fatal from its construction. Both ways of opening are tried,
// since each must be turned away by itself.
TEST_F(DocumentShellModelTest, WithoutWorkspaceTheWindowIsFatalAndOpensNothing) {
    DocumentShellModel fatal(executor, DocumentShellServices{});
    EXPECT_EQ(fatal.state()->phase(), Phase::fatalError);
    EXPECT_EQ(fatal.state()->fatalReason(), DocumentShellFatalReason::workspaceUnavailable);
    fatal.open(sourceFor(writePdf("a.pdf")));
    fatal.openChosenDocument();
    EXPECT_EQ(fatal.state()->phase(), Phase::fatalError);
    EXPECT_FALSE(fatal.hasOpenUnderWay());
    // An empty queue shows that the opens were dropped at the call, not begun and then failed in a
    // later step.
    EXPECT_EQ(executor.pending(), 0u);
}

TEST_F(DocumentShellModelTest, ACleanDocumentGoesStraightToPlanningWithThePreferences) {
    preferences->visible = true;
    makeModel();
    std::vector<Phase> phases;
    auto watch = model->observeState([&] { phases.push_back(phase()); });
    model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(writePdf("Contract.pdf").string())));
    settleOpen();
    // The whole sequence is compared, so a phase that is skipped or notified twice fails here. A
    // clean document passes through reviewing as well; it just does not stop there.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::importing, Phase::preflighting, Phase::reviewing, Phase::planning}));
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(model->plan().get(), plans[0]);
    EXPECT_EQ(plans[0]->material.document, model->state()->document());
    EXPECT_TRUE(plans[0]->firstSignatureShown);
    EXPECT_EQ(model->state()->document()->review().snapshot.sourceFileName, "Contract.pdf");
    EXPECT_EQ(workFiles().size(), 1u);
}

// The three refusals differ: a remote URL whose path does end in .pdf, a local file with another
// extension, and a local file named just "pdf", which a check of the last three letters without
// the dot would let through.
TEST_F(DocumentShellModelTest, OpenFileUrlTakesOnlyLocalPdfNames) {
    makeModel();
    for (const QUrl& url : {QUrl("https://example.org/a.pdf"), QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/pdf")}) {
        model->openFileURL(url);
        // Nothing is settled between the call and this check, so the refusal has to happen within
        // openFileURL itself.
        EXPECT_FALSE(model->hasOpenUnderWay()) << url.toString().toStdString();
        EXPECT_EQ(phase(), Phase::empty);
    }
}

TEST_F(DocumentShellModelTest, TwoOpensShowTheSecondAndRemoveTheFirstsSnapshot) {
    makeModel();
    const auto first = writePdf("first.pdf", 3);
    const auto second = writePdf("second.pdf", 2);
    int notified = 0;
    auto watch = model->observeState([&] { ++notified; });
    model->open(sourceFor(first));
    model->open(sourceFor(second)); // waits for the first, which finds itself stale
    settleOpen();
    ASSERT_EQ(phase(), Phase::planning);
    EXPECT_EQ(model->state()->document()->review().snapshot.sourceFileName, "second.pdf");
    const auto files = workFiles();
    ASSERT_EQ(files.size(), 1u) << "the superseded open's snapshot is removed";
    EXPECT_EQ(files[0], model->state()->document()->review().snapshot.url);
    // One plan for two opens: the superseded one never got as far as planning.
    EXPECT_EQ(plans.size(), 1u);
}

TEST_F(DocumentShellModelTest, ANewOpenDoesNotWaitForTheSupersededReview) {
    makeModel();
    model->open(sourceFor(writePdf("large.pdf", 50)));
    // Stepping stops while the first open is in the middle of its review; settleOpen would carry
    // it to its end and leave nothing to supersede.
    settleStepwise([this] { return phase() == Phase::preflighting; }); // its review runs now
    model->open(sourceFor(writePdf("small.pdf")));
    // No step has run since the call, so the phase is set by open itself. A superseded import is
    // waited for, but a superseded review is not, because it can take long on a large document.
    EXPECT_EQ(phase(), Phase::importing) << "the new open began at once";
    settleOpen();
    EXPECT_EQ(model->state()->document()->review().snapshot.sourceFileName, "small.pdf");
    EXPECT_EQ(workFiles().size(), 1u) << "the superseded open removed its snapshot when its review ended";
}

TEST_F(DocumentShellModelTest, AnOpenSupersededInEachStepLeavesNothingBehind) {
    // The close arrives after the first open has done 0, 1, 2 ... of its steps.
    for (int steps = 0; steps < 6; ++steps) {
        // Each round has a fresh model. With 0 steps the close comes before the open has run
        // anything; with 5 it comes after up to five steps, so the cut falls at a different place
        // each time.
        SCOPED_TRACE(steps);
        makeModel();
        model->open(sourceFor(writePdf("a.pdf")));
        for (int i = 0; i < steps; ++i) {
            // A step may be posted by work on another thread, so the loop gives it up to 200 ms to
            // appear. If none does, the close is made at that point.
            if (!executor.waitForPending(1, std::chrono::milliseconds(200))) {
                break;
            }
            executor.runOne();
        }
        // Opening nothing is how a document is closed. It goes the same way as any other open, and
        // so supersedes the one under way.
        model->open(std::nullopt);
        settleOpen();
        EXPECT_EQ(phase(), Phase::empty);
        EXPECT_EQ(model->plan().get(), nullptr);
        // The snapshot must be gone wherever the close fell, whether the import had already
        // written it or had yet to do so.
        EXPECT_TRUE(workFiles().empty());
    }
}

TEST_F(DocumentShellModelTest, CloseWhilePlanningDiscardsThePlanAndRemovesTheSnapshot) {
    makeModel();
    model->open(sourceFor(writePdf("a.pdf")));
    settleOpen();
    ASSERT_EQ(phase(), Phase::planning);
    const auto plan = plans.at(0);
    model->open(std::nullopt);
    // Until the snapshot is removed the window is still planning, without a plan.
    EXPECT_EQ(phase(), Phase::planning);
    // Closing has two stages: the plan is dropped within the call, while the phase changes only
    // once the queued removal of the snapshot has run. Code that sees the planning phase must
    // therefore allow for a missing plan.
    EXPECT_EQ(model->plan().get(), nullptr);
    // The discarded plan is also made to stop observing, not only let go of by the model.
    EXPECT_FALSE(plan->observing);
    settleOpen();
    EXPECT_EQ(phase(), Phase::empty);
    EXPECT_TRUE(workFiles().empty());
}

TEST_F(DocumentShellModelTest, ACancelledOpenDialogWhilePlanningChangesNothing) {
    makeModel();
    model->open(sourceFor(writePdf("a.pdf")));
    settleOpen();
    const auto document = model->state()->document();
    const auto plan = plans.at(0);
    documents->answers.push_back(std::nullopt);
    model->openChosenDocument();
    settleOpen();
    // One question asked proves that the dialog was reached; without this the unchanged state
    // below could come from an open that never began.
    EXPECT_EQ(documents->asked, 1);
    EXPECT_EQ(phase(), Phase::planning);
    EXPECT_EQ(model->state()->document(), document);
    EXPECT_EQ(model->plan().get(), plan);
    // A cancelled dialog ends the open with an error inside the coordinator, but it is the
    // person's choice and must not show a failure sheet.
    EXPECT_FALSE(model->failure.get());
    EXPECT_TRUE(plan->observing);
}

TEST_F(DocumentShellModelTest, AFailedOpenShowsItsSheetAndKeepsTheDocument) {
    makeModel();
    model->open(sourceFor(writePdf("a.pdf")));
    settleOpen();
    const auto document = model->state()->document();
    model->open(sourceFor(root / "missing.pdf"));
    settleOpen();
    EXPECT_EQ(phase(), Phase::planning);
    // The same document object is expected, so a failed open must not build the old document anew.
    EXPECT_EQ(model->state()->document(), document);
    ASSERT_TRUE(model->failure.get());
    EXPECT_NE(model->failure.get()->supportCode(), "unknown");
    // The one file is the kept document's snapshot; the failed import adds none and takes none
    // away.
    EXPECT_EQ(workFiles().size(), 1u);

    // A file named on the command line that is not there: the message names it.
    const auto typed = root / "Contarct.pdf";
    // Cleared so that the check below cannot pass on the failure left by the first open.
    model->failure.set(std::nullopt);
    model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(typed.string())));
    settleOpen();
    EXPECT_EQ(model->state()->document(), document);
    ASSERT_TRUE(model->failure.get());
    EXPECT_EQ(model->failure.get()->explanation(), "There is no file \"" + typed.string() + "\". Nothing was opened.");
}

// A file the Open dialog chose that is there and cannot be read: the message names it and says
// why, in the interface's language. A file of mode 000 cannot be read without the right to pass
// file permissions; with it (root), a kernel attribute that can only be written refuses reading.
// A link to itself cannot be read by anyone.
TEST_F(DocumentShellModelTest, AnUnreadableChosenFileIsNamedWithTheReason) {
    makeModel();
    std::filesystem::path locked = writePdf("Locked.pdf");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Whether mode 000 keeps this process out is found by trying to open the file, which also
    // covers rights held without being root.
    if (const int descriptor = ::open(locked.c_str(), O_RDONLY); descriptor >= 0) {
        ::close(descriptor);
        locked = "/sys/bus/cpu/uevent";
        const int again = ::open(locked.c_str(), O_RDONLY);
        // errno means something only after a failed open, so the descriptor is tested first. The
        // reason must be EACCES, because the expected texts speak of a missing permission.
        if (again >= 0 || errno != EACCES) {
            if (again >= 0) {
                ::close(again);
            }
            GTEST_SKIP() << "no file here refuses to be read";
        }
    }
    const auto loop = root / "Loop.pdf";
    // The target is the link's own bare name, resolved in the link's folder, so following it comes
    // back to itself until the system gives up with ELOOP.
    std::filesystem::create_symlink(loop.filename(), loop);
    const struct {
        std::filesystem::path file;
        const char* language;
        std::string explanation;
    } cases[] = {
        {locked, "en", "Tesk could not read the file \"" + locked.string() + "\": you have no permission to read it. Nothing was opened."},
        {locked, "cs", "Tesk nemohl přečíst soubor „" + locked.string() + "“: nemáte oprávnění jej číst. Nic nebylo otevřeno."},
        {loop, "en", "Tesk could not read the file \"" + loop.string() + "\": system error ELOOP. Nothing was opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string() + " " + c.language);
        teskSetPreferredLanguages({c.language});
        model->failure.set(std::nullopt);
        documents->answers.push_back(c.file);
        // The dialog's way in is used because openFileURL takes only PDF names, and the stand-by
        // file under /sys has no such extension.
        model->openChosenDocument();
        settleOpen();
        EXPECT_EQ(phase(), Phase::empty);
        ASSERT_TRUE(model->failure.get());
        EXPECT_EQ(model->failure.get()->explanation(), c.explanation);
        EXPECT_EQ(model->failure.get()->supportCode(), "io.source-unreadable");
    }
    // The language is set for the whole process, so English is put back for the tests that run
    // after this one.
    teskSetPreferredLanguages({"en"});
    // The path is spelled out again since locked may by now name the file under /sys, whose
    // permissions are not the test's to change.
    std::filesystem::permissions(root / "Locked.pdf", std::filesystem::perms::owner_all);
}

// A superseded open leaves the window importing; a failing open after it used to restore that
// screen, which has no way out.
TEST_F(DocumentShellModelTest, AFailedOpenAfterASupersededOneNeverLeavesTheWindowBusy) {
    for (const bool withDocument : {false, true}) {
        SCOPED_TRACE(withDocument ? "a document was planned" : "no document was open");
        makeModel();
        std::shared_ptr<OpenDocument> document;
        if (withDocument) {
            model->open(sourceFor(writePdf("kept.pdf")));
            settleOpen();
            document = model->state()->document();
        }
        model->open(sourceFor(writePdf("slow.pdf", 5)));
        // This open supersedes the slow one while the window is importing. Its failure has to
        // bring back the last settled screen, planning or empty, and not the importing one it
        // found.
        model->open(sourceFor(root / "damaged.pdf")); // no such file: the import fails
        settleOpen();
        EXPECT_FALSE(model->isOpeningDocument());
        EXPECT_EQ(phase(), withDocument ? Phase::planning : Phase::empty);
        // Without a document both sides are null, so this one check covers both rounds.
        EXPECT_EQ(model->state()->document(), document);
        EXPECT_TRUE(model->failure.get());
        EXPECT_EQ(workFiles().size(), withDocument ? 1u : 0u);
        model->failure.set(std::nullopt);
    }
}

TEST_F(DocumentShellModelTest, ABlockedDocumentStaysInReview) {
    makeModel();
    model->open(sourceFor(write("broken.pdf", "this is no PDF at all\n")));
    settleOpen();
    ASSERT_EQ(phase(), Phase::reviewing);
    const auto document = model->state()->document();
    EXPECT_FALSE(document->canPlan());
    // The acknowledgement answers for existing signatures only. Given here, it must not lift a
    // finding that blocks signing, and beginPlanning leaves the window in review.
    document->didAcknowledgeUnvalidatedSignatures.set(true);
    model->beginPlanning();
    EXPECT_EQ(phase(), Phase::reviewing);
    EXPECT_TRUE(plans.empty());
    EXPECT_GT(document->findingCount(ReviewSeverity::blocksSigning), 0);
}

// A document whose review found something to check stays on its review until the person goes
// on to planning; one without a finding goes there by itself.
TEST_F(DocumentShellModelTest, ADocumentWithAFindingToCheckStaysOnItsReview) {
    makeModel();
    // The page's annotation list refers to object 9, so the object added below must keep that
    // number. Its rectangle starts at x = -40, left of the origin, which the review reports as a
    // warning and not as a block.
    const auto outside = tesk::testing::simpleDocument(1, "", "/Annots [9 0 R]")
                             .object(9, "<< /Type /Annot /Subtype /Text /Rect [-40 0 10 10] >>")
                             .build();
    model->open(sourceFor(write("outside.pdf", outside)));
    settleOpen();
    ASSERT_EQ(phase(), Phase::reviewing);
    const auto document = model->state()->document();
    ASSERT_EQ(document->review().preflight.outcome(), PdfPreflightOutcome::warn);
    EXPECT_TRUE(document->canPlan());
    EXPECT_GT(document->findingCount(ReviewSeverity::warning), 0);
    EXPECT_TRUE(plans.empty());
    model->beginPlanning();
    settle([this] { return phase() == Phase::planning; });
    EXPECT_EQ(model->state()->document(), document);
}

TEST_F(DocumentShellModelTest, ExistingSignaturesWaitForTheAcknowledgement) {
    makeModel();
    model->open(sourceFor(write("signed.pdf", tesk::testing::signedDocument().build())));
    settleOpen();
    ASSERT_EQ(phase(), Phase::reviewing);
    const auto document = model->state()->document();
    ASSERT_TRUE(document->review().hasExistingSignatures());
    // Asked for too early, planning is ignored without an error and the window stays where it is.
    model->beginPlanning();
    EXPECT_EQ(phase(), Phase::reviewing);
    int notified = 0;
    auto watch = document->didAcknowledgeUnvalidatedSignatures.observe([&] { ++notified; });
    document->didAcknowledgeUnvalidatedSignatures.set(true);
    document->didAcknowledgeUnvalidatedSignatures.set(true);
    // Setting the value it already has notifies nobody, so two calls count as one change.
    EXPECT_EQ(notified, 1);
    model->beginPlanning();
    EXPECT_EQ(phase(), Phase::planning);
    EXPECT_EQ(model->state()->document(), document);
    model->returnToReview();
    EXPECT_EQ(phase(), Phase::reviewing);
    EXPECT_EQ(model->plan().get(), nullptr);
}

// ---- the default signature picture

std::vector<std::uint8_t> storedPicture() {
    // An 8 by 8 picture at three bytes a pixel, 8 * 8 * 3 = 192 bytes of one value. The serialized
    // form is what the tests write to disk and later compare byte for byte with the picture in the
    // plan.
    return SanitizedSignatureImage::initValidated(8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0x40), std::nullopt).serializedData();
}

TEST_F(DocumentShellModelTest, TheDefaultPictureIsReadOnlyUnderItsDigestName) {
    const std::string digest(64, 'a');
    std::filesystem::create_directories(dataHome / "Tesk" / "SignatureImages");
    const auto picture = storedPicture();
    // Only the first file may be found. The other two are there so that a refusal comes from the
    // name and not from a missing file: "../x" would lead to Tesk/x.zudedoz, and "AAAA" has its
    // file right in the folder.
    for (const auto& path : {dataHome / "Tesk" / "SignatureImages" / (digest + ".zudedoz"), dataHome / "Tesk" / "x.zudedoz",
                             dataHome / "Tesk" / "SignatureImages" / "AAAA.zudedoz"}) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    }
    struct Case {
        std::optional<std::string> digest;
        bool found;
    };
    // 64 times 'b' is a well-formed name without a file, so it finds nothing either; an empty
    // digest and none at all are treated alike.
    for (const Case& c : {Case{digest, true}, Case{std::string(64, 'b'), false}, Case{"../x", false},
                          Case{"AAAA", false}, Case{std::string(64, 'A'), false}, Case{"", false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.digest.value_or("(none)"));
        preferences->digest = c.digest;
        EXPECT_EQ(loadDefaultSignaturePicture(*preferences).has_value(), c.found);
    }
    // The loop left the preference without a digest, so it is set again before the model reads it.
    preferences->digest = digest;
    makeModel();
    model->open(sourceFor(writePdf("a.pdf")));
    settleOpen();
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_TRUE(plans[0]->material.signatureImage);
    EXPECT_EQ(plans[0]->material.signatureImage->serializedData(), picture);
    // A default picture alone does not make the first signature shown; that follows the visibility
    // preference, which this test leaves as it was.
    EXPECT_FALSE(plans[0]->firstSignatureShown);
}

// The largest picture takes a good part of a second to read: the window reads it once, on a
// thread, and planning begins when it has come back.
TEST_F(DocumentShellModelTest, PlanningBeginsOnceThePictureHasBeenReadOffTheMainThread) {
    const std::string digest(64, 'c');
    const auto folder = dataHome / "Tesk" / "SignatureImages";
    std::filesystem::create_directories(folder);
    const auto picture = storedPicture();
    std::ofstream(folder / (digest + ".zudedoz"), std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    preferences->digest = digest;
    makeModel();
    // A signed document is used because it stops in review, which lets the test choose the moment
    // planning begins.
    model->open(sourceFor(write("signed.pdf", tesk::testing::signedDocument().build())));
    settleOpen();
    ASSERT_EQ(phase(), Phase::reviewing);
    model->state()->document()->didAcknowledgeUnvalidatedSignatures.set(true);

    model->beginPlanning();
    EXPECT_EQ(phase(), Phase::reviewing) << "nothing is read on the main thread";
    EXPECT_TRUE(plans.empty());
    // Planning follows by itself once the picture is back; beginPlanning is not called a second
    // time.
    settle([&] { return phase() == Phase::planning; });
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_TRUE(plans[0]->material.signatureImage);
    EXPECT_EQ(plans[0]->material.signatureImage->serializedData(), picture);

    // Back to review and planning again: the picture is read again, as the preference names it now.
    model->returnToReview();
    // Changed after the first plan was made, so the second one shows that the preference is read
    // at each beginPlanning and no earlier picture is kept.
    preferences->digest = std::nullopt;
    model->beginPlanning();
    EXPECT_EQ(phase(), Phase::planning) << "with no picture to read, planning begins at once";
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_FALSE(plans[1]->material.signatureImage);
}

// The picture's name comes from the preferences file: the file it names is read without following
// a link, as the pictures themselves are written.
TEST_F(DocumentShellModelTest, ALinkNamedAsThePictureIsNotFollowed) {
    const std::string digest(64, 'd');
    const auto folder = dataHome / "Tesk" / "SignatureImages";
    std::filesystem::create_directories(folder);
    const auto picture = storedPicture();
    const auto elsewhere = dataHome / "elsewhere.zudedoz";
    std::ofstream(elsewhere, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    // The digest is well formed and the target holds a valid picture, so the link is the only
    // thing left that can make the load come back empty.
    std::filesystem::create_symlink(elsewhere, folder / (digest + ".zudedoz"));
    preferences->digest = digest;
    EXPECT_FALSE(loadDefaultSignaturePicture(*preferences).has_value());
}

} // namespace
} // namespace tesk::app::testing
