// The signing review screen over a real session (a software key standing in for the card) inside
// the document window: the screen prepares the first signature when it appears, and for each
// state the session can be in it shows the status line, the buttons and their enabled states
// that the user acts on.

#include "app/widgets/signing/tests/SigningScreenTestSupport.hpp"

#include "platform/tests/support/BoundedWait.hpp"

#include "platform/token/tests/support/TestTokens.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/signing/tests/SigningResultTestSupport.hpp"
#include "app/widgets/signing/SigningResultCard.hpp"
#include "app/widgets/signing/SigningRecoveryView.hpp"
#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/signing/SigningResultView.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "app/widgets/planning/LeavePlanQuestion.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "trust/TspTransport.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace tesk::app {
namespace {

using Kind = SigningSessionStage;
using PS = SigningProgressStage;

class SigningReviewViewTest : public testing::SigningScreenTest {
protected:
    // From the first review: the first signature is made, and the second one's review is shown.
    void makeTheFirstAndReviewTheSecond(SigningReviewView& view) {
        view.primaryButton()->click();
        settleSession();
        view.primaryButton()->click();
        settleSession();
    }
    // Shows the window as the active one, which has the keyboard.
    static bool showActive(QWidget& window) {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

TEST_F(SigningReviewViewTest, AppearingPreparesTheFirstSignatureAndItsCardCopiesFullDigests) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(session->stage->kind, Kind::idle);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    ASSERT_NE(view->reviewDetail(), nullptr);
    EXPECT_EQ(view->primaryButton()->text(), "Sign this signature");

    const auto rows = view->reviewDetail()->rows();
    const std::string full = lowercaseHex(bob.rawBytes());
    const auto shown = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.first == "SHA-256"; });
    ASSERT_NE(shown, rows.end());
    EXPECT_EQ(shown->second, full.substr(0, 8) + "…" + full.substr(full.size() - 8));
    const auto visible = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.first == "Visible on page"; });
    ASSERT_NE(visible, rows.end());
    EXPECT_EQ(visible->second, "No");
    const auto copies = view->reviewDetail()->findChildren<QToolButton*>("copy-full-value");
    ASSERT_EQ(copies.size(), 2);
    QApplication::clipboard()->setText("old");
    copies.at(1)->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), full);

    // Hiding and showing again prepares nothing more: the review stays the one shown.
    shell.hide();
    shell.show();
    settleSession();
    EXPECT_EQ(session->stage->kind, Kind::reviewing);
}

// The next review fills the card already shown: its rows, its optional rows and warnings, and
// what its copy buttons copy all follow the review now shown, and it is read from the top.
TEST_F(SigningReviewViewTest, TheNextReviewFillsTheSameCard) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.resize(640, 360); // short enough to scroll
    shell.show();
    settleSession();
    ASSERT_TRUE(session->review.get());
    const SigningJobReview first = *session->review.get();
    SigningReviewDetail* card = view->reviewDetail();
    ASSERT_NE(card, nullptr);

    SigningJobReview placed = first;
    placed.appearance = SigningAppearancePlan{SignaturePlacement{1, PdfRectangle{10, 20, 230, 90}}, "Bob", "Digitally signed",
                                              "Approved <b>as</b> agreed", std::nullopt};
    placed.timestampAuthorityName = "NETLOCK Kft.";
    placed.warnings = {"First warning", "Second warning"};
    placed.outputFileName = "Other-signed.pdf";
    placed.request.preparedRevisionDigest = Sha256Fingerprint::digest(std::vector<std::uint8_t>{1, 2, 3});

    const auto value = [&](const char* label) -> std::optional<std::string> {
        for (const auto& [name, shown] : card->rows()) {
            if (name == label) {
                return shown;
            }
        }
        return std::nullopt;
    };
    const auto shownWarnings = [&] {
        int shown = 0;
        for (const QLabel* label : card->findChildren<QLabel*>()) {
            shown += label->isVisibleTo(card) && label->text().endsWith(" warning");
        }
        return shown;
    };
    // No heading over nothing to check.
    const auto headingShown = [&] {
        const auto labels = card->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
            return label->isVisibleTo(card) && label->text() == "Before you sign";
        });
    };
    struct Case {
        const char* name;
        const SigningJobReview& review;
        const char* page;
        bool rectangle;
        int warnings;
        const char* output;
        std::optional<std::string> reason;
        const char* timestamp;
    };
    const std::vector<Case> cases{
        {"visible, with warnings", placed, "2", true, 2, "Other-signed.pdf", "Approved <b>as</b> agreed", "NETLOCK Kft."},
        {"invisible again", first, "No", false, 0, first.outputFileName.c_str(), std::nullopt, "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollBar* scroll = qobject_cast<QScrollArea*>(card->parentWidget()->parentWidget())->verticalScrollBar();
        ASSERT_GT(scroll->maximum(), 50);
        scroll->setValue(50);
        session->review.set(c.review);
        EXPECT_EQ(view->reviewDetail(), card) << "the card is filled, not made anew";
        EXPECT_EQ(value("Visible on page"), c.page);
        EXPECT_EQ(value("Rectangle").has_value(), c.rectangle);
        EXPECT_EQ(value("Signature picture").has_value(), c.rectangle);
        EXPECT_EQ(value("Output name"), c.output);
        EXPECT_EQ(value("Reason"), c.reason);
        EXPECT_EQ(value("Time stamp"), c.timestamp);
        EXPECT_EQ(shownWarnings(), c.warnings);
        EXPECT_EQ(headingShown(), c.warnings > 0);
        const std::string revision = lowercaseHex(c.review.request.preparedRevisionDigest.rawBytes());
        EXPECT_EQ(value("Revision to be signed"), shortFingerprint(revision));
        card->findChildren<QToolButton*>("copy-full-value").at(0)->click();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), revision);
        EXPECT_EQ(scroll->value(), 0);
    }
}

// A document whose review found something outside its page's visible area.
class DocumentWithAFindingTest : public SigningReviewViewTest {
protected:
    void prepareModel() override { planModel->warnings = {"Signatures 1 and 2 use the same certificate."}; }
    std::string documentBytes() const override {
        return tesk::testing::simpleDocument(1, "", "/Annots [9 0 R]")
            .object(9, "<< /Type /Annot /Subtype /Text /Rect [-40 0 10 10] >>")
            .build();
    }
};

// The document's finding is under "Before you sign" at each signature's review, after the plan's
// warnings; the section's labels are filled in place as the reviews come.
TEST_F(DocumentWithAFindingTest, EachReviewShowsTheDocumentsFindingAfterThePlansWarnings) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    ASSERT_TRUE(session->review.get());
    SigningReviewDetail* card = view->reviewDetail();
    ASSERT_NE(card, nullptr);
    const std::vector<std::string> both{"Signatures 1 and 2 use the same certificate.",
                                        "Something in this document is placed outside the visible area of its page."};
    EXPECT_EQ(card->beforeYouSign(), both);
    const auto labels = card->findChildren<QLabel*>();

    SigningJobReview withoutWarnings = *session->review.get();
    withoutWarnings.warnings.clear();
    session->review.set(withoutWarnings);
    EXPECT_EQ(card->beforeYouSign(), std::vector<std::string>{both.back()}) << "the finding stays without plan warnings";

    readTheReview();
    makeTheFirstAndReviewTheSecond(*view);
    ASSERT_EQ(session->review.get()->number, 2);
    EXPECT_EQ(view->reviewDetail(), card);
    EXPECT_EQ(card->beforeYouSign(), both) << "the second signature's review";
    EXPECT_EQ(card->findChildren<QLabel*>(), labels) << "filled in place, nothing made anew";
}

// The document with its finding and the plan's warning, in the window the program makes, in
// English or Czech.
class FindingsInSightTest : public DocumentWithAFindingTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::string language() const override { return GetParam(); }
};

// Whenever a review's confirmation comes on screen (and is armed), what "Before you sign" holds is
// in the card's viewport without scrolling, at the window's default and smallest sizes, for an
// invisible signature and a visible one (page, rectangle, reason and picture rows); where the
// items are out of sight, the line beside the confirmation names how many there are in the count's
// plural form (where they are too many to show whole, and where the person scrolled them away: it
// goes once they are wholly in view again), and pressing it brings them into view with the keyboard
// on them.
TEST_P(FindingsInSightTest, WhileTheConfirmationIsArmedTheWarningsAreInSightOrNamedBesideIt) {
    MainWindow window(mainWindowScreen(), [](const std::string&) {});
    window.showDocumentShell(*model);
    auto* shell = dynamic_cast<DocumentShellView*>(window.centralWidget());
    ASSERT_NE(shell, nullptr);
    SigningReviewView* view = reviewView(*shell);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(showActive(window));
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    const QSize standard = window.size();
    ASSERT_EQ(standard, QSize(960, 640)) << "the window's default size";
    const QSize smallest = window.minimumSizeHint().expandedTo(window.minimumSize());

    const SigningJobReview invisible = *session->review.get();
    SigningJobReview visible = invisible;
    visible.appearance = SigningAppearancePlan{SignaturePlacement{0, PdfRectangle{60, 60, 280, 130}}, "Bob", "Digitally signed",
                                               "Approved as agreed", std::nullopt};
    std::vector<std::string> many;
    for (int i = 1; i <= 30; ++i) {
        many.push_back("Warning " + std::to_string(i) + " to consider before signing.");
    }
    QScrollArea* area = view->reviewArea();
    const auto inSight = [&](const QWidget& widget) {
        return widget.isVisible() && area->viewport()->rect().contains(QRect(widget.mapTo(area->viewport(), QPoint(0, 0)), widget.size()));
    };
    // The labels that show each item, in order.
    const auto itemLabels = [&] {
        std::vector<QLabel*> labels;
        for (const std::string& item : view->screen().beforeYouSign) {
            for (QLabel* label : view->reviewDetail()->findChildren<QLabel*>()) {
                if (label->isVisible() && label->text().toStdString() == item) {
                    labels.push_back(label);
                    break;
                }
            }
        }
        return labels;
    };

    // The line names the count in the language's plural form.
    const auto lineFor = [&](std::size_t count) {
        const QString n = QString::number(count);
        return GetParam() == std::string("cs") ? "Před podpisem: " + n + " upozornění"
                                               : "Before you sign: " + n + (count == 1 ? " warning" : " warnings");
    };
    enum class Items { one, two, many };
    struct Case {
        const char* name;
        QSize size;
        const SigningJobReview& review;
        Items items;
    };
    const std::vector<Case> cases{
        {"default size, invisible", standard, invisible, Items::two},  {"default size, visible", standard, visible, Items::two},
        {"smallest size, invisible", smallest, invisible, Items::two}, {"smallest size, visible", smallest, visible, Items::two},
        {"smallest size, visible, one", smallest, visible, Items::one}, {"default size, many", standard, visible, Items::many},
        {"smallest size, many", smallest, invisible, Items::many},
    };
    // Whether a case's review was scrolled so far that the items went out of sight.
    bool scrolledAway = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.resize(c.size);
        QApplication::processEvents();
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum()); // read to the end before
        SigningJobReview review = c.review;
        review.request.preparedRevisionDigest = Sha256Fingerprint::digest(std::vector<std::uint8_t>{static_cast<std::uint8_t>(&c - cases.data())});
        if (c.items == Items::many) {
            review.warnings = many;
        } else if (c.items == Items::one) {
            review.warnings.clear(); // the document's finding alone
        }
        session->review.set(review); // a new review arrives
        QApplication::processEvents();
        ASSERT_EQ(window.size(), c.size);
        ASSERT_TRUE(view->primaryButton()->isVisible());
        EXPECT_FALSE(PressArming::of(*view->primaryButton())->armed()) << "just arrived";
        const std::vector<QLabel*> labels = itemLabels();
        ASSERT_EQ(labels.size(), view->screen().beforeYouSign.size());
        ASSERT_EQ(labels.size(), c.items == Items::many ? 31U : c.items == Items::one ? 1U : 2U);
        const auto wholeInSight = [&] { return std::all_of(labels.begin(), labels.end(), [&](QLabel* label) { return inSight(*label); }); };
        const bool allInSight = wholeInSight();
        auto* link = view->findChild<QPushButton*>("before-you-sign-link");
        if (c.items != Items::many) {
            EXPECT_TRUE(allInSight);
            EXPECT_TRUE(link == nullptr || !link->isVisible()) << "nothing out of sight to lead to";
            readTheReview();
            QApplication::processEvents();
            EXPECT_TRUE(wholeInSight()) << "once armed";
            // The line follows the person's scrolling: it shows while the items are out of sight,
            // and goes once they are wholly in view again.
            QScrollBar* bar = area->verticalScrollBar();
            bar->setValue(bar->maximum());
            QApplication::processEvents();
            if (!wholeInSight()) {
                scrolledAway = true;
                ASSERT_NE(link, nullptr);
                EXPECT_TRUE(link->isVisible()) << "scrolled away";
                EXPECT_EQ(link->text().toStdString(), lineFor(labels.size()).toStdString());
            }
            bar->setValue(0);
            QApplication::processEvents();
            EXPECT_TRUE(wholeInSight());
            EXPECT_TRUE(link == nullptr || !link->isVisible()) << "scrolled back into view";
            continue;
        }
        ASSERT_FALSE(allInSight) << "too many to show whole";
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->isVisible());
        EXPECT_EQ(link->text().toStdString(), lineFor(labels.size()).toStdString());
        EXPECT_TRUE(inSight(*labels.front())) << "they begin in sight";
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QApplication::processEvents();
        EXPECT_FALSE(inSight(*labels.front()));
        EXPECT_TRUE(link->isVisible());
        QTest::mouseClick(link, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(inSight(*labels.front())) << "brought into view";
        EXPECT_TRUE(inSight(*labels[1]));
        QWidget* section = view->reviewDetail()->findChild<QWidget*>("before-you-sign");
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), section) << "the keyboard on them";
        EXPECT_EQ(session->stage->kind, Kind::reviewing) << "the line confirms nothing";
    }
    EXPECT_TRUE(scrolledAway) << "a review at the smallest size scrolls its items out of sight";
}

INSTANTIATE_TEST_SUITE_P(InEachLanguage, FindingsInSightTest, ::testing::Values("en", "cs"));

struct ScreenCase {
    const char* name;
    Kind stage;
    std::optional<PS> progress;
    int made;
    bool interrupted;
    // expected
    const char* status;
    bool back;
    bool cancel;
    bool cancelEnabled;
    const char* primary; // empty: none
    const char* title;
    // Before the row's state is set: what only the real session and window can bring about.
    std::function<void()> before = {};
};

TEST_F(SigningReviewViewTest, EachSessionStateShowsItsStatusAndButtons) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    ASSERT_TRUE(session->review.get());
    const SigningJobReview review = *session->review.get();

    const std::vector<ScreenCase> cases{
        {"idle, nothing made", Kind::idle, {}, 0, false, "Ready to prepare the next signature.", true, false, false,
         "Prepare signature 1 of 2", "Signature 1 of 2"},
        {"idle, one made", Kind::idle, {}, 1, false, "Signature 1 of 2 is made and verified. It is not saved in any file yet.", false,
         false, false,
         "Prepare signature 2 of 2", "Signature 2 of 2"},
        {"idle, every one made", Kind::idle, {}, 2, false, "Ready to prepare the next signature.", false, false, false, "",
         "Signature 2 of 2"},
        {"preparing", Kind::preparing, {}, 0, false, "Preparing…", true, true, true, "", "Signature 1 of 2"},
        {"preparing with progress", Kind::preparing, PS::preparingDocument, 0, false, "Preparing PDF", true, true, true, "",
         "Signature 1 of 2"},
        {"reviewing", Kind::reviewing, PS::awaitingConfirmation, 0, false, "Check the values below before you confirm.", true, true,
         true, "Sign this signature", "Signature 1 of 2"},
        {"signing, card at work", Kind::signing, PS::awaitingCard, 0, false, "Awaiting card", false, true, false, "",
         "Signature 1 of 2"},
        {"signing, card done", Kind::signing, PS::verifyingSignature, 0, false, "Verifying signature", false, true, false, "",
         "Signature 1 of 2"},
        {"completed", Kind::completed, {}, 2, false, "Every signature in this plan is made.", false, false, false, "Close",
         "Signature 2 of 2"},
        {"failed", Kind::failed, {}, 0, false, "This plan stopped.", true, false, false, "", "Signature 1 of 2"},
        {"interrupted while reviewing", Kind::reviewing, {}, 0, true, "Check the values below before you confirm.", true, true,
         true, "", "Signature 1 of 2"},
        // The first signature is really made and saved: nothing is left to stop and save.
        {"between two signatures, one made and saved", Kind::idle, {}, 1, false, "Signature 1 of 2 is made, verified and saved.",
         false, false, false, "Prepare signature 2 of 2", "Signature 2 of 2",
         [&] {
             session->changes.batch([&] {
                 session->stage.set(SigningSessionModel::Stage{Kind::reviewing, {}});
                 session->progress.set(std::nullopt);
                 session->results.set({});
                 session->review.set(review);
                 session->interruption.set(std::nullopt);
             });
             session->confirmAndSign();
             settleSession();
             ASSERT_EQ(session->results->size(), 1u);
             std::filesystem::create_directories(root / "out");
             destinations->answer = ChosenPublicationDestination{
                 {root / "out", "Contract partial.pdf", DocumentNamingPolicy::exactNameOnly}, root / "out" / "Contract partial.pdf"};
             model->saveSignedDocument(true);
             settle([&] { return !model->isPublishing.get() && executor.pending() == 0; });
             ASSERT_EQ(model->savedSignatureCount(), 1u);
         }},
    };
    std::uint64_t sequence = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            c.before();
        }
        session->changes.batch([&] {
            session->stage.set(c.stage == Kind::failed ? SigningSessionModel::Stage::failed("stopped") : SigningSessionModel::Stage{c.stage, {}});
            session->progress.set(c.progress ? std::optional(SigningProgressEvent{review.request.jobIdentifier, 1, 2, *c.progress, ++sequence})
                                             : std::nullopt);
            std::vector<SignatureJobResult> results;
            for (int i = 0; i < c.made; ++i) {
                results.push_back(tesk::testing::madeSignature(static_cast<std::uint64_t>(i + 1), i + 1, PadesSignatureProfile::baselineB,
                                                               std::nullopt, std::nullopt));
            }
            session->results.set(std::move(results));
            session->review.set(c.stage == Kind::reviewing ? std::optional(review) : std::nullopt);
            session->interruption.set(c.interrupted ? std::optional(SigningInterruption::job(1, "The card was removed."))
                                                    : std::nullopt);
        });
        EXPECT_EQ(view->statusLabel()->text().toStdString(), c.status);
        EXPECT_EQ(view->screen().title, c.title);
        EXPECT_EQ(view->stopAndSaveButton()->isVisibleTo(view), std::string_view(c.name) == "idle, one made");
        EXPECT_EQ(view->backToPlanButton()->isVisibleTo(view), c.back);
        EXPECT_EQ(view->cancelButton()->isVisibleTo(view), c.cancel);
        if (c.cancel) {
            EXPECT_EQ(view->cancelButton()->isEnabled(), c.cancelEnabled);
        }
        EXPECT_EQ(view->primaryButton()->isVisibleTo(view), *c.primary != '\0');
        if (*c.primary != '\0') {
            EXPECT_EQ(view->primaryButton()->text().toStdString(), c.primary);
            EXPECT_TRUE(view->primaryButton()->isEnabled());
        }
        // A screen reader hears the confirmation's hint on the confirmation only, not on the
        // button once it prepares or closes.
        EXPECT_EQ(view->primaryButton()->accessibleDescription().toStdString(),
                  std::string_view(c.primary) == "Sign this signature" ? "Authorizes one signature with these settings." : "");
        const bool cardAtWork = c.stage == Kind::signing && c.progress == PS::awaitingCard;
        const bool cardDone = c.stage == Kind::signing && c.progress > PS::awaitingCard;
        EXPECT_EQ(view->cancelButton()->toolTip().toStdString(),
                  cardAtWork ? "Your card is performing the signature. To stop, cancel the PIN dialog of the card software or the desktop."
                  : cardDone ? "The card has made this signature. Tesk is finishing it, which cannot be stopped."
                             : "Nothing is signed.");
        EXPECT_EQ(view->screen().main == SigningReviewScreen::Main::recovery, c.interrupted);

        // Without "Back to plan" Escape leaves the window signing.
        if (!c.back) {
            QTest::keyClick(view, Qt::Key_Escape);
            EXPECT_EQ(phase(), DocumentShellState::Phase::signing);
        }
    }
    // With it, Escape goes back to the plan.
    session->changes.batch([&] {
        session->stage.set(SigningSessionModel::Stage{});
        session->results.set({});
        session->interruption.set(std::nullopt);
    });
    ASSERT_TRUE(view->backToPlanButton()->isVisibleTo(view));
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(phase(), DocumentShellState::Phase::planning);
}

// A review the user may no longer sign: the certificate or a setting changed outside the session
// while the card was shown. The warning appears at once, the confirmation is held back, the card
// stays as it was, and the signature can still be cancelled, then prepared again.
TEST_F(SigningReviewViewTest, AReviewGoesStaleWhenItsCertificateOrASettingChanges) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    const SigningReviewDetail* shownCard = view->reviewDetail();
    ASSERT_NE(shownCard, nullptr);
    EXPECT_FALSE(view->staleWarningLabel()->isVisibleTo(view));
    // Another window is the active one: Qt passes the window's keyboard on without telling.
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_EQ(shell.focusWidget(), view->primaryButton());

    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo; // empty: a change that cannot be taken back
        const char* warning;
    };
    // The card's listing changes as a new reading announces it.
    const auto listing = [&](std::function<void()> edit) {
        return [this, edit] {
            edit();
            card->announce();
        };
    };
    const std::vector<Case> cases{
        {"card taken out", listing([&] { card->listed = false; }), listing([&] { card->listed = true; }),
         "The certificate this signature would use is gone. Put the card back and review again."},
        {"certificate blocked", listing([&] { card->option.eligibility.state = QesEligibilityState::blocked; }),
         listing([&] { card->option.eligibility.state = QesEligibilityState::genericOnly; }),
         "The certificate this signature would use can no longer be used for it."},
        {"eligibility read again differently", listing([&] { card->option.eligibility.state = QesEligibilityState::unknown; }),
         listing([&] { card->option.eligibility.state = QesEligibilityState::genericOnly; }),
         "This certificate changed while you were reviewing. Review it again."},
        {"a setting changed", [&] { settings->setValue(true, TeskSettings::Key::defaultSignatureVisible); }, {},
         "A setting changed while you were reviewing. Review it again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_TRUE(view->staleWarningLabel()->isVisibleTo(view));
        EXPECT_EQ(view->staleWarningLabel()->text().toStdString(), c.warning);
        EXPECT_EQ(view->statusLabel()->text().toStdString(), "Check the values below before you confirm.");
        EXPECT_TRUE(view->backToPlanButton()->isVisibleTo(view));
        EXPECT_TRUE(view->primaryButton()->isVisibleTo(view));
        EXPECT_EQ(view->primaryButton()->text().toStdString(), "Sign this signature");
        EXPECT_FALSE(view->primaryButton()->isEnabled());
        EXPECT_TRUE(view->cancelButton()->isVisibleTo(view));
        EXPECT_TRUE(view->cancelButton()->isEnabled());
        EXPECT_EQ(view->reviewDetail(), shownCard) << "the card is not made anew";
        // The keyboard leaves the disabled confirmation for the way back, never for Cancel, and
        // comes back to it once it can be pressed again.
        EXPECT_EQ(shell.focusWidget(), view->backToPlanButton());
        if (c.undo) {
            c.undo();
            EXPECT_FALSE(view->staleWarningLabel()->isVisibleTo(view));
            EXPECT_TRUE(view->primaryButton()->isEnabled());
            EXPECT_EQ(shell.focusWidget(), view->primaryButton());
        }
    }

    // Cancelled, the signature is offered for preparation again, and prepared anew it is current.
    view->cancelButton()->click();
    settleSession();
    EXPECT_EQ(session->stage->kind, Kind::idle);
    EXPECT_FALSE(view->staleWarningLabel()->isVisibleTo(view));
    ASSERT_EQ(view->primaryButton()->text().toStdString(), "Prepare signature 1 of 2");
    view->primaryButton()->click();
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    EXPECT_FALSE(view->staleWarningLabel()->isVisibleTo(view));
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    EXPECT_EQ(phase(), DocumentShellState::Phase::signing);
}

// Every way on from a stopped plan that applies, and the two that wait for their acknowledgement.
TEST_F(SigningReviewViewTest, AStoppedPlanOffersItsWaysOnAndGatesTheAcknowledgedOnes) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* name;
        bool timestamp;
        int made;
        const char* heading;
        const char* explanation;
        // What has been signed, as the screen lists it: one account with the heading and the
        // header, never "nothing" beside a signature the card made.
        std::vector<std::string> signedLines;
    };
    const char* waits = "The card made this signature, but the time-stamp authority did not give it a time stamp. Until it has "
                        "one, or you keep it without, it is in no file.";
    const std::string first = "✓ Signature 1: no capacity claimed, PAdES B-B, verified";
    const std::string notSaved = "The verified signature is not saved in any file yet.";
    const std::vector<Case> cases{
        {"time stamp, nothing signed", true, 0, "Signature 1 of 2 stopped", waits,
         {"○ Signature 1: made by the card, waiting for its time stamp, in no file yet", "1 of 2 planned signatures was not made"}},
        {"time stamp, one signed", true, 1, "Signature 2 of 2 stopped", waits,
         {first, "○ Signature 2: made by the card, waiting for its time stamp, in no file yet", notSaved}},
        {"job, nothing signed", false, 0, "Signature 1 of 2 stopped", "The card was removed.",
         {"Nothing has been signed yet.", "2 of 2 planned signatures were not made"}},
        {"job, one signed", false, 1, "Signature 2 of 2 stopped", "The card was removed.",
         {first, notSaved, "1 of 2 planned signatures was not made"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->changes.batch([&] {
            session->interruption.set(std::nullopt);
            std::vector<SignatureJobResult> results;
            for (int i = 0; i < c.made; ++i) {
                results.push_back(tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt));
            }
            session->results.set(std::move(results));
        });
        session->interruption.set(c.timestamp ? SigningInterruption::timestamp(c.made + 1, lowercaseHex(bob.rawBytes()))
                                              : SigningInterruption::job(c.made + 1, "The card was removed."));
        SigningRecoveryView* recovery = view->recoveryView();
        ASSERT_NE(recovery, nullptr);
        EXPECT_EQ(recovery->headingLabel()->text().toStdString(), c.heading);
        EXPECT_EQ(recovery->findChild<QLabel*>("explanation")->text().toStdString(), c.explanation);
        EXPECT_EQ(recovery->signedLines(), c.signedLines);
        EXPECT_EQ(view->statusLabel()->text().toStdString(), "This plan stopped.");
        EXPECT_EQ(recovery->retryTimestampButton()->isVisibleTo(recovery), c.timestamp);
        EXPECT_EQ(recovery->retryJobButton()->isVisibleTo(recovery), !c.timestamp);
        EXPECT_EQ(recovery->savePartialButton()->isVisibleTo(recovery), c.made > 0);
        EXPECT_TRUE(recovery->discardButton()->isVisibleTo(recovery));
        EXPECT_FALSE(view->primaryButton()->isVisibleTo(view));
        // Both acknowledgements start off and hold their buttons back until ticked.
        EXPECT_FALSE(recovery->trustedTimeAcknowledgement()->isChecked());
        EXPECT_FALSE(recovery->partialResultAcknowledgement()->isChecked());
        EXPECT_FALSE(recovery->keepWithoutTimestampButton()->isEnabled());
        EXPECT_FALSE(recovery->savePartialButton()->isEnabled());
        recovery->trustedTimeAcknowledgement()->setChecked(true);
        recovery->partialResultAcknowledgement()->setChecked(true);
        EXPECT_EQ(recovery->keepWithoutTimestampButton()->isEnabled(), c.timestamp);
        EXPECT_EQ(recovery->savePartialButton()->isEnabled(), c.made > 0);
        model->isPublishing.set(true);
        EXPECT_FALSE(recovery->savePartialButton()->isEnabled());
        model->isPublishing.set(false);
        recovery->partialResultAcknowledgement()->setChecked(false);
        EXPECT_FALSE(recovery->savePartialButton()->isEnabled());
    }
    // Shown anew, the screen starts with both acknowledgements off again.
    session->interruption.set(std::nullopt);
    EXPECT_EQ(view->recoveryView(), nullptr);
    session->interruption.set(SigningInterruption::timestamp(1, lowercaseHex(bob.rawBytes())));
    ASSERT_NE(view->recoveryView(), nullptr);
    EXPECT_FALSE(view->recoveryView()->trustedTimeAcknowledgement()->isChecked());
}

// A made signature that claims no capacity is listed in the interface language, as the rest of
// its row is.
TEST_F(SigningReviewViewTest, AStoppedPlanListsASignatureWithoutCapacityInTheInterfaceLanguage) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* language;
        const char* row;
    };
    for (const Case& c : {Case{"en", "✓ Signature 1: no capacity claimed, PAdES B-B, verified"},
                          Case{"cs", "✓ Podpis 1: bez uvedené funkce, PAdES B-B, ověřen"}}) {
        SCOPED_TRACE(c.language);
        teskSetPreferredLanguages({c.language});
        session->interruption.set(std::nullopt);
        session->results.set({tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt)});
        session->interruption.set(SigningInterruption::job(2, "The card was removed."));
        SigningRecoveryView* recovery = view->recoveryView();
        ASSERT_NE(recovery, nullptr);
        ASSERT_FALSE(recovery->signedLines().empty());
        EXPECT_EQ(recovery->signedLines().front(), c.row);
    }
}

// The whole flow from the window: each signature prepared, confirmed, then the result screen,
// whose save runs through the real publisher once and then gives way to the saved name.
TEST_F(SigningReviewViewTest, AFinishedPlanIsSavedOnceFromTheResultScreen) {
    DocumentShellView shell(*model);
    shell.show();
    signEverySignature(shell);
    auto* result = dynamic_cast<SigningResultView*>(shell.screenWidget());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->cards().size(), 2u);
    // The cards name the signer as the cards list it now: the card taken out, then put back.
    const auto signer = [result] { return result->screen().cards.at(0).rows.at(2).value; };
    EXPECT_EQ(signer(), "Bob EC");
    card->listed = false;
    card->announce();
    EXPECT_EQ(signer(), "Not in the current reading");
    card->listed = true;
    card->announce();
    EXPECT_EQ(signer(), "Bob EC");
    EXPECT_TRUE(result->saveButton()->isVisibleTo(result));
    EXPECT_FALSE(result->revealButton()->isVisibleTo(result));

    result->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), QString::fromStdString(session->resultsSummary()).toLower().toStdString());

    std::filesystem::create_directories(root / "out");
    destinations->answer = ChosenPublicationDestination{{root / "out", "Contract-signed.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Contract-signed.pdf"};
    result->saveButton()->click();
    settle([this] { return !model->isPublishing.get(); });
    ASSERT_TRUE(model->published.get());
    EXPECT_TRUE(std::filesystem::exists(root / "out" / "Contract-signed.pdf"));
    EXPECT_FALSE(result->saveButton()->isVisibleTo(result));
    // Another folder than the opened document's: it is named.
    EXPECT_EQ(result->savedAsLabel()->text().toStdString(), "Saved as Contract-signed.pdf in " + (root / "out").string());
    ASSERT_TRUE(result->revealButton()->isVisibleTo(result));
    result->revealButton()->click();
    EXPECT_EQ(revealer->revealed.size(), 1u);
}

// Every way of leaving signatures that are in no saved file asks first: Save… (the default),
// Discard, Cancel. Cancel leaves everything as it was; Discard goes on; Save… saves, then goes
// on; once saved, nothing is asked.
TEST_F(SigningReviewViewTest, LeavingUnsavedSignaturesAsksFirst) {
    bool quit = false;
    MainWindow window(mainWindowScreen(), [](const std::string&) {});
    window.showDocumentShell(*model);
    auto* shell = dynamic_cast<DocumentShellView*>(window.centralWidget());
    ASSERT_NE(shell, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto other = writePdf("Other.pdf");
    const auto dropped = writePdf("Dropped.pdf");
    std::filesystem::create_directories(root / "out");

    const auto signAgain = [&] {
        if (phase() == DocumentShellState::Phase::reviewing) {
            model->beginPlanning();
        }
        if (phase() == DocumentShellState::Phase::planning) {
            model->startSigning();
        }
        signEverySignature(*shell);
    };
    struct Way {
        const char* name;
        std::function<void()> leave;
        std::function<bool()> left;
    };
    const auto resultView = [&] { return dynamic_cast<SigningResultView*>(shell->screenWidget()); };
    const std::vector<Way> ways{
        {"Close on the result screen", [&] { resultView()->findChild<QPushButton*>("close")->click(); },
         [&] { return phase() == DocumentShellState::Phase::reviewing; }},
        {"Close Document (Ctrl+W)", [&] { window.commandAction("close")->trigger(); },
         [&] { return phase() == DocumentShellState::Phase::empty; }},
        {"Open… (Ctrl+O)", [&] {
             documents->answers.push_back(other);
             window.commandAction("open")->trigger();
         },
         [&] { return documents->asked > 0; }},
        {"a dropped PDF", [&] { shell->handleDrop({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))}); },
         [&] { return model->state()->document() && model->state()->document()->review().snapshot.sourceFileName == "Dropped.pdf"; }},
        {"Quit (Ctrl+Q)", [&] { window.quitWhenAllowed([&] { quit = true; }); }, [&] { return quit; }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!model->state()->document()) {
            model->open(sourceFor(writePdf("Contract.pdf")));
            settleOpen();
        }
        signAgain();
        ASSERT_EQ(phase(), DocumentShellState::Phase::result);
        way.leave();
        QMessageBox* question = unsavedSignaturesQuestion(&window);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text().toStdString(), "Keep the signatures you made?");
        ASSERT_NE(question->defaultButton(), nullptr);
        EXPECT_EQ(question->defaultButton()->text().toStdString(), "Save…");
        question->findChild<QPushButton*>("cancel")->click();
        settle([&] { return unsavedSignaturesQuestion(&window) == nullptr; });
        EXPECT_EQ(phase(), DocumentShellState::Phase::result) << "Cancel keeps everything";
        EXPECT_FALSE(way.left());

        way.leave();
        question = unsavedSignaturesQuestion(&window);
        ASSERT_NE(question, nullptr);
        question->findChild<QPushButton*>("discard")->click();
        settle([&] { return way.left() && !model->hasOpenUnderWay(); });
    }

    // Save… saves, then goes on; once saved, nothing is asked.
    ASSERT_EQ(phase(), DocumentShellState::Phase::result) << "quitting was left to the quit step";
    destinations->answer = ChosenPublicationDestination{{root / "out", "Contract-signed.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Contract-signed.pdf"};
    resultView()->findChild<QPushButton*>("close")->click();
    ASSERT_NE(unsavedSignaturesQuestion(&window), nullptr);
    unsavedSignaturesQuestion(&window)->defaultButton()->click();
    settle([&] { return phase() == DocumentShellState::Phase::reviewing; });
    EXPECT_TRUE(std::filesystem::exists(root / "out" / "Contract-signed.pdf"));
    signAgain();
    destinations->answer = ChosenPublicationDestination{{root / "out", "Again-signed.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Again-signed.pdf"};
    resultView()->saveButton()->click();
    settle([&] { return model->published.get().has_value() && !model->isPublishing.get(); });
    resultView()->findChild<QPushButton*>("close")->click();
    EXPECT_EQ(unsavedSignaturesQuestion(&window), nullptr);
    EXPECT_EQ(phase(), DocumentShellState::Phase::reviewing);
}

// Back to the plan keeps the plan: with nothing made, going back asks nothing, whatever the plan
// holds. Escape is the window's: it goes back also while nothing on the screen has the focus, as
// when the screen has just replaced the plan.
TEST_F(SigningReviewViewTest, BackToThePlanKeepsItAndAsksNothingWhenNothingIsMade) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(showActive(shell));
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    plans.back()->workToLose = true;
    const auto plan = model->plan().get();
    for (const char* way : {"Escape", "Back to plan"}) {
        SCOPED_TRACE(way);
        if (phase() == DocumentShellState::Phase::planning) {
            model->startSigning();
            view = reviewView(shell);
            ASSERT_NE(view, nullptr);
            settleSession();
        }
        ASSERT_TRUE(view->backToPlanButton()->isVisibleTo(view));
        if (std::string_view(way) == "Escape") {
            if (QWidget* focused = QApplication::focusWidget()) {
                focused->clearFocus();
            }
            QTest::keyClick(&shell, Qt::Key_Escape);
        } else {
            view->backToPlanButton()->click();
        }
        EXPECT_EQ(leavePlanQuestion(&shell), nullptr);
        EXPECT_EQ(unsavedSignaturesQuestion(&shell), nullptr);
        settle([&] { return phase() == DocumentShellState::Phase::planning; });
        EXPECT_EQ(model->plan().get(), plan);
    }
}

// Between two signatures the screen says the last one is made and not saved, and "Stop and save…"
// saves what is made, then leaves the plan; a cancelled save dialog leaves everything as it was.
TEST_F(SigningReviewViewTest, BetweenTwoSignaturesWhatIsMadeCanBeSavedToStop) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    view->primaryButton()->click(); // the first signature is made
    settleSession();
    ASSERT_EQ(session->results->size(), 1u);
    EXPECT_EQ(view->statusLabel()->text().toStdString(), "Signature 1 of 2 is made and verified. It is not saved in any file yet.");
    ASSERT_TRUE(view->stopAndSaveButton()->isVisibleTo(view));
    EXPECT_EQ(view->stopAndSaveButton()->text().toStdString(), "Stop and save partial file…");
    EXPECT_EQ(view->primaryButton()->text().toStdString(), "Prepare signature 2 of 2");

    destinations->answer.reset();
    view->stopAndSaveButton()->click();
    settle([&] { return !model->isPublishing.get() && executor.pending() == 0; });
    EXPECT_EQ(phase(), DocumentShellState::Phase::signing);
    EXPECT_TRUE(view->stopAndSaveButton()->isVisibleTo(view));

    std::filesystem::create_directories(root / "out");
    destinations->answer = ChosenPublicationDestination{{root / "out", "Contract-partial.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Contract-partial.pdf"};
    view->stopAndSaveButton()->click();
    settle([&] { return phase() == DocumentShellState::Phase::reviewing; });
    EXPECT_TRUE(std::filesystem::exists(root / "out" / "Contract-partial.pdf"));
    EXPECT_EQ(model->session().get(), nullptr);
    EXPECT_EQ(destinations->suggestions.back(), "Contract signed, 1 of 2 signatures.pdf");

    // The signing screen is gone: what was saved, and where, is said over the window.
    QApplication::processEvents();
    auto* notice = shell.findChild<QMessageBox*>("partial-file-saved");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text().toStdString(), "Partial file saved");
    EXPECT_EQ(notice->informativeText().toStdString(), "This document holds 1 of 2 planned signatures. It is saved as "
                                                       "Contract-partial.pdf in " + (root / "out").string() + ".");
    EXPECT_EQ(notice->defaultButton()->objectName().toStdString(), "ok");
    notice->findChild<QPushButton*>("reveal")->click();
    EXPECT_EQ(revealer->revealed, std::vector<std::filesystem::path>{root / "out" / "Contract-partial.pdf"});
}

// Save… asked while the card signs the next signature waits for the card's answer: the file then
// holds both signatures, and nothing is left to ask about.
TEST_F(SigningReviewViewTest, ASaveAskedWhileTheCardSignsTheNextHoldsBothOnceTheCardAnswers) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    makeTheFirstAndReviewTheSecond(*view);
    ASSERT_EQ(session->stage->kind, SigningSessionStage::reviewing);
    card->key().mode = tesk::testing::ScriptedSigner::Mode::waitsForRelease;
    view->primaryButton()->click(); // the card is asked
    card->key().waitUntilEntered();

    std::filesystem::create_directories(root / "out");
    destinations->answer = ChosenPublicationDestination{{root / "out", "Contract saved.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Contract saved.pdf"};
    bool left = false;
    model->saveThen([&] { left = true; });
    card->key().release();
    settle([&] { return left || (!model->isPublishing.get() && !session->isBusy() && executor.pending() == 0); });
    EXPECT_TRUE(left);
    EXPECT_EQ(model->savedSignatureCount(), 2u);
    EXPECT_FALSE(model->hasUnsavedSignatures());
    std::ifstream file(root / "out" / "Contract saved.pdf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t signatures = 0;
    for (auto at = bytes.find("/ByteRange"); at != std::string::npos; at = bytes.find("/ByteRange", at + 1)) ++signatures;
    EXPECT_EQ(signatures, 2u);
}

// Between two signatures the header says that the last one is made; the main area says it once
// more only as its level, and that a signature kept without its time stamp carries no trusted time.
TEST_F(SigningReviewViewTest, BetweenTwoSignaturesTheMainAreaSaysTheLevelOfTheOneMade) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    SignatureJobResult kept = tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt);
    const struct {
        const char* name;
        PadesSignatureProfile requested;
        std::string says;
    } cases[] = {
        {"planned as B-B", PadesSignatureProfile::baselineB, "Signature 1: PAdES B-B."},
        {"kept without its time stamp", PadesSignatureProfile::baselineT,
         "Signature 1: PAdES B-B — PAdES B-T (time-stamped) was requested. It carries no trusted time: its signing time is the one "
         "this computer claimed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kept.requestedProfile = c.requested;
        session->changes.batch([&] {
            session->stage.set(SigningSessionModel::Stage{});
            session->review.set(std::nullopt);
            session->results.set({kept});
        });
        EXPECT_EQ(view->statusLabel()->text().toStdString(), "Signature 1 of 2 is made and verified. It is not saved in any file yet.");
        EXPECT_EQ(view->progressLabel()->text().toStdString(), c.says);
        EXPECT_NE(view->progressLabel()->text(), view->statusLabel()->text());
    }
}

// Save… in the leaving question while the next signature's review is shown: a cancelled save
// dialog or a failed save leaves that review as it was, and says of no wait, the card having made
// the first signature with no save waiting. While the card is asked for the next signature, a
// note says that the save waits for the card; it goes once the card has answered, before the save
// dialog opens, and the person leaves once both signatures are saved.
TEST_F(SigningReviewViewTest, SavingFromTheQuestionKeepsTheNextReviewAndSaysItWaitsForTheCard) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    makeTheFirstAndReviewTheSecond(*view);
    ASSERT_TRUE(session->review.get());
    EXPECT_EQ(model->saveWait.get(), DocumentShellModel::SaveWait::none) << "a save waits where none was asked for";
    const SigningJobReview shown = *session->review.get();
    int left = 0;
    const auto saveFromTheQuestion = [&] {
        askBeforeDiscardingSignatures(*model, &shell, [&] { ++left; });
        QMessageBox* question = unsavedSignaturesQuestion(&shell);
        ASSERT_NE(question, nullptr);
        question->findChild<QPushButton*>("save")->click();
    };
    const std::vector<std::pair<const char*, std::optional<ChosenPublicationDestination>>> ways{
        {"the save dialog cancelled", std::nullopt},
        {"a save that fails",
         ChosenPublicationDestination{{root / "missing", "x.pdf", DocumentNamingPolicy::exactNameOnly}, root / "missing" / "x.pdf"}},
    };
    for (const auto& [name, answer] : ways) {
        SCOPED_TRACE(name);
        destinations->answer = answer;
        saveFromTheQuestion();
        QApplication::processEvents();
        EXPECT_EQ(saveWaitsForCardNote(&shell), nullptr) << "a note of a wait while nothing is signed";
        settle([&] { return !model->isPublishing.get() && executor.pending() == 0; });
        EXPECT_EQ(left, 0);
        EXPECT_EQ(session->stage->kind, SigningSessionStage::reviewing);
        EXPECT_EQ(session->review.get(), shown) << "the review is as it was";
        EXPECT_EQ(model->failure.get().has_value(), answer.has_value());
        model->failure.set(std::nullopt);
    }

    card->key().mode = tesk::testing::ScriptedSigner::Mode::waitsForRelease;
    view->primaryButton()->click(); // the card is asked
    card->key().waitUntilEntered();
    std::filesystem::create_directories(root / "out");
    destinations->answer = ChosenPublicationDestination{{root / "out", "Contract saved.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Contract saved.pdf"};
    saveFromTheQuestion();
    QApplication::processEvents(); // its turn comes once the question's end is handled
    QMessageBox* note = saveWaitsForCardNote(&shell);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), "Waiting for the card");
    EXPECT_EQ(left, 0);
    bool waitedAtTheDialog = true;
    destinations->asked = [&] {
        waitedAtTheDialog = saveWaitsForCardNote(&shell) != nullptr || model->saveWait.get() != DocumentShellModel::SaveWait::none;
    };
    card->key().release();
    settle([&] { return left > 0 || (!model->isPublishing.get() && !session->isBusy() && executor.pending() == 0); });
    EXPECT_FALSE(waitedAtTheDialog) << "the note that the save waits for the card stood over the save dialog";
    EXPECT_EQ(saveWaitsForCardNote(&shell), nullptr);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(model->savedSignatureCount(), 2u);
}

// A plan that stopped after a signature was made offers the way back to the plan (asked first),
// and while the window waits for the person nothing turns.
TEST_F(SigningReviewViewTest, AStopAfterAMadeSignatureOffersTheWayBackToThePlan) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    shell.show();
    settleSession();
    view->primaryButton()->click(); // the first signature is made
    settleSession();
    ASSERT_EQ(session->results->size(), 1u);
    EXPECT_FALSE(view->spinner()->isVisibleTo(view)) << "ready to prepare the next: nothing runs";
    EXPECT_FALSE(view->backToPlanButton()->isVisibleTo(view));
    session->changes.batch([&] {
        session->stage.set(SigningSessionModel::Stage::failed("No time-stamp service is available."));
        session->interruption.set(SigningInterruption::job(2, "No time-stamp service is available."));
    });
    ASSERT_NE(view->recoveryView(), nullptr);
    ASSERT_TRUE(view->backToPlanButton()->isVisibleTo(view));
    QTest::keyClick(view, Qt::Key_Escape);
    QMessageBox* question = unsavedSignaturesQuestion(view);
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton*>("discard")->click();
    settle([&] { return phase() == DocumentShellState::Phase::planning; });
    EXPECT_TRUE(model->plan().get());
}

// The same window over the SoftHSM2 test card, its PIN dialog the test pinentry, in place of the
// software key: three signatures, the second one time-stamped by an authority that holds its
// answer back and then grants none. The card is an object of the test's own, and its ending
// is the one the program leaves with: an ending holds for the card object's life.
class SigningOnTheCardTest : public SigningReviewViewTest {
protected:
    using TestTokens = tesk::testing::TestTokens;

    void prepareModel() override {
        TestTokens::prepare();
        // The card's listing names a certificate by its upper-case fingerprint.
        std::string fingerprint = card->option.fingerprint;
        std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        card->signer = std::make_shared<TokenSignatureValueProvider>(TokenIdentityResolutionHints{fingerprint, std::nullopt},
                                                                     TokenIdentityResolver(testCard), CmsLimits::standard);
        timestamps = authority;
        endCardSigning = [this](const std::function<bool()>& stays) {
            if (beforeTheEnding) {
                std::exchange(beforeTheEnding, nullptr)();
            }
            return testCard->endSigningUnlessBegun(stays);
        };
    }
    std::vector<SignatureJob> plannedJobs() const override {
        std::vector<SignatureJob> jobs = testing::ordinaryJobs(3, bob);
        jobs[1].profile = PadesSignatureProfile::baselineT;
        jobs[1].timestampAuthority = TimestampAuthorityHint{"held"};
        return jobs;
    }
    void TearDown() override {
        // A failed expectation leaves nothing held: the work ends, and so does the test.
        TestTokens::releasePinDialog();
        TestTokens::holdSignatures(false);
        authority->release();
        // The views the test's window left for later deletion hold the session, and through it
        // the card: they go now, not in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SigningReviewViewTest::TearDown();
    }
    // The second signature is asked of the card, whose PIN dialog waits for the person.
    void askTheCardForTheSecond(SigningReviewView& view) {
        makeTheFirstAndReviewTheSecond(view);
        ASSERT_EQ(session->results->size(), 1u);
        TestTokens::pinentry("wait");
        view.primaryButton()->click();
        for (int i = 0; i < 600 && !TestTokens::waitingPinDialog(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(TestTokens::waitingPinDialog().has_value());
    }

    // The window's second signature asked of the card, whose PIN dialog waits and which then keeps
    // its answer; a save goes to a folder of the test's own.
    void askTheCardForTheSecondAndSaveLater(DocumentShellView& shell) {
        SigningReviewView* view = reviewView(shell);
        ASSERT_NE(view, nullptr);
        shell.show();
        settleSession();
        ASSERT_NO_FATAL_FAILURE(askTheCardForTheSecond(*view));
        TestTokens::holdSignatures(true);
        std::filesystem::create_directories(root / "out");
        destinations->answer = ChosenPublicationDestination{
            {root / "out", "Contract saved.pdf", DocumentNamingPolicy::exactNameOnly}, root / "out" / "Contract saved.pdf"};
    }

    std::shared_ptr<const PlatformTokenModule> testCard = std::make_shared<const PlatformTokenModule>(TestTokens::configuration());
    std::shared_ptr<testing::HeldAuthority> authority = std::make_shared<testing::HeldAuthority>(testing::HeldAuthority::Call::timestamp);
    // Runs as the program decides to leave, right before the card's ending.
    std::function<void()> beforeTheEnding;
};

// A save asked for while the card is asked for the next signature says so in a note: while the
// PIN dialog is open, how to save without that signature; once the card signs (here it keeps its
// answer), in the same note, that the card made it, that Tesk finishes it and nothing stops it,
// and that the save follows; so also while its time stamp is awaited. The note goes as the save
// goes on.
TEST_F(SigningOnTheCardTest, TheNoteOfASaveThatWaitsFollowsTheCard) {
    DocumentShellView shell(*model);
    ASSERT_NO_FATAL_FAILURE(askTheCardForTheSecondAndSaveLater(shell));
    int left = 0;
    askBeforeDiscardingSignatures(*model, &shell, [&] { ++left; });
    ASSERT_NE(unsavedSignaturesQuestion(&shell), nullptr);
    unsavedSignaturesQuestion(&shell)->findChild<QPushButton*>("save")->click();
    QApplication::processEvents(); // its turn comes once the question's end is handled
    QMessageBox* note = saveWaitsForCardNote(&shell);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    const auto says = [note] {
        return std::vector<std::string>{note->windowTitle().toStdString(), note->text().toStdString(),
                                        note->informativeText().toStdString()};
    };
    const std::vector<std::string> pinDialogOpen{
        "Waiting for the card", "Waiting for the card",
        "Your card is asked for the next signature. Tesk saves once the card has answered, and that signature too if the card "
        "makes it. To save without it, cancel the PIN dialog of the card software or the desktop."};
    const std::vector<std::string> finishing{
        "Finishing the signature the card made", "Finishing the signature the card made",
        "The card has made the next signature. Tesk is finishing it, which cannot be stopped, and saves once it is finished."};
    EXPECT_EQ(says(), pinDialogOpen);

    TestTokens::releasePinDialog();
    TestTokens::waitForHeldSignature();
    settle([&] { return session->isFinishingSignature() && executor.pending() == 0; });
    QApplication::processEvents();
    ASSERT_EQ(saveWaitsForCardNote(&shell), note) << "the note is not the one shown";
    EXPECT_EQ(says(), finishing) << "the card signs and keeps its answer";

    TestTokens::holdSignatures(false);
    authority->waitUntilEntered();
    settle([&] {
        return session->progress.get() && session->progress.get()->stage == SigningProgressStage::requestingTimestamp;
    });
    QApplication::processEvents();
    ASSERT_EQ(saveWaitsForCardNote(&shell), note);
    EXPECT_EQ(says(), finishing) << "the time stamp is awaited";

    authority->release();
    settle([&] {
        QApplication::processEvents();
        return !model->isPublishing.get() && !session->isBusy();
    });
    EXPECT_EQ(saveWaitsForCardNote(&shell), nullptr);
    EXPECT_EQ(model->savedSignatureCount(), 1u) << "the signature without its time stamp is in no file";
    EXPECT_TRUE(session->holdsSignatureAwaitingTimestamp());
    EXPECT_EQ(left, 0) << "left the signature that waits for its time stamp";
}

// The card answers the next signature just as the person decides to quit (the PIN was typed as
// Discard was chosen): the program stays for that signature, and nothing is ended while it is
// being finished. Cancel in the question that waits for it, or in the question that follows it,
// leaves a card that asks for its PIN and signs the next signature; quitting then ends it.
class LeavingAsTheCardAnswersTest : public SigningOnTheCardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LeavingAsTheCardAnswersTest, ACancelLeavesACardThatSigns) {
    const std::string cancelledIn = GetParam();
    MainWindow window(mainWindowScreen(), [](const std::string&) {});
    window.showDocumentShell(*model);
    auto* shell = dynamic_cast<DocumentShellView*>(window.centralWidget());
    ASSERT_NE(shell, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SigningReviewView* view = reviewView(*shell);
    ASSERT_NE(view, nullptr);
    settleSession();
    ASSERT_NO_FATAL_FAILURE(askTheCardForTheSecond(*view));
    beforeTheEnding = [&] {
        TestTokens::releasePinDialog();
        authority->waitUntilEntered(); // the card has answered, and the time stamp is asked for
    };
    const auto shown = [&] {
        QApplication::processEvents();
        QApplication::processEvents();
        return unsavedSignaturesQuestion(&window) ? "unsaved-signatures"
               : finishingSignatureQuestion(&window) ? "finishing-signature"
                                                      : "";
    };

    bool quit = false;
    window.quitWhenAllowed([&] { quit = true; });
    ASSERT_EQ(std::string(shown()), "unsaved-signatures");
    unsavedSignaturesQuestion(&window)->findChild<QPushButton*>("discard")->click();
    ASSERT_EQ(std::string(shown()), "finishing-signature");
    EXPECT_FALSE(quit);
    if (cancelledIn == "finishing-signature") {
        finishingSignatureQuestion(&window)->findChild<QPushButton*>("cancel")->click();
    }
    authority->release();
    settle([&] {
        QApplication::processEvents();
        return !session->isBusy();
    });
    ASSERT_TRUE(session->holdsSignatureAwaitingTimestamp());
    // The time stamp's failure is read first.
    QDialog* sheet = nullptr;
    settle([&] {
        QApplication::processEvents();
        for (QDialog* shownSheet : window.findChildren<QDialog*>("failure-sheet")) {
            sheet = shownSheet->isVisible() ? shownSheet : sheet;
        }
        return sheet != nullptr;
    });
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QPushButton*>("ok")->click();
    if (cancelledIn == "unsaved-signatures") {
        ASSERT_EQ(std::string(shown()), "unsaved-signatures");
        unsavedSignaturesQuestion(&window)->findChild<QPushButton*>("cancel")->click();
    }
    EXPECT_EQ(std::string(shown()), "");
    EXPECT_FALSE(quit);

    // The person stays: keeps the second signature without its time stamp and makes the third.
    session->completeAtBaselineB(true);
    settleSession();
    ASSERT_EQ(session->results->size(), 2u);
    session->prepareNextSignature();
    settleSession();
    ASSERT_EQ(session->stage->kind, SigningSessionStage::reviewing);
    TestTokens::pinentry("answer");
    session->confirmAndSign();
    settleSession();
    EXPECT_EQ(TestTokens::pinentryRuns(), 1) << "the card asked for no PIN";
    EXPECT_EQ(session->results->size(), 3u) << "the card refused the next signature";
    EXPECT_EQ(session->stage->kind, SigningSessionStage::completed);

    window.quitWhenAllowed([&] { quit = true; });
    ASSERT_EQ(std::string(shown()), "unsaved-signatures");
    unsavedSignaturesQuestion(&window)->findChild<QPushButton*>("discard")->click();
    QApplication::processEvents();
    EXPECT_TRUE(quit);
}

// The card signs just as the person chooses Save… in the question (the PIN was typed as they
// chose it): the save waits for the signature being finished, and the note that says so shows.
TEST_F(SigningOnTheCardTest, ASaveChosenAsTheCardSignsSaysItWaitsForTheFinishing) {
    DocumentShellView shell(*model);
    ASSERT_NO_FATAL_FAILURE(askTheCardForTheSecondAndSaveLater(shell));
    askBeforeDiscardingSignatures(*model, &shell, [] {});
    ASSERT_NE(unsavedSignaturesQuestion(&shell), nullptr);
    bool signs = false;
    auto cardSigns = model->isPublishing.observe([&] {
        if (model->isPublishing.get() && !std::exchange(signs, true)) {
            TestTokens::releasePinDialog();
            TestTokens::waitForHeldSignature();
        }
    });
    unsavedSignaturesQuestion(&shell)->findChild<QPushButton*>("save")->click();
    ASSERT_TRUE(signs);
    QApplication::processEvents(); // its turn comes once the question's end is handled
    QMessageBox* note = saveWaitsForCardNote(&shell);
    ASSERT_NE(note, nullptr) << "the save waits for the card's signature, and nothing says so";
    EXPECT_EQ(note->text().toStdString(), "Finishing the signature the card made");

    TestTokens::holdSignatures(false);
    authority->release();
    settle([&] {
        QApplication::processEvents();
        return !model->isPublishing.get() && !session->isBusy();
    });
    EXPECT_EQ(saveWaitsForCardNote(&shell), nullptr);
}

INSTANTIATE_TEST_SUITE_P(CancelledIn, LeavingAsTheCardAnswersTest, ::testing::Values("finishing-signature", "unsaved-signatures"));

// The push buttons of the screens drawn as the default, shown or not.
std::vector<QPushButton*> drawnAsDefault(QWidget& shell) {
    std::vector<QPushButton*> drawn;
    for (QPushButton* button : shell.findChildren<QPushButton*>()) {
        if (button->isDefault() && button->window() == shell.window() && button->isVisible()) {
            drawn.push_back(button);
        }
    }
    return drawn;
}

// Keys alone sign the plan: each screen opens with the keyboard on its main step, which is the
// button drawn as the default, and Return presses it; the next review's keyboard is on its
// confirmation, not on "Cancel this signature".
TEST_F(SigningReviewViewTest, EachScreenOpensWithTheKeyboardOnItsMainStepWhichReturnPresses) {
    DocumentShellView shell(*model);
    ASSERT_TRUE(showActive(shell));
    std::filesystem::create_directories(root / "out");
    destinations->answer = ChosenPublicationDestination{{root / "out", "Contract-signed.pdf", DocumentNamingPolicy::exactNameOnly},
                                                        root / "out" / "Contract-signed.pdf"};
    struct Step {
        const char* screen;
        std::function<bool()> shown;
        const char* button;
    };
    const std::vector<Step> steps{
        {"the first review", [&] { return session->stage->kind == Kind::reviewing; }, "Sign this signature"},
        {"between the two", [&] { return session->results->size() == 1u && session->stage->kind == Kind::idle; },
         "Prepare signature 2 of 2"},
        {"the second review", [&] { return session->results->size() == 1u && session->stage->kind == Kind::reviewing; },
         "Sign this signature"},
        {"the result", [&] { return phase() == DocumentShellState::Phase::result; }, "Save signed document…"},
        {"the saved result", [&] { return model->published.get() && !model->isPublishing.get(); }, "Show in Folder"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.screen);
        settle([&] {
            QApplication::processEvents();
            return !session->isBusy() && step.shown();
        });
        QApplication::processEvents(); // the screen shown, and its keyboard placed
        const auto buttons = shell.findChildren<QPushButton*>();
        const auto main = std::find_if(buttons.begin(), buttons.end(), [&](QPushButton* b) { return b->isVisible() && b->text() == step.button; });
        ASSERT_NE(main, buttons.end());
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        EXPECT_EQ(focused ? focused->text().toStdString() : "nothing", step.button);
        if (std::string_view(step.screen) != "the saved result") {
            EXPECT_EQ(drawnAsDefault(shell), std::vector<QPushButton*>{*main});
        }
        readTheReview();
        QTest::keyClick(*main, Qt::Key_Return);
    }
    settle([&] { return !revealer->revealed.empty(); });
}

// Which button a Return typed where the keyboard stands presses; the buttons do nothing else here.
QAbstractButton* pressedByReturn(QWidget& screen) {
    std::map<QAbstractButton*, int> presses;
    for (QAbstractButton* button : screen.findChildren<QAbstractButton*>()) {
        QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
        QObject::connect(button, &QAbstractButton::clicked, [&presses, button] { ++presses[button]; });
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_LE(presses.size(), 1u);
    return presses.empty() ? nullptr : presses.begin()->first;
}

// A focused button takes Return as it takes Space, and is drawn as the default meanwhile; with the
// keyboard elsewhere on a screen, Return presses the button drawn as the default.
TEST_F(SigningReviewViewTest, ReturnPressesTheFocusedButtonElseTheOneDrawnAsTheDefault) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(showActive(shell));
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    const auto between = [&] {
        session->changes.batch([&] {
            session->stage.set(SigningSessionModel::Stage{});
            session->review.set(std::nullopt);
            session->results.set({tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt)});
        });
    };
    const auto stopped = [&] { session->interruption.set(SigningInterruption::timestamp(2, lowercaseHex(bob.rawBytes()))); };
    const auto valueOnTheCard = [&]() -> QWidget* {
        for (QLabel* label : view->reviewDetail()->findChildren<QLabel*>()) {
            if (label->focusPolicy() != Qt::NoFocus && label->isVisible()) return label;
        }
        return nullptr;
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<QWidget*()> focus;
        std::function<QAbstractButton*()> pressed;
    };
    const std::vector<Case> cases{
        {"the review, on Cancel", {}, [&] { return view->cancelButton(); }, [&] { return view->cancelButton(); }},
        {"the review, on Back to plan", {}, [&] { return view->backToPlanButton(); }, [&] { return view->backToPlanButton(); }},
        {"the review, on a copy button", {}, [&] { return view->findChild<QToolButton*>("copy-full-value"); },
         [&] { return view->findChild<QToolButton*>("copy-full-value"); }},
        {"the review, on a value of its card", {}, valueOnTheCard, [&] { return view->primaryButton(); }},
        {"between two, on Stop and save", between, [&] { return view->stopAndSaveButton(); },
         [&] { return view->stopAndSaveButton(); }},
        {"between two, on the screen", {}, [&] { return view; }, [&] { return view->primaryButton(); }},
        {"the recovery, on its acknowledgement", stopped, [&] { return view->recoveryView()->trustedTimeAcknowledgement(); },
         [&] { return view->recoveryView()->retryTimestampButton(); }},
        {"the recovery, on Throw this signature away", {}, [&] { return view->recoveryView()->abandonButton(); },
         [&] { return view->recoveryView()->abandonButton(); }},
    };
    readTheReview();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) {
            c.arrange();
            QApplication::processEvents();
        }
        QWidget* focus = c.focus();
        ASSERT_NE(focus, nullptr);
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QAbstractButton* expected = c.pressed();
        auto* push = qobject_cast<QPushButton*>(expected);
        EXPECT_EQ(drawnAsDefault(shell), push ? std::vector<QPushButton*>{push} : std::vector<QPushButton*>{});
        EXPECT_EQ(pressedByReturn(*view), expected);
    }
}

// A control that holds the keyboard and goes with a change (here a save under way disables it)
// hands it to the screen's main step, not to the next control in line, which is "Discard
// everything not saved" here.
TEST_F(SigningReviewViewTest, AControlThatGoesHandsTheKeyboardToTheMainStep) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(showActive(shell));
    settleSession();
    session->changes.batch([&] {
        session->results.set({tesk::testing::madeSignature(1, 1, PadesSignatureProfile::baselineB, std::nullopt, std::nullopt)});
        session->interruption.set(SigningInterruption::timestamp(2, lowercaseHex(bob.rawBytes())));
    });
    SigningRecoveryView* recovery = view->recoveryView();
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), recovery->retryTimestampButton());
    recovery->partialResultAcknowledgement()->setChecked(true);
    recovery->savePartialButton()->setFocus(Qt::TabFocusReason);
    model->isPublishing.set(true);
    EXPECT_FALSE(recovery->savePartialButton()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), recovery->retryTimestampButton());
    model->isPublishing.set(false);
}

// The sheet of a failed save closes with the keyboard on the result's main step again, wherever
// the person took it while the save ran.
TEST_F(SigningReviewViewTest, TheSheetOfAFailedSaveClosesWithTheKeyboardOnSave) {
    DocumentShellView shell(*model);
    ASSERT_TRUE(showActive(shell));
    signEverySignature(shell);
    QApplication::processEvents();
    auto* result = dynamic_cast<SigningResultView*>(shell.screenWidget());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), result->saveButton());
    destinations->answer =
        ChosenPublicationDestination{{root / "missing", "x.pdf", DocumentNamingPolicy::exactNameOnly}, root / "missing" / "x.pdf"};
    QTest::keyClick(result->saveButton(), Qt::Key_Return);
    result->copyButton()->setFocus(Qt::TabFocusReason);
    settle([&] {
        QApplication::processEvents();
        return !model->isPublishing.get() && shell.failureSheet() && shell.failureSheet()->isVisible();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle([&] {
        QApplication::processEvents();
        return !shell.failureSheet();
    });
    QApplication::setActiveWindow(&shell);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), result->saveButton());
}

// The time-stamp authority that never answers in time: each request times out, once the test
// lets it when it holds them.
class UnansweringAuthority final : public SignaturePlanTimestampProviding {
public:
    void lookUpAuthority(const std::string&) override {}
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t>, const TimestampAuthorityHint&,
                                                                    const CmsLimits&) override {
        std::unique_lock lock(mutex_);
        ++asked_;
        changed_.notify_all();
        tesk::waits::waitUntil(changed_, lock, [&] { return !holds_; }, "the test to let the authority time out");
        throw TspTransportError(TspTransportError::Reason::timedOut);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holds_ = true;
    }
    void waitUntilAsked(int times) {
        std::unique_lock lock(mutex_);
        tesk::waits::waitUntil(changed_, lock, [&] { return asked_ >= times; }, "the time-stamp authority to be asked " + std::to_string(times) + " times");
    }
    void release() {
        std::lock_guard lock(mutex_);
        holds_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    bool holds_ = false;
};

class TimeStampFailureTest : public SigningReviewViewTest {
protected:
    void prepareModel() override { timestamps = authority; }
    std::vector<SignatureJob> plannedJobs() const override {
        std::vector<SignatureJob> jobs = testing::ordinaryJobs(2, bob);
        for (SignatureJob& job : jobs) {
            job.profile = PadesSignatureProfile::baselineT;
            job.timestampAuthority = TimestampAuthorityHint{"unanswering"};
        }
        return jobs;
    }
    std::shared_ptr<UnansweringAuthority> authority = std::make_shared<UnansweringAuthority>();
};

// After the time-out's sheet closes the keyboard is on "Ask the time-stamp authority again", the
// button drawn as the default; while the authority is asked again, the choices that would do
// nothing are shown disabled ("Discard everything not saved" waits for the answer, then asks);
// the sheet's title and text give the one cause.
TEST_F(TimeStampFailureTest, TheKeyboardIsOnAskingAgainAndWhatWouldDoNothingIsDisabled) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(showActive(shell));
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    EXPECT_EQ(QApplication::focusWidget(), view->primaryButton());
    readTheReview();
    QTest::keyClick(view->primaryButton(), Qt::Key_Return);

    const auto sheetOpens = [&] {
        settle([&] {
            QApplication::processEvents();
            return !session->isBusy() && view->failureSheet() && view->failureSheet()->isVisible();
        });
    };
    const auto sheetCloses = [&](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        settle([&] {
            QApplication::processEvents();
            return !view->failureSheet();
        });
        QApplication::setActiveWindow(&shell);
        QApplication::processEvents();
    };
    sheetOpens();
    EXPECT_EQ(view->failureSheet()->findChild<QLabel*>("title")->text().toStdString(), "The time-stamp authority did not answer");
    EXPECT_EQ(view->failureSheet()->findChild<QLabel*>("explanation")->text().toStdString(),
              "The time-stamp authority did not answer in time. No time-stamp was issued.");
    sheetCloses(Qt::Key_Return);
    SigningRecoveryView* recovery = view->recoveryView();
    ASSERT_NE(recovery, nullptr);
    QPushButton* again = recovery->retryTimestampButton();
    EXPECT_EQ(QApplication::focusWidget(), again);
    EXPECT_EQ(drawnAsDefault(shell), std::vector<QPushButton*>{again});

    authority->hold();
    QTest::keyClick(again, Qt::Key_Return);
    authority->waitUntilAsked(2);
    QApplication::processEvents();
    ASSERT_TRUE(session->isBusy());
    recovery->trustedTimeAcknowledgement()->setChecked(true);
    for (QPushButton* choice : {again, recovery->keepWithoutTimestampButton(), recovery->abandonButton()}) {
        SCOPED_TRACE(choice->text().toStdString());
        EXPECT_TRUE(choice->isVisible());
        EXPECT_FALSE(choice->isEnabled());
    }
    EXPECT_TRUE(recovery->discardButton()->isEnabled());
    EXPECT_NE(QApplication::focusWidget(), view->cancelButton());
    // Wherever the person took the keyboard meanwhile, the closed sheet leaves it on the main step.
    recovery->discardButton()->setFocus(Qt::TabFocusReason);

    authority->release();
    sheetOpens();
    sheetCloses(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), again);
    for (QPushButton* choice : {again, recovery->keepWithoutTimestampButton(), recovery->abandonButton()}) {
        EXPECT_TRUE(choice->isEnabled());
    }
}

// Home and End in the list of made signatures go to the first and the last of them, as in the
// page rail, the last one from its top even where it is taller than the list; and Return there
// saves, the screen's main step.
TEST_F(SigningReviewViewTest, HomeAndEndInTheResultListGoToTheFirstAndTheLastSignature) {
    DocumentShellView shell(*model);
    shell.resize(DocumentShellView::minimumWidth, DocumentShellView::minimumHeight);
    ASSERT_TRUE(showActive(shell));
    signEverySignature(shell);
    QApplication::processEvents();
    auto* result = dynamic_cast<SigningResultView*>(shell.screenWidget());
    ASSERT_NE(result, nullptr);
    QScrollArea* list = result->cardsArea();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the window is small enough for the list to scroll";
    const auto topShown = [&](QWidget* card) {
        const int top = card->mapTo(list->viewport(), QPoint(0, 0)).y();
        return top >= 0 && top < list->viewport()->height();
    };
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_TRUE(topShown(result->cards().back()));
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(topShown(result->cards().front()));

    // A list shorter than the last signature: End shows that one's top, not the list's bottom.
    QWidget* last = result->cards().back();
    list->setMaximumHeight(last->height() / 2);
    settle([&] {
        QApplication::processEvents();
        return list->viewport()->height() < last->height();
    });
    ASSERT_LT(list->viewport()->height(), last->height());
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_TRUE(topShown(last));
    EXPECT_LT(bar->value(), bar->maximum()) << "the list's bottom lies below the signature's top";
    list->setMaximumHeight(QWIDGETSIZE_MAX);
    EXPECT_EQ(pressedByReturn(*result), result->saveButton());
}

// ---- consent: a deliberate press on a review that has been on screen

using Millis = std::chrono::milliseconds;

// Keys given as the window system gives them, timed on the test's press clock.
class ConsentTest : public SigningReviewViewTest {
protected:
    // The window shown as the active one, at the first signature's review.
    void showTheFirstReview(DocumentShellView& shell) {
        ASSERT_NE(reviewView(shell), nullptr);
        ASSERT_TRUE(showActive(shell));
        settleSession();
        ASSERT_EQ(session->stage->kind, Kind::reviewing);
        QApplication::processEvents();
    }

    // A key pressed or released at the window system's time `stamp` (the test's clock, in ms),
    // with or without Qt's flag of a repeat, to the widget with the keyboard.
    static void sendKey(QEvent::Type type, Qt::Key key, Millis stamp, bool repeat = false) {
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
        QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
        event.setTimestamp(static_cast<quint64>(stamp.count()));
        QWidget* to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr);
        QApplication::sendEvent(to, &event);
    }
    // A whole keystroke now: pressed, and let go 10 ms later.
    void type(Qt::Key key) {
        sendKey(QEvent::KeyPress, key, now);
        now += Millis(10);
        sendKey(QEvent::KeyRelease, key, now);
    }
    // The key held from now until `until`: its repeats every 40 ms, as X gives them (a release and a
    // press at the same instant, without Qt's flag) or as flagged presses; let go at the end.
    void hold(Qt::Key key, Millis until, bool flagged) {
        sendKey(QEvent::KeyPress, key, now);
        while (now + Millis(40) < until) {
            now += Millis(40);
            if (!flagged) {
                sendKey(QEvent::KeyRelease, key, now);
            }
            sendKey(QEvent::KeyPress, key, now, flagged);
        }
        now = until;
        sendKey(QEvent::KeyRelease, key, now);
    }

};

// Four signatures: three of them to hold keys on.
class HeldKeyTest : public ConsentTest {
protected:
    std::vector<SignatureJob> plannedJobs() const override { return testing::ordinaryJobs(4, bob); }
};

// The review's confirmation takes a press only when it began an arming time (at least the
// double-click interval) after the review came on screen: a second Return, Enter or Space meant
// for "Prepare…", a click, a double-click's second press, or a key pressed early and held, press
// nothing; it is drawn unarmed meanwhile, with the keyboard on it; a press after that confirms.
TEST_F(ConsentTest, TheReviewTakesOnlyAPressBegunAnArmingTimeAfterItShows) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    QPushButton* sign = view->primaryButton();
    ASSERT_EQ(QApplication::focusWidget(), sign);
    PressArming* arming = PressArming::of(*sign);
    ASSERT_NE(arming, nullptr);
    EXPECT_FALSE(arming->armed());
    EXPECT_TRUE(sign->property("tesk-unarmed").toBool());
    EXPECT_TRUE(sign->isEnabled());
    const QImage unarmedLook = sign->grab().toImage();
    int confirmed = 0;
    QObject::disconnect(sign, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(sign, &QAbstractButton::clicked, [&] { ++confirmed; });

    const Millis shown = now;
    const Millis armed = armingTime();
    ASSERT_GE(armed, Millis(400));
    struct Press {
        const char* name;
        Millis at; // after the review came
        std::function<void()> press;
        int confirms;
    };
    // Clicks made now, on the window system's clock the keys are on.
    const auto click = [&] {
        QTest::lastMouseTimestamp = static_cast<int>(now.count()) - 1;
        QTest::mouseClick(sign, Qt::LeftButton);
    };
    const auto doubleClick = [&] {
        QTest::lastMouseTimestamp = static_cast<int>(now.count()) - 1;
        QTest::mousePress(sign, Qt::LeftButton);
        QTest::lastMouseTimestamp = static_cast<int>(now.count()) - 1;
        QTest::mouseRelease(sign, Qt::LeftButton);
        QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(sign->rect().center()), sign->mapToGlobal(QPointF(sign->rect().center())),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sign, &second);
        QTest::lastMouseTimestamp = static_cast<int>(now.count()) - 1;
        QTest::mouseRelease(sign, Qt::LeftButton);
    };
    const std::vector<Press> presses{
        {"Return at once", Millis(0), [&] { type(Qt::Key_Return); }, 0},
        {"Return 20 ms after", Millis(20), [&] { type(Qt::Key_Return); }, 0},
        {"Enter 80 ms after", Millis(80), [&] { type(Qt::Key_Enter); }, 0},
        {"Space 150 ms after", Millis(150), [&] { type(Qt::Key_Space); }, 0},
        {"a click 200 ms after", Millis(200), click, 0},
        {"a double-click 250 ms after", Millis(250), doubleClick, 0},
        {"Return just before the arming time, held long past it (X's repeats)", armed - Millis(1),
         [&] { hold(Qt::Key_Return, shown + armed + Millis(600), false); }, 0},
        {"Return once armed", armed + Millis(700), [&] { type(Qt::Key_Return); }, 1},
        {"Enter once armed", armed + Millis(800), [&] { type(Qt::Key_Enter); }, 1},
        {"Space once armed", armed + Millis(900), [&] { type(Qt::Key_Space); }, 1},
        {"a click once armed", armed + Millis(1000), click, 1},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.name);
        ASSERT_LE(now, shown + p.at) << "the table runs forward in time";
        now = shown + p.at;
        const int before = confirmed;
        p.press();
        EXPECT_EQ(confirmed - before, p.confirms);
        EXPECT_EQ(QApplication::focusWidget(), sign);
    }
    EXPECT_TRUE(arming->armed());
    settle([&] {
        QApplication::processEvents();
        return !sign->property("tesk-unarmed").toBool();
    });
    EXPECT_NE(sign->grab().toImage(), unarmedLook) << "drawn otherwise once armed";
}

// Space pressed on the confirmation within its arming time and held long past it confirms nothing,
// whether its repeats come as X's pairs of a release and a press or with Qt's flag: it is timed
// from when its keystroke began, not when a repeat comes.
TEST_F(ConsentTest, ASpaceBegunEarlyAndHeldPastTheArmingTimeConfirmsNothing) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    QPushButton* sign = view->primaryButton();
    ASSERT_EQ(QApplication::focusWidget(), sign);
    int confirmed = 0;
    QObject::disconnect(sign, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(sign, &QAbstractButton::clicked, [&] { ++confirmed; });
    for (const bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged repeats" : "X's pairs");
        PressArming::of(*sign)->armFromNow();
        const Millis shown = now;
        now = shown + armingTime() / 2;
        hold(Qt::Key_Space, shown + armingTime() + Millis(600), flagged);
        EXPECT_EQ(confirmed, 0);
        EXPECT_FALSE(sign->isDown());
    }
}

// A key held down presses once: held on "Prepare signature N of M", it prepares the signature and
// presses nothing on the review that comes, also long after its arming time, whether its repeats
// carry Qt's flag or come as X's pairs of a release and a press; let go and pressed again, it
// confirms.
TEST_F(HeldKeyTest, AKeyHeldThroughTheNextReviewConfirmsNothing) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    view->primaryButton()->click(); // the first signature, confirmed by the program
    struct Hold {
        const char* name;
        Qt::Key key;
        bool flagged;
    };
    const std::vector<Hold> holds{
        {"Return, X's pairs", Qt::Key_Return, false},
        {"Return, flagged repeats", Qt::Key_Return, true},
        {"Space, X's pairs", Qt::Key_Space, false},
    };
    for (const Hold& h : holds) {
        SCOPED_TRACE(h.name);
        settleSession();
        QApplication::processEvents();
        ASSERT_EQ(view->screen().primary, SigningReviewScreen::Primary::prepare);
        ASSERT_EQ(QApplication::focusWidget(), view->primaryButton());
        const std::size_t made = session->results->size();
        now += Millis(1000);
        sendKey(QEvent::KeyPress, h.key, now);
        if (h.key == Qt::Key_Space) {
            // Space presses on its release: the first of X's pairs.
            now += Millis(500);
            sendKey(QEvent::KeyRelease, h.key, now);
            sendKey(QEvent::KeyPress, h.key, now);
        }
        settleSession();
        QApplication::processEvents();
        ASSERT_EQ(session->stage->kind, Kind::reviewing);
        const Millis until = now + armingTime() + Millis(800);
        while (now + Millis(40) < until) {
            now += Millis(40);
            if (!h.flagged) {
                sendKey(QEvent::KeyRelease, h.key, now);
            }
            sendKey(QEvent::KeyPress, h.key, now, h.flagged);
            QApplication::processEvents();
        }
        EXPECT_EQ(session->stage->kind, Kind::reviewing);
        EXPECT_EQ(session->results->size(), made);
        now += Millis(40);
        sendKey(QEvent::KeyRelease, h.key, now);
        EXPECT_EQ(session->stage->kind, Kind::reviewing) << "let go, it presses nothing";
        now += Millis(300);
        type(h.key);
        EXPECT_NE(session->stage->kind, Kind::reviewing) << "pressed again, it confirms";
    }
}

// The keyboard stays where the person put it when the screen turns to its next step: on "Cancel
// this signature", taken there while the signature was prepared, when the review comes; from the
// screen itself (where it waits while work runs) it goes to the review's confirmation. Each step
// places it once, not again on each refresh of the same step.
TEST_F(ConsentTest, TheKeyboardStaysOnTheControlThePersonPutItOn) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    const SigningJobReview review = *session->review.get();
    int placedOnSign = 0;
    struct FocusCount final : QObject {
        int& count;
        explicit FocusCount(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::FocusIn;
            return false;
        }
    } counting(placedOnSign);
    view->primaryButton()->installEventFilter(&counting);
    const auto preparing = [&] {
        session->changes.batch([&] {
            session->review.set(std::nullopt);
            session->stage.set(SigningSessionModel::Stage{Kind::preparing, {}});
        });
        QApplication::processEvents();
    };
    const auto reviewArrives = [&] {
        session->changes.batch([&] {
            session->stage.set(SigningSessionModel::Stage{Kind::reviewing, {}});
            session->review.set(review);
        });
        QApplication::processEvents();
    };
    struct Case {
        const char* name;
        std::function<QWidget*()> putOn; // during the preparation; none: the keyboard is left there
        std::function<QWidget*()> after;
        Qt::FocusReason by = Qt::TabFocusReason;
        bool windowAway = false; // another window made active meanwhile, then this one again
    };
    const std::vector<Case> cases{
        {"left on the screen", {}, [&] { return view->primaryButton(); }},
        {"on Cancel", [&] { return view->cancelButton(); }, [&] { return view->cancelButton(); }},
        {"on Back to plan", [&] { return view->backToPlanButton(); }, [&] { return view->backToPlanButton(); }},
        {"clicked on Cancel", [&] { return view->cancelButton(); }, [&] { return view->cancelButton(); }, Qt::MouseFocusReason},
        {"clicked on Back to plan, the window away and back", [&] { return view->backToPlanButton(); },
         [&] { return view->backToPlanButton(); }, Qt::MouseFocusReason, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preparing();
        ASSERT_TRUE(view->cancelButton()->isVisible() && view->cancelButton()->isEnabled());
        if (!c.putOn) {
            EXPECT_EQ(QApplication::focusWidget(), view) << "the confirmation went: the keyboard waits on the screen";
        }
        if (c.putOn) {
            c.putOn()->setFocus(c.by);
        }
        if (c.windowAway) {
            QWidget other;
            other.show();
            QApplication::setActiveWindow(&other);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            QApplication::setActiveWindow(&shell);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
            ASSERT_EQ(QApplication::focusWidget(), c.after()) << "given back as the window comes back";
        }
        placedOnSign = 0;
        reviewArrives();
        EXPECT_EQ(QApplication::focusWidget(), c.after());
        EXPECT_EQ(placedOnSign, c.putOn ? 0 : 1);
        // Refreshes of the same step (here the window's model changing) leave it where it is.
        model->isPublishing.set(true);
        model->isPublishing.set(false);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), c.after());
        EXPECT_EQ(placedOnSign, c.putOn ? 0 : 1);
    }
    // From "Try this signature again" of a stopped signature the review comes with the keyboard on
    // its confirmation, not where the turn of the screen's page put it (its first copy button).
    view->primaryButton()->setFocus();
    session->changes.batch([&] {
        session->review.set(std::nullopt);
        session->stage.set(SigningSessionModel::Stage::failed("stopped"));
        session->interruption.set(SigningInterruption::job(1, "The card was removed."));
    });
    QApplication::processEvents();
    ASSERT_NE(view->recoveryView(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), view->recoveryView()->retryJobButton());
    session->changes.batch([&] {
        session->interruption.set(std::nullopt);
        session->stage.set(SigningSessionModel::Stage{Kind::reviewing, {}});
        session->review.set(review);
    });
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), view->primaryButton());
    // Return meant for Cancel cancels, and signs nothing.
    preparing();
    view->cancelButton()->setFocus(Qt::TabFocusReason);
    reviewArrives();
    readTheReview();
    EXPECT_EQ(pressedByReturn(*view), view->cancelButton());
}

// The confirmation is armed anew when its window is made active again (the review is on screen
// again only from then), and not by a refresh of the same review (the window's model changing);
// the keyboard put on Cancel by the person stays there across the window's return.
TEST_F(ConsentTest, TheWindowsReturnArmsTheConfirmationAnewARefreshDoesNot) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    PressArming* arming = PressArming::of(*view->primaryButton());
    ASSERT_NE(arming, nullptr);
    readTheReview();
    ASSERT_TRUE(arming->armed());
    model->isPublishing.set(true);
    model->isPublishing.set(false);
    QApplication::processEvents();
    EXPECT_TRUE(arming->armed()) << "a refresh of the same review";

    view->cancelButton()->setFocus(Qt::MouseFocusReason);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(session->stage->kind, Kind::reviewing);
    QApplication::setActiveWindow(&shell);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    EXPECT_FALSE(arming->armed()) << "the window made active again";
    EXPECT_EQ(QApplication::focusWidget(), view->cancelButton()) << "kept where the click put it";
    readTheReview();
    EXPECT_TRUE(arming->armed());
}

// Return held on a confirmation that is armed signs once: the screens its signing brings (the
// work, "Prepare signature 2 of 2") take none of its repeats.
TEST_F(ConsentTest, ReturnHeldOnAnArmedConfirmationSignsOnce) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    readTheReview();
    const Millis until = now + Millis(3000);
    sendKey(QEvent::KeyPress, Qt::Key_Return, now);
    while (now + Millis(40) < until) {
        now += Millis(40);
        sendKey(QEvent::KeyRelease, Qt::Key_Return, now);
        sendKey(QEvent::KeyPress, Qt::Key_Return, now);
        QApplication::processEvents();
        if (now.count() % 400 == 0) {
            settleSession();
        }
    }
    settleSession();
    QApplication::processEvents();
    EXPECT_EQ(session->results->size(), 1U);
    EXPECT_EQ(session->stage->kind, Kind::idle) << "nothing prepared after";
    EXPECT_EQ(view->screen().primary, SigningReviewScreen::Primary::prepare);
    sendKey(QEvent::KeyRelease, Qt::Key_Return, now);
}

// Page Down, Page Up, Home and End scroll the review from its confirmation, where it opens: in a
// small window the card's last row, below the fold under the warnings before signing, is reached
// with Page Down.
TEST_F(ConsentTest, PageDownFromTheConfirmationReachesTheEndOfTheReview) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    SigningJobReview placed = *session->review.get();
    placed.appearance = SigningAppearancePlan{SignaturePlacement{0, PdfRectangle{10, 20, 230, 90}}, "Bob", "Digitally signed",
                                              "Approved", std::nullopt};
    placed.warnings = {"First warning to consider", "Second warning to consider"};
    session->review.set(placed);
    QApplication::processEvents();
    QScrollArea* area = view->reviewArea();
    QScrollBar* bar = area->verticalScrollBar();
    const auto lastRowShown = [&] {
        for (QLabel* label : view->reviewDetail()->findChildren<QLabel*>()) {
            if (label->text() == "Signature picture") {
                const QRect shown = QRect(label->mapTo(area->viewport(), QPoint(0, 0)), label->size());
                return area->viewport()->rect().contains(shown);
            }
        }
        return false;
    };
    for (const QSize size : {QSize(960, 640), QSize(1024, 600)}) {
        SCOPED_TRACE(size.width());
        shell.resize(size);
        QApplication::processEvents();
        bar->setValue(0);
        view->primaryButton()->setFocus(Qt::TabFocusReason);
        ASSERT_FALSE(lastRowShown()) << "below the fold";
        int pages = 0;
        while (!lastRowShown() && pages < 10) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
            ++pages;
        }
        EXPECT_TRUE(lastRowShown());
        EXPECT_GT(pages, 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        EXPECT_EQ(bar->value(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        EXPECT_EQ(bar->value(), bar->maximum());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
        EXPECT_LT(bar->value(), bar->maximum());
        EXPECT_EQ(QApplication::focusWidget(), view->primaryButton());
        EXPECT_EQ(session->stage->kind, Kind::reviewing);
    }
}

// Return on the review with the keyboard away from the confirmation: on the screen itself (where
// it waits while work runs) it goes to the confirmation, drawn as the default, only once that is
// armed; a copy button takes it itself, armed or not, and copies without confirming.
TEST_F(ConsentTest, ReturnAwayFromTheConfirmationConfirmsOnlyOnceItIsArmed) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NO_FATAL_FAILURE(showTheFirstReview(shell));
    QWidget* copy = view->findChild<QToolButton*>("copy-full-value");
    ASSERT_NE(copy, nullptr);
    const Millis shown = now;
    struct Case {
        const char* name;
        QWidget* focus;
        Millis at; // after the review came
        QAbstractButton* pressed;
    };
    const std::vector<Case> cases{
        {"on the screen, at once", view, Millis(0), nullptr},
        {"on a copy button, at once", copy, Millis(20), qobject_cast<QAbstractButton*>(copy)},
        {"on the screen, just before the arming time", view, armingTime() - Millis(1), nullptr},
        {"on a copy button, once armed", copy, armingTime(), qobject_cast<QAbstractButton*>(copy)},
        {"on the screen, once armed", view, armingTime() + Millis(20), view->primaryButton()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now = shown + c.at;
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        if (c.focus == view) {
            EXPECT_EQ(drawnAsDefault(shell), std::vector<QPushButton*>{view->primaryButton()});
        }
        EXPECT_EQ(pressedByReturn(*view), c.pressed);
        EXPECT_EQ(session->stage->kind, Kind::reviewing);
    }
}

// One Page Down scrolls one page, not two nor to the end, wherever the keyboard is on the screen:
// the review from its confirmation, a copy button or the screen itself; the recovery from its
// header or the screen itself.
TEST_F(SigningReviewViewTest, OnePageDownScrollsOnePage) {
    DocumentShellView shell(*model);
    SigningReviewView* view = reviewView(shell);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(showActive(shell));
    settleSession();
    ASSERT_EQ(session->stage->kind, Kind::reviewing);
    SigningJobReview placed = *session->review.get();
    placed.appearance = SigningAppearancePlan{SignaturePlacement{0, PdfRectangle{10, 20, 230, 90}}, "Bob", "Digitally signed",
                                              "Approved", std::nullopt};
    // Both screens several pages long in the smallest window.
    placed.warnings.assign(60, "A warning to consider before signing.");
    session->review.set(placed);
    shell.resize(640, 360);
    QApplication::processEvents();
    std::string removed;
    for (int line = 0; line < 150; ++line) {
        removed += "The card was removed from its reader before the signature was made. ";
    }
    const auto stopped = [&] {
        session->changes.batch([&] {
            session->review.set(std::nullopt);
            session->stage.set(SigningSessionModel::Stage::failed("stopped"));
            session->interruption.set(SigningInterruption::job(1, removed));
        });
        QApplication::processEvents();
    };
    const auto recoveryArea = [&] { return qobject_cast<QScrollArea*>(view->recoveryView()->parentWidget()->parentWidget()); };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<QWidget*()> focus;
        std::function<QScrollArea*()> area;
    };
    const std::vector<Case> cases{
        {"the review, on the confirmation", {}, [&] { return view->primaryButton(); }, [&] { return view->reviewArea(); }},
        {"the review, on a copy button", {}, [&] { return view->findChild<QToolButton*>("copy-full-value"); },
         [&] { return view->reviewArea(); }},
        {"the review, on the screen", {}, [&] { return view; }, [&] { return view->reviewArea(); }},
        {"the recovery, on Back to plan", stopped, [&] { return view->backToPlanButton(); }, recoveryArea},
        {"the recovery, on the screen", {}, [&] { return view; }, recoveryArea},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) {
            c.arrange();
        }
        QWidget* focus = c.focus();
        ASSERT_NE(focus, nullptr);
        ASSERT_TRUE(focus->isVisible());
        QScrollBar* bar = c.area()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 2 * bar->pageStep()) << "long enough to tell one page from two or the end";
        bar->setValue(0);
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_PageDown);
        EXPECT_EQ(bar->value(), bar->pageStep());
        EXPECT_EQ(QApplication::focusWidget(), focus);
    }
}

} // namespace
} // namespace tesk::app
