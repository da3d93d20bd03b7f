#include "app/model/document/DocumentPlan.hpp"
#include "app/model/document/SnapshotPageImages.hpp"
#include "app/model/document/tests/PageImagesTestSupport.hpp"
#include "app/model/document/tests/ShellTestSupport.hpp"
#include "app/widgets/document/DocumentPageViews.hpp"
#include "app/widgets/document/DocumentReviewInspector.hpp"
#include "app/widgets/document/DocumentShellView.hpp"
#include "app/widgets/document/PageImagePicture.hpp"
#include "app/widgets/kit/ErrorRecoveryView.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/planning/PagePlacementOverlay.hpp"
#include "app/widgets/planning/PlanEditorView.hpp"
#include "app/widgets/planning/PlanRowView.hpp"
#include "app/widgets/document/PopplerPageRenderer.hpp"
#include "app/widgets/planning/LeavePlanQuestion.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainterPath>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <stop_token>
#include <thread>
#include <pthread.h>
#include <unistd.h>

namespace tesk::app {
namespace {

using testing::ScriptedPageRenderer;

// The views have no meta-object of their own, so they are found by name.
template <typename View>
View* findView(const QWidget& root, const char* name) {
    return dynamic_cast<View*>(root.findChild<QWidget*>(name));
}

// Counts the paints Qt delivers to the widgets it is installed on.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

class DocumentShellViewTest : public testing::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        teskSetPreferredLanguages({"en"});
        makePageImages = [this] { return std::make_shared<SnapshotPageImages>(executor, std::make_unique<ScriptedPageRenderer>(script)); };
    }
    void openFile(const std::filesystem::path& file) {
        model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        settleOpen();
    }
    // Main-thread work and Qt's own events, until `done`.
    void settleWithEvents(const std::function<bool()>& done) {
        settle([&] {
            QApplication::processEvents();
            return done();
        });
    }

    // The page view at `size`, repainted until its image for that size and its screen has landed.
    void drawAt(SelectedPageView& page, SnapshotPageImages& images, const QSize& size) {
        page.resize(size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        settleDrawn(page, images);
    }
    // Renders asked for from now on wait until let go (those asked before pass).
    void holdRendersFromNow() {
        const std::lock_guard guard(script->lock);
        script->passed = script->renders.size();
        script->hold = true;
    }
    // Repaints the page view until its image for its present size and screen has landed. Once a
    // repaint leaves no image shown and none being drawn, none will come: said at once.
    void settleDrawn(SelectedPageView& page, SnapshotPageImages& images) {
        const std::string awaited = "the page image for the view's " + std::to_string(page.width()) + " × " + std::to_string(page.height()) +
                                    " points at ratio " + std::to_string(page.devicePixelRatioF());
        SCOPED_TRACE("waiting for " + awaited);
        bool neverComes = false;
        settleWithEvents([&] {
            page.repaint();
            neverComes = *images.isPreviewable && !page.holdsImage() && !images.hasPendingRenders();
            return neverComes || (page.holdsImage() && !images.hasPendingRenders());
        });
        EXPECT_FALSE(neverComes) << awaited << " never comes: none is being drawn (" << images.renderCount() << " drawn, "
                                 << images.abandonedCount() << " abandoned" << (images.currentPageRequest() ? ", another held" : "") << ")";
    }

    // Real plans in place of the fakes, with an identity model that finds no card.
    void makeRealPlans() {
        makePlan = [this](const SignaturePlanMaterial& material) -> std::shared_ptr<SignaturePlanEditing> {
            SignaturePlanModel::Parts parts;
            parts.review = std::shared_ptr<const DocumentReview>(material.document, &material.document->review());
            parts.appearanceFont = material.appearanceFont;
            parts.signatureImage = material.signatureImage;
            return std::make_shared<DocumentPlan>(
                testing_support::quietIdentityModel(std::make_shared<const DocumentReview>(material.document->review()), identityExecutor),
                std::move(parts));
        };
    }

    // The window planning a two-page document with real plans, its page shown.
    std::unique_ptr<DocumentShellView> planningTwoPages() {
        makeRealPlans();
        makeModel();
        auto view = std::make_unique<DocumentShellView>(*model);
        view->resize(1400, 900);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        openFile(writePdf("a.pdf", 2));
        model->beginPlanning();
        settleWithEvents([&] { return findView<SelectedPageView>(*view->screenWidget(), "selected-page") != nullptr; });
        return view;
    }

    std::shared_ptr<ScriptedPageRenderer::Script> script = std::make_shared<ScriptedPageRenderer::Script>();
    ManualExecutor identityExecutor;
};

TEST_F(DocumentShellViewTest, ShowsTheScreenOfTheStateAndTheMenusFollowIt) {
    makeModel();
    MainWindow window(mainWindowScreen(), [](const std::string&) {});
    window.showDocumentShell(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* view = dynamic_cast<DocumentShellView*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->screenWidget()->objectName(), "empty");
    EXPECT_TRUE(window.commandAction("open")->isEnabled());
    EXPECT_FALSE(window.commandAction("close")->isEnabled());
    EXPECT_EQ(window.commandAction("open")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(window.commandAction("close")->shortcut(), QKeySequence("Ctrl+W"));
    EXPECT_EQ(window.commandAction("manual")->shortcuts(), (QList<QKeySequence>{QKeySequence("F1"), QKeySequence("Ctrl+?")}));
    EXPECT_TRUE(window.commandAction("manual")->isEnabled());
    EXPECT_TRUE(window.commandAction("about")->isEnabled());
    EXPECT_TRUE(window.commandAction("settings")->isEnabled());
    EXPECT_EQ(window.commandAction("settings")->shortcut(), QKeySequence("Ctrl+,"));
    window.resize(100, 100);
    EXPECT_GE(window.centralWidget()->width(), 720);
    EXPECT_GE(window.centralWidget()->height(), 480);

    model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(writePdf("a.pdf", 2).string())));
    ASSERT_TRUE(model->state()->isOpening());
    EXPECT_EQ(view->screenWidget()->objectName(), "busy");
    EXPECT_FALSE(window.commandAction("open")->isEnabled());
    EXPECT_FALSE(window.commandAction("close")->isEnabled());
    settleOpen();
    ASSERT_NE(model->state()->document(), nullptr);
    EXPECT_EQ(view->screenWidget()->objectName(), "workspace");
    EXPECT_TRUE(window.commandAction("open")->isEnabled());
    EXPECT_TRUE(window.commandAction("close")->isEnabled());
    EXPECT_NE(findView<PageRailView>(*view->screenWidget(), "page-rail"), nullptr);
    EXPECT_NE(findView<DocumentReviewInspector>(*view->screenWidget(), "review-inspector"), nullptr);

    model->returnToReview();
    ASSERT_EQ(phase(), DocumentShellState::Phase::reviewing);
    EXPECT_EQ(view->screenWidget()->objectName(), "workspace");

    window.commandAction("close")->trigger();
    settleOpen();
    EXPECT_EQ(view->screenWidget()->objectName(), "empty");
    EXPECT_FALSE(window.commandAction("close")->isEnabled());
    EXPECT_TRUE(controlsWithoutAccessibleName(window).empty());
}

// Each code of a finding's details stands whole on its own line after its label, even in the
// narrowest window.
TEST_F(DocumentShellViewTest, TheFindingDetailsShowEachCodeWholeOnItsOwnLabelledLine) {
    makeModel();
    DocumentShellView view(*model);
    view.resize(720, 480);
    view.show();
    std::ifstream whole(writePdf("whole.pdf"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(whole), {}};
    openFile(write("cut.pdf", bytes.substr(0, bytes.size() / 2)));
    auto* inspector = findView<DocumentReviewInspector>(*view.screenWidget(), "review-inspector");
    ASSERT_NE(inspector, nullptr);
    auto* row = inspector->findChild<QWidget*>("unusable-cross-reference-data");
    ASSERT_NE(row, nullptr);
    row->findChild<QToolButton*>("details")->click();
    QApplication::processEvents();
    auto* codes = row->findChild<QWidget*>("codes");
    ASSERT_NE(codes, nullptr);
    QList<QLabel*> labels = codes->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    QStringList texts;
    for (QLabel* label : labels) {
        texts << label->text();
    }
    EXPECT_EQ(texts, (QStringList{"Finding code", "unusable-cross-reference-data", "Support code", "pdf.missing-end-of-file-marker"}));
    for (QLabel* code : {labels.value(1), labels.value(3)}) {
        ASSERT_NE(code, nullptr);
        EXPECT_FALSE(code->wordWrap());
        EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_GE(code->width(), code->sizeHint().width()) << "shown whole";
        EXPECT_LE(code->mapTo(inspector, QPoint(code->width(), 0)).x(), inspector->width()) << "not cut off by the pane";
    }
}

// A document refused for a link that opens a web address: the refusal's row says what was found
// and on which page, shown with the refusal, not behind its details.
TEST_F(DocumentShellViewTest, ARefusalForActiveContentNamesWhatAndWhere) {
    makeModel();
    DocumentShellView view(*model);
    view.resize(1000, 700);
    view.show();
    tesk::testing::PdfDocumentBuilder manual;
    manual.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>")
        .object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [9 0 R] >>")
        .object(9, "<< /Type /Annot /Subtype /Link /Rect [10 10 20 20] /A << /S /URI /URI (https://example.org) >> >>");
    openFile(write("manual.pdf", manual.build()));
    ASSERT_EQ(phase(), DocumentShellState::Phase::reviewing);
    auto* inspector = findView<DocumentReviewInspector>(*view.screenWidget(), "review-inspector");
    ASSERT_NE(inspector, nullptr);
    auto* row = inspector->findChild<QWidget*>("unsupported-active-content");
    ASSERT_NE(row, nullptr);
    auto* places = row->findChild<QLabel*>("found-places");
    ASSERT_NE(places, nullptr);
    EXPECT_TRUE(places->isVisibleTo(inspector));
    EXPECT_EQ(places->text().toStdString(), "Found: /URI action on page 2.");
    EXPECT_EQ(places->textFormat(), Qt::PlainText);
    EXPECT_TRUE(row->accessibleDescription().startsWith("Found: /URI action on page 2. "));
}

TEST_F(DocumentShellViewTest, WithoutAWorkspaceOnlyTheFatalScreen) {
    model = std::make_unique<DocumentShellModel>(executor, DocumentShellServices{});
    DocumentShellView view(*model);
    EXPECT_EQ(view.screenWidget()->objectName(), "fatal");
    EXPECT_TRUE(view.screenWidget()->findChildren<QPushButton*>().isEmpty());
}

TEST_F(DocumentShellViewTest, ADropOpensItsFirstPdf) {
    makeModel();
    DocumentShellView view(*model);
    const auto folder = root / "folder.pdf.d";
    std::filesystem::create_directories(folder);
    const auto text = write("notes.txt", "text");
    const auto a = writePdf("a.pdf");
    const auto b = writePdf("b.pdf");
    const auto url = [](const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); };
    EXPECT_FALSE(view.handleDrop({url(folder), url(text)}));
    EXPECT_EQ(phase(), DocumentShellState::Phase::empty);
    EXPECT_TRUE(view.handleDrop({url(folder), url(text), url(a), url(b)}));
    settleOpen();
    ASSERT_NE(model->state()->document(), nullptr);
    EXPECT_EQ(model->state()->document()->review().snapshot.sourceFileName, "a.pdf");
}

TEST_F(DocumentShellViewTest, TheFailureSheetIsWindowModalAndItsDismissalClearsTheFailure) {
    makeModel();
    DocumentShellView view(*model);
    view.show();
    openFile(root / "missing.pdf");
    ASSERT_TRUE(model->failure->has_value());
    QDialog* sheet = view.failureSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    sheet->accept();
    EXPECT_FALSE(model->failure->has_value());
    EXPECT_EQ(view.failureSheet(), nullptr);
}

TEST_F(DocumentShellViewTest, TheHeaderShowsTheNameAsTextAndCopiesTheWholeFingerprint) {
    makeModel();
    DocumentShellView view(*model);
    // A file name cannot hold "/", so "</b>" becomes "<i>".
    openFile(writePdf("<b>x<i>.pdf", 3));
    ASSERT_NE(model->state()->document(), nullptr);
    auto* header = findView<DocumentIdentityHeader>(view, "identity-header");
    ASSERT_NE(header, nullptr);
    auto* name = header->findChild<QLabel*>("file-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->toolTip(), "<b>x<i>.pdf");
    EXPECT_EQ(name->text(), "<b>x<i>.pdf");
    EXPECT_EQ(header->findChild<QLabel*>("page-count")->text(), "3 pages");
    EXPECT_TRUE(header->findChild<QLabel*>("page-count")->isVisibleTo(header));

    header->copyFingerprint();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied.size(), 64);
    EXPECT_EQ(copied, toQString(fullFingerprint(model->state()->document()->review().snapshot.fingerprint)));
    EXPECT_TRUE(header->didCopyFingerprint());
}

// An encrypted or damaged file the renderer cannot open has pages all the same: the header shows
// no count rather than "0 pages".
TEST_F(DocumentShellViewTest, TheHeaderShowsNoPageCountForAFileTheRendererCannotOpen) {
    script->opens = false;
    makeModel();
    DocumentShellView view(*model);
    openFile(writePdf("Locked.pdf", 3));
    ASSERT_NE(model->state()->document(), nullptr);
    auto* header = findView<DocumentIdentityHeader>(view, "identity-header");
    ASSERT_NE(header, nullptr);
    settleWithEvents([&] { return !model->hasOpenUnderWay(); });
    EXPECT_FALSE(header->findChild<QLabel*>("page-count")->isVisibleTo(header));
    EXPECT_FALSE(header->findChild<QLabel*>("page-count")->text().contains("0"));
}

TEST_F(DocumentShellViewTest, RailCellsTakeReturnAndSpaceBeforeThePlanButton) {
    makeModel();
    DocumentShellView view(*model);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    openFile(writePdf("a.pdf", 3));
    model->returnToReview();
    settleWithEvents([&] { return findView<PageRailView>(view, "page-rail") != nullptr; });
    auto* rail = findView<PageRailView>(view, "page-rail");
    const auto document = model->state()->document();
    for (const auto& [key, index] : {std::pair{Qt::Key_Return, 1}, std::pair{Qt::Key_Space, 2}}) {
        PageThumbnailCell* cell = rail->cell(index);
        cell->setFocus();
        QTest::keyClick(cell, key);
        EXPECT_EQ(*document->selectedPageIndex, index);
        EXPECT_TRUE(cell->isSelected());
    }
    EXPECT_FALSE(rail->cell(0)->isSelected());
    EXPECT_EQ(phase(), DocumentShellState::Phase::reviewing) << "Return on a cell does not begin planning";
    // Return is the plan button's window shortcut; a focused cell claims the key first.
    EXPECT_EQ(view.findChild<QPushButton*>("plan-signatures")->shortcut(), QKeySequence(Qt::Key_Return));
    QKeyEvent overrideReturn(QEvent::ShortcutOverride, Qt::Key_Return, Qt::NoModifier);
    overrideReturn.ignore();
    QApplication::sendEvent(rail->cell(0), &overrideReturn);
    EXPECT_TRUE(overrideReturn.isAccepted());
}

// Tab and Shift+Tab from the focus widget `count` times; the widgets they reach.
std::vector<QWidget*> tabWalk(int count, bool back = false) {
    std::vector<QWidget*> reached;
    for (int i = 0; i < count; ++i) {
        QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        reached.push_back(QApplication::focusWidget());
    }
    return reached;
}

// However many pages, the rail is one Tab stop, at the page shown; there the arrows, Page Up and
// Down, Home and End select another page and take the focus with them.
TEST_F(DocumentShellViewTest, TheRailIsOneTabStopAndTheKeysMoveThroughItsPages) {
    script->pages = 12;
    makeModel();
    DocumentShellView view(*model);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    openFile(writePdf("a.pdf", 12));
    model->returnToReview();
    // The planning screen may still wait for its deletion: the rail is the review's.
    settleWithEvents([&] {
        auto* shown = findView<PageRailView>(*view.screenWidget(), "page-rail");
        return shown != nullptr && shown->isVisible() && shown->height() > 300;
    });
    auto* rail = findView<PageRailView>(*view.screenWidget(), "page-rail");
    ASSERT_NE(rail->cell(11), nullptr);
    const auto document = model->state()->document();
    const auto cellStops = [&] {
        std::vector<QWidget*> cells;
        for (QWidget* stop : tabStopsInReadingOrder(view)) {
            if (rail->isAncestorOf(stop)) {
                cells.push_back(stop);
            }
        }
        return cells;
    };
    EXPECT_EQ(cellStops(), std::vector<QWidget*>{rail->cell(0)});
    rail->cell(0)->setFocus(Qt::TabFocusReason);
    const auto shown = [rail](QWidget* cell) {
        const QRect place(cell->mapTo(rail->scrollArea()->viewport(), QPoint(0, 0)), cell->size());
        return rail->scrollArea()->viewport()->rect().contains(place);
    };
    struct Step {
        Qt::Key key;
        std::int64_t page; // -1: more than one page on from the last
    };
    std::int64_t at = 0;
    for (const auto& [key, page] : {Step{Qt::Key_Down, 1}, Step{Qt::Key_Right, 2}, Step{Qt::Key_Up, 1}, Step{Qt::Key_Left, 0},
                                    Step{Qt::Key_Up, 0}, Step{Qt::Key_End, 11}, Step{Qt::Key_Down, 11}, Step{Qt::Key_Home, 0},
                                    Step{Qt::Key_PageDown, -1}, Step{Qt::Key_PageUp, 0}}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        QTest::keyClick(QApplication::focusWidget(), key);
        const std::int64_t selected = *document->selectedPageIndex;
        if (page < 0) {
            EXPECT_GT(selected, at + 1);
        } else {
            EXPECT_EQ(selected, page);
        }
        at = selected;
        EXPECT_EQ(QApplication::focusWidget(), rail->cell(selected));
        EXPECT_TRUE(shown(rail->cell(selected)));
    }
    // Tab leaves the rail at once, and Shift+Tab comes back to the page shown.
    QTest::keyClick(rail->cell(0), Qt::Key_End);
    EXPECT_EQ(cellStops(), std::vector<QWidget*>{rail->cell(11)});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(rail->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), rail->cell(11));
}

// A turn of the window's screen arrives, the window staying the active one: the screen it turns to
// takes no press for the arming time (the busy screen turning to the plan).
TEST_F(DocumentShellViewTest, ATurnOfTheScreenArrivesWhileTheWindowStaysActive) {
    std::chrono::milliseconds now{50'000};
    struct Armed {
        explicit Armed(std::chrono::milliseconds& now) {
            setPressClock([&now] { return now; });
            armEveryArrival(true);
        }
        ~Armed() {
            armEveryArrival(false);
            setPressClock({});
        }
    } armed(now);
    makeRealPlans();
    makeModel();
    DocumentShellView view(*model);
    view.resize(1400, 900);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    std::vector<QString> seen;
    const auto turn = [&](const std::function<void()>& act, const std::function<bool()>& done) {
        now += std::chrono::seconds(5);
        ASSERT_TRUE(screenArmed());
        act();
        if (!done()) {
            seen.push_back(view.screenWidget()->objectName());
            now += std::chrono::seconds(5);
            ASSERT_TRUE(screenArmed()) << "the busy screen read";
            settleWithEvents(done);
        }
        seen.push_back(view.screenWidget()->objectName());
        EXPECT_FALSE(screenArmed()) << seen.back().toStdString();
        EXPECT_FALSE(clicksArmed()) << seen.back().toStdString();
        // And a millisecond, the window system's stamps being whole ones.
        now += armingTime() + std::chrono::milliseconds(1);
        EXPECT_TRUE(screenArmed());
    };
    // A document with nothing to check opens on its plan.
    turn([&] { model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(writePdf("a.pdf", 2).string()))); },
         [&] { return findView<PlanEditorView>(*view.screenWidget(), "plan-editor") != nullptr; });
    EXPECT_EQ(seen, (std::vector<QString>{"busy", "workspace"}));
}

// The planning window read with Tab: the header, the pages, the page surface, then the plan from
// its header down through each row in turn to its footer, whichever order the rows were made in.
TEST_F(DocumentShellViewTest, TabWalksThePlanningWindowInReadingOrder) {
    makeRealPlans();
    makeModel();
    DocumentShellView view(*model);
    view.resize(1400, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    openFile(writePdf("a.pdf", 2));
    model->beginPlanning();
    settleWithEvents([&] { return findView<SelectedPageView>(*view.screenWidget(), "selected-page") != nullptr; });
    auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
    ASSERT_NE(editor, nullptr);
    // Rows 2 and 3 are made after the page views.
    editor->addButton()->click();
    editor->addButton()->click();
    settleWithEvents([] { return true; });
    const std::vector<QWidget*> stops = tabStopsInReadingOrder(view);
    const auto at = [&stops](const QWidget* widget) { return std::find(stops.begin(), stops.end(), widget) - stops.begin(); };
    // The screen before planning may still wait for its deletion: look in the one shown.
    QWidget& screen = *view.screenWidget();
    auto* rail = findView<PageRailView>(screen, "page-rail");
    auto* page = findView<SelectedPageView>(screen, "selected-page");
    const auto rows = editor->rows();
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<const QWidget*> landmarks{screen.findChild<QWidget*>("close-document"), rail->cell(0), page->overlay(),
                                                screen.findChild<QWidget*>("back-to-review"), rows[0]->findChild<QWidget*>("level"),
                                                rows[0]->capacityField(), rows[1]->findChild<QWidget*>("level"), rows[1]->capacityField(),
                                                rows[2]->findChild<QWidget*>("level"), rows[2]->capacityField(), editor->addButton()};
    for (std::size_t i = 0; i + 1 < landmarks.size(); ++i) {
        ASSERT_NE(landmarks[i], nullptr) << i;
        EXPECT_LT(at(landmarks[i]), at(landmarks[i + 1])) << "landmark " << i << " reads before landmark " << i + 1;
    }
    EXPECT_EQ(std::count_if(stops.begin(), stops.end(), [](QWidget* w) { return qobject_cast<QScrollArea*>(w) != nullptr; }), 0)
        << "scroll areas around controls take no stop of their own";

    // Tab goes round the stops in that order, Shift+Tab back.
    stops.front()->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> forward = tabWalk(static_cast<int>(stops.size()));
    std::vector<QWidget*> expected(stops.begin() + 1, stops.end());
    expected.push_back(stops.front());
    EXPECT_EQ(forward, expected);
    const std::vector<QWidget*> backward = tabWalk(2, true);
    EXPECT_EQ(backward, (std::vector<QWidget*>{stops.back(), stops[stops.size() - 2]}));
    // A control deep in the rows' scroll area is scrolled into view as Tab reaches it.
    rows[2]->capacityField()->setFocus(Qt::TabFocusReason);
    tabWalk(1, true);
    tabWalk(1);
    const QRect shown(rows[2]->capacityField()->mapTo(editor, QPoint(0, 0)), rows[2]->capacityField()->size());
    EXPECT_TRUE(editor->rect().contains(shown));
}

// The smallest window cuts off none of the plan's buttons: the plan pane is as wide as it needs,
// and a button the keyboard reaches shows in full.
TEST_F(DocumentShellViewTest, TheSmallestWindowShowsThePlansButtonsWhole) {
    makeRealPlans();
    makeModel();
    DocumentShellView view(*model);
    view.resize(view.minimumSize());
    ASSERT_EQ(view.size(), QSize(720, 480));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    openFile(writePdf("a.pdf", 2));
    model->beginPlanning();
    settleWithEvents([&] { return findView<SelectedPageView>(*view.screenWidget(), "selected-page") != nullptr; });
    for (const char* name : {"add-signature", "back-to-review"}) {
        SCOPED_TRACE(name);
        auto* button = view.screenWidget()->findChild<QWidget*>(name);
        ASSERT_NE(button, nullptr);
        // Reached from the stop before it.
        const std::vector<QWidget*> stops = tabStopsInReadingOrder(view);
        const auto at = std::find(stops.begin(), stops.end(), button);
        ASSERT_NE(at, stops.end());
        (at == stops.begin() ? stops.back() : *(at - 1))->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), button);
        QApplication::processEvents();
        EXPECT_EQ(button->visibleRegion(), QRegion(button->rect())) << "shown in full";
        EXPECT_GE(button->width(), button->minimumSizeHint().width()) << "not squeezed";
    }
}

// The level picker of the smallest window shows its longest entry whole, in each language: its
// text field is as wide as that entry, and the plan's rows, which do not scroll sideways, show
// the picker to its right edge.
TEST_F(DocumentShellViewTest, TheLevelPickerShowsItsLongestEntryInTheSmallestWindow) {
    makeRealPlans();
    for (const char* language : {"en", "cs"}) {
        SCOPED_TRACE(language);
        teskSetPreferredLanguages({language});
        makeModel();
        DocumentShellView view(*model);
        view.resize(view.minimumSize());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        openFile(writePdf(std::string(language) + ".pdf", 1));
        model->beginPlanning();
        settleWithEvents([&] { return view.screenWidget()->findChild<QComboBox*>("level") != nullptr; });
        QApplication::processEvents();
        auto* level = view.screenWidget()->findChild<QComboBox*>("level");
        ASSERT_EQ(level->count(), 3);
        const QString longest = level->itemText(2);
        if (std::string(language) == "cs") {
            ASSERT_NE(longest, "PAdES B-LT (timestamped, long-term)") << "the Czech entry is translated";
        }
        QStyleOptionComboBox option;
        option.initFrom(level);
        option.editable = false;
        const QRect field = level->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, level);
        EXPECT_GE(field.width(), level->fontMetrics().horizontalAdvance(longest)) << longest.toStdString();
        auto* rows = view.screenWidget()->findChild<QScrollArea*>("plan-rows");
        ASSERT_NE(rows, nullptr);
        EXPECT_LE(level->mapTo(rows->viewport(), QPoint(level->width(), 0)).x(), rows->viewport()->width()) << "not cut off";
    }
}

// A visible row says how the keyboard places its box where it says how the pointer does, right
// under it, in each language and whole in the smallest window.
TEST_F(DocumentShellViewTest, AVisibleRowSaysTheKeysThatPlaceTheBoxWholeInTheSmallestWindow) {
    makeRealPlans();
    const std::map<std::string, std::vector<QString>> keys{{"en", {"Return", "arrow keys", "Shift"}}, {"cs", {"Enter", "šipky", "Shift"}}};
    for (const auto& [language, words] : keys) {
        SCOPED_TRACE(language);
        teskSetPreferredLanguages({language});
        makeModel();
        DocumentShellView view(*model);
        view.resize(view.minimumSize());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        openFile(writePdf(language + ".pdf", 1));
        model->beginPlanning();
        settleWithEvents([&] { return view.screenWidget()->findChild<QAbstractButton*>("visible") != nullptr; });
        view.screenWidget()->findChild<QAbstractButton*>("visible")->click();
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        QApplication::processEvents();
        auto* rows = view.screenWidget()->findChild<QScrollArea*>("plan-rows");
        auto* pointer = view.screenWidget()->findChild<QLabel*>("page-hint");
        auto* hint = view.screenWidget()->findChild<QLabel*>("keys-hint");
        ASSERT_NE(rows, nullptr);
        ASSERT_NE(pointer, nullptr);
        ASSERT_NE(hint, nullptr);
        ASSERT_TRUE(hint->isVisible());
        for (const QString& word : words) {
            EXPECT_TRUE(hint->text().contains(word)) << hint->text().toStdString() << " names " << word.toStdString();
        }
        EXPECT_NE(hint->text(), pointer->text());
        EXPECT_EQ(hint->y(), pointer->geometry().bottom() + 1 + hint->parentWidget()->layout()->spacing()) << "right under the pointer's words";
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "every line shows";
        EXPECT_LE(hint->mapTo(rows->viewport(), QPoint(hint->width(), 0)).x(), rows->viewport()->width()) << "not cut off";
    }
}

// A screen reader hears the rail as a list of pages to pick: each cell a button named by its page,
// selected with its page, pressed to show it; the keyboard's place shows apart from the selection.
TEST_F(DocumentShellViewTest, RailCellsReadAsSelectablePageButtonsAndShowTheirFocus) {
    makeModel();
    DocumentShellView view(*model);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    openFile(writePdf("a.pdf", 3));
    model->returnToReview();
    settleWithEvents([&] { return findView<PageRailView>(view, "page-rail") != nullptr; });
    auto* rail = findView<PageRailView>(view, "page-rail");
    const auto document = model->state()->document();
    for (std::int64_t index : {0, 1, 2}) {
        SCOPED_TRACE(index);
        QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(rail->cell(index));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->role(), QAccessible::Button);
        EXPECT_EQ(cell->text(QAccessible::Name).toStdString(), "Page " + std::to_string(index + 1));
        EXPECT_TRUE(cell->state().selectable);
        EXPECT_EQ(cell->state().selected, *document->selectedPageIndex == index);
        ASSERT_NE(cell->actionInterface(), nullptr);
        ASSERT_TRUE(cell->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    QAccessible::queryAccessibleInterface(rail->cell(2))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(*document->selectedPageIndex, 2);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(rail->cell(2))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(rail->cell(0))->state().selected);

    // Focused or not, selected or not: four looks.
    PageThumbnailCell* cell = rail->cell(2);
    const QImage selected = cell->grab().toImage();
    cell->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(cell->hasFocus());
    const QImage selectedFocused = cell->grab().toImage();
    EXPECT_NE(selected, selectedFocused);
    const QImage plain = rail->cell(1)->grab().toImage();
    rail->cell(1)->setFocus(Qt::TabFocusReason);
    EXPECT_NE(rail->cell(1)->grab().toImage(), plain);
}

// A landed image repaints only the view it belongs to (paints counted as Qt delivers them): the
// page's image no cell of the rail, a thumbnail its own cell only and not the page. A window
// resized repaints the cells in view (Qt repaints a whole window at each new size), and they copy
// the look they drew rather than drawing it again.
TEST_F(DocumentShellViewTest, ALandedImageRepaintsOnlyTheViewItBelongsTo) {
    constexpr std::int64_t pages = 30;
    script->pages = pages;
    makeModel();
    DocumentShellView view(*model);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    openFile(writePdf("long.pdf", static_cast<int>(pages)));
    model->returnToReview();
    settleWithEvents([&] {
        auto* rail = findView<PageRailView>(*view.screenWidget(), "page-rail");
        auto* page = findView<SelectedPageView>(*view.screenWidget(), "selected-page");
        return rail && page && rail->isVisible() && page->isVisible() && page->holdsImage() && rail->cell(0)->holdsImage() &&
               !dynamic_cast<SnapshotPageImages*>(model->state()->document()->images())->hasPendingRenders();
    });
    auto* rail = findView<PageRailView>(*view.screenWidget(), "page-rail");
    auto* page = findView<SelectedPageView>(*view.screenWidget(), "selected-page");
    auto* images = dynamic_cast<SnapshotPageImages*>(model->state()->document()->images());
    page->setLandingPause(std::chrono::milliseconds(0)); // each landing as if a drag had paused
    class PaintCounter final : public QObject {
    public:
        std::map<const QObject*, int> paints;
        bool eventFilter(QObject* watched, QEvent* event) override {
            paints[watched] += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    page->installEventFilter(&counter);
    for (std::int64_t index = 0; index < pages; ++index) {
        rail->cell(index)->installEventFilter(&counter);
    }
    // The page asked for at a new size and the thumbnails of the rail's last cells, all held.
    const std::size_t before = script->renderCount();
    {
        const std::lock_guard guard(script->lock);
        script->passed = before;
        script->hold = true;
    }
    const std::shared_ptr<void> releaseAtEnd(nullptr, [this](void*) { script->release(); });
    view.resize(1100, 760);
    QScrollBar* bar = rail->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    settleWithEvents([&] { return images->pageIsBeingDrawn(0, page->canvas()->width(), page->canvas()->height(), page->devicePixelRatioF()); });
    std::set<std::string> landed;
    for (std::size_t ordinal = before + 1; images->hasPendingRenders(); ++ordinal) {
        settleWithEvents([&] { return script->renderCount() >= ordinal || !images->hasPendingRenders(); });
        if (script->renderCount() < ordinal) {
            break;
        }
        QApplication::processEvents();
        counter.paints.clear();
        const auto [index, width, height] = [&] {
            const std::lock_guard guard(script->lock);
            return script->renders.at(ordinal - 1);
        }();
        const bool thumbnail = width == PageThumbnailCell::thumbnailWidth && height == PageThumbnailCell::thumbnailHeight;
        const std::string what = (thumbnail ? "thumbnail " : "page ") + std::to_string(index);
        SCOPED_TRACE(what);
        const auto previous = thumbnail ? images->heldThumbnail(index) : images->heldPage(index);
        script->passOne();
        if (thumbnail) {
            settleWithEvents([&, index = index] {
                const auto held = images->heldThumbnail(index);
                return held && held != previous && rail->cell(index)->shownImage() == held;
            });
        } else {
            settleWithEvents([&, index = index] {
                const auto held = images->heldPage(index);
                return held && held != previous && page->shownImage() == held;
            });
        }
        QApplication::processEvents();
        for (std::int64_t other = 0; other < pages; ++other) {
            EXPECT_EQ(counter.paints[rail->cell(other)] > 0, thumbnail && other == index) << "cell " << other;
        }
        EXPECT_EQ(counter.paints[page] > 0, !thumbnail) << "the page";
        landed.insert(what);
    }
    EXPECT_TRUE(landed.contains("page 0"));
    EXPECT_TRUE(landed.contains("thumbnail " + std::to_string(pages - 1)));

    // The window dragged on: the cells in view repaint with it and copy their looks.
    std::vector<std::int64_t> shown;
    std::vector<QImage> looks;
    std::vector<int> draws;
    for (std::int64_t index = pages - 3; index < pages; ++index) {
        shown.push_back(index);
        looks.push_back(rail->cell(index)->grab().toImage());
        draws.push_back(rail->cell(index)->lookDrawCount());
    }
    counter.paints.clear();
    script->release();
    for (const int width : {1110, 1130, 1160, 1200}) {
        view.resize(width, 760 + width % 7);
        QApplication::processEvents();
    }
    settleDrawn(*page, *images);
    for (std::size_t at = 0; at < shown.size(); ++at) {
        SCOPED_TRACE(shown[at]);
        PageThumbnailCell* cell = rail->cell(shown[at]);
        EXPECT_GT(counter.paints[cell], 0) << "repainted with the window";
        EXPECT_EQ(cell->lookDrawCount(), draws[at]) << "its look copied, not drawn again";
        EXPECT_EQ(cell->grab().toImage(), looks[at]);
    }
    // Its fonts changed (the desktop's were), a cell draws its look anew.
    PageThumbnailCell* cell = rail->cell(shown.back());
    const int drawsBefore = cell->lookDrawCount();
    QFont font = cell->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    cell->setFont(font);
    cell->repaint();
    EXPECT_GT(cell->lookDrawCount(), drawsBefore) << "its look kept after a font change";
}

TEST_F(DocumentShellViewTest, PlanningShowsTheEditorBesideThePageAndPlacesBoxesOnTwoPages) {
    const auto shown = planningTwoPages();
    DocumentShellView& view = *shown;
    ASSERT_EQ(phase(), DocumentShellState::Phase::planning);
    EXPECT_EQ(findView<DocumentReviewInspector>(*view.screenWidget(), "review-inspector"), nullptr);
    auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
    ASSERT_NE(editor, nullptr);
    auto* page = findView<SelectedPageView>(*view.screenWidget(), "selected-page");
    ASSERT_NE(page->overlay(), nullptr);
    auto& plan = dynamic_cast<DocumentPlan&>(*model->plan().get()).plan();

    // Three signatures: drawn on page 1, drawn on page 2, placed on page 2 by its named action.
    editor->addButton()->click();
    editor->addButton()->click();
    ASSERT_EQ(plan.draft->rows.size(), 3u);
    const auto ids = std::vector{plan.draft->rows[0].id, plan.draft->rows[1].id, plan.draft->rows[2].id};
    plan.selectedRowId.set(ids[0]);
    PagePlacementOverlay* overlay = page->overlay();
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseMove(overlay, QPoint(120, 80));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(160, 100));
    model->state()->document()->selectedPageIndex.set(1);
    editor->rows()[1]->setFocus();
    plan.selectedRowId.set(ids[1]);
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(40, 300));
    QTest::mouseMove(overlay, QPoint(120, 330));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(160, 350));
    plan.selectedRowId.set(ids[2]);
    overlay->placeBoxHere();
    EXPECT_EQ(plan.draft->rows[0].pageIndex, 0);
    EXPECT_EQ(plan.draft->rows[1].pageIndex, 1);
    EXPECT_EQ(plan.draft->rows[2].pageIndex, 1);
    for (const auto& row : plan.draft->rows) {
        EXPECT_TRUE(row.placement.has_value());
    }
    EXPECT_EQ(overlay->boxes().size(), 2u) << "page 2 shows its two boxes";

    // A click on the first row shows its page again.
    QTest::mouseClick(editor->rows()[0], Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(*model->state()->document()->selectedPageIndex, 0);
    EXPECT_EQ(*plan.selectedRowId, ids[0]);
    EXPECT_EQ(overlay->boxes().size(), 1u);

    for (QWidget* unnamed : controlsWithoutAccessibleName(*view.screenWidget())) {
        ADD_FAILURE() << "no accessible name: " << unnamed->metaObject()->className() << " " << unnamed->objectName().toStdString();
    }

    // Escape closes an open dropdown and leaves a field without touching the plan; from the pane
    // it asks before the plan with its rows goes, and Cancel keeps it.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* level = editor->rows()[0]->findChild<QComboBox*>("level");
    ASSERT_NE(level, nullptr);
    level->showPopup();
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    for (QLineEdit* field : {editor->rows()[1]->capacityField(), editor->rows()[2]->reasonField()}) {
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_FALSE(field->hasFocus()) << "Escape leaves the field";
    }
    QApplication::processEvents();
    EXPECT_EQ(phase(), DocumentShellState::Phase::planning);
    EXPECT_EQ(editor->leaveQuestion(), nullptr);
    EXPECT_EQ(plan.draft->rows.size(), 3u);
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_NE(editor->leaveQuestion(), nullptr);
    editor->leaveQuestion()->findChild<QPushButton*>("cancel")->click();
    QApplication::processEvents();
    EXPECT_EQ(phase(), DocumentShellState::Phase::planning);
    editor->backButton()->click();
    ASSERT_NE(editor->leaveQuestion(), nullptr);
    editor->leaveQuestion()->findChild<QPushButton*>("leave")->click();
    settleWithEvents([&] { return phase() == DocumentShellState::Phase::reviewing; });
    EXPECT_NE(findView<DocumentReviewInspector>(*view.screenWidget(), "review-inspector"), nullptr);
    EXPECT_EQ(findView<PlanEditorView>(*view.screenWidget(), "plan-editor"), nullptr);
}

// The page's box goes to the row the person works in: the current row follows a click into a row,
// the keyboard into a row with a box and a row made visible; the page names it, and placing its
// box leaves the other rows as they were.
TEST_F(DocumentShellViewTest, ThePageBoxGoesToTheRowTheKeyboardWorksIn) {
    const auto shown = planningTwoPages();
    DocumentShellView& view = *shown;
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
    auto* page = findView<SelectedPageView>(*view.screenWidget(), "selected-page");
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(page->overlay(), nullptr);
    auto& plan = dynamic_cast<DocumentPlan&>(*model->plan().get()).plan();
    editor->addButton()->click();
    editor->addButton()->click();
    const auto& rows = plan.draft->rows;
    ASSERT_EQ(rows.size(), 3u);
    const auto ids = std::vector{rows[0].id, rows[1].id, rows[2].id};
    const auto placing = [&] { return page->placingLine()->isVisibleTo(page) ? page->placingLine()->text().toStdString() : ""; };
    EXPECT_EQ(placing(), "") << "signature 3 has no box";

    // Signature 2 made visible with the keyboard.
    auto* visible = editor->rows()[1]->findChild<QAbstractButton*>("visible");
    ASSERT_NE(visible, nullptr);
    visible->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(*plan.selectedRowId, ids[2]) << "the keyboard in a row without a box leaves the page as it was";
    QTest::keyClick(visible, Qt::Key_Space);
    ASSERT_TRUE(rows[1].placement.has_value());
    EXPECT_EQ(*plan.selectedRowId, ids[1]);
    EXPECT_EQ(placing(), "Placing the box of signature 2");

    // On the way to the page the keyboard passes signature 3, which has no box: the page stays
    // with signature 2. Its box placed on page 2 with Return on the page, then moved with an arrow.
    editor->rows()[2]->capacityField()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(*plan.selectedRowId, ids[1]);
    model->state()->document()->selectedPageIndex.set(1);
    PagePlacementOverlay* overlay = page->overlay();
    overlay->setFocus(Qt::TabFocusReason);
    QTest::keyClick(overlay, Qt::Key_Return);
    EXPECT_EQ(rows[1].pageIndex, 1);
    PlacementBox* box = overlay->box(ids[1]);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), box);
    const int left = box->x();
    QTest::keyClick(box, Qt::Key_Right);
    EXPECT_GT(overlay->box(ids[1])->x(), left);
    EXPECT_FALSE(rows[0].placement.has_value());
    EXPECT_FALSE(rows[2].placement.has_value());
    EXPECT_EQ(placing(), "Placing the box of signature 2");

    // A click into signature 1's field makes it the current row (the page names it once it has a
    // box), the keyboard in signature 2's fields signature 2 again.
    QTest::mouseClick(editor->rows()[0]->capacityField(), Qt::LeftButton);
    EXPECT_EQ(*plan.selectedRowId, ids[0]);
    EXPECT_EQ(placing(), "");
    editor->rows()[1]->capacityField()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(*plan.selectedRowId, ids[1]);
    EXPECT_EQ(placing(), "Placing the box of signature 2");
}

// The line over the page names the row whose box the page places only while that row has a box:
// an invisible row made by Ctrl+N or Duplicate is not named until the page gives it its box.
TEST_F(DocumentShellViewTest, ThePageNamesOnlyARowThatHasOrTakesABox) {
    const auto shown = planningTwoPages();
    DocumentShellView& view = *shown;
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
    auto* page = findView<SelectedPageView>(*view.screenWidget(), "selected-page");
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(page->overlay(), nullptr);
    auto& plan = dynamic_cast<DocumentPlan&>(*model->plan().get()).plan();
    const auto& rows = plan.draft->rows;
    const auto placing = [&] { return page->placingLine()->isVisibleTo(page) ? page->placingLine()->text().toStdString() : ""; };
    PagePlacementOverlay* overlay = page->overlay();
    const auto returnOnThePage = [&] {
        overlay->setFocus(Qt::TabFocusReason);
        QTest::keyClick(overlay, Qt::Key_Return);
    };
    const int top = overlay->y();

    ASSERT_FALSE(rows[0].placement.has_value());
    EXPECT_EQ(placing(), "") << "signature 1 has no box yet";
    returnOnThePage();
    ASSERT_TRUE(rows[0].placement.has_value());
    EXPECT_EQ(placing(), "Placing the box of signature 1") << "the row the page gave its box";

    // Ctrl+N, typed on the box, clicks "Add a signature" after its short animation.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows.size() == 2; }, 2000));
    ASSERT_EQ(*plan.selectedRowId, rows[1].id);
    EXPECT_EQ(placing(), "") << "after Ctrl+N: signature 2 is invisible";
    QToolButton* duplicate = nullptr;
    for (auto* button : editor->rows()[1]->findChildren<QToolButton*>()) {
        if (button->accessibleName() == "Duplicate signature 2") {
            duplicate = button;
        }
    }
    ASSERT_NE(duplicate, nullptr);
    duplicate->click();
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(*plan.selectedRowId, rows[2].id);
    EXPECT_EQ(placing(), "") << "after Duplicate: signature 3 is invisible";
    EXPECT_EQ(overlay->y(), top) << "the page stays where it was";

    returnOnThePage();
    ASSERT_TRUE(rows[2].placement.has_value());
    EXPECT_EQ(placing(), "Placing the box of signature 3");
    QTest::mouseClick(editor->rows()[1]->capacityField(), Qt::LeftButton);
    EXPECT_EQ(placing(), "");
    QTest::mouseClick(editor->rows()[0]->capacityField(), Qt::LeftButton);
    EXPECT_EQ(placing(), "Placing the box of signature 1");
    EXPECT_EQ(overlay->y(), top);
}

// The pixels that differ between the two pictures by a contrast of at least 3:1,
// the least a part of a control needs against what adjoins it (WCAG 2.2, 1.4.11).
int contrastingPixels(const QImage& focused, const QImage& plain) {
    const auto luminance = [](QRgb pixel) {
        const auto linear = [](int channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
    };
    int count = 0;
    for (int y = 0; y < std::min(focused.height(), plain.height()); ++y) {
        for (int x = 0; x < std::min(focused.width(), plain.width()); ++x) {
            const double a = luminance(focused.pixel(x, y));
            const double b = luminance(plain.pixel(x, y));
            count += (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05) >= 3 ? 1 : 0;
        }
    }
    return count;
}

// The pixels of `widget`, drawn in `canvas`, that its focus changes by a contrast of at least 3:1;
// it gives the focus up.
int focusMarkPixels(QWidget& widget, QWidget& canvas) {
    const QRect area(widget.mapTo(&canvas, QPoint(0, 0)), widget.size());
    const QImage marked = canvas.grab(area).toImage();
    widget.clearFocus();
    const QImage plain = canvas.grab(area).toImage();
    return contrastingPixels(marked, plain);
}

// Escape on a box leaves the keyboard on it, and its focus shows: a mark all round the box,
// selected or not, that stands out from the box and the page under it.
TEST_F(DocumentShellViewTest, AfterEscapeOnABoxItsFocusShows) {
    const auto shown = planningTwoPages();
    DocumentShellView& view = *shown;
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
    auto* page = findView<SelectedPageView>(*view.screenWidget(), "selected-page");
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(page->overlay(), nullptr);
    auto& plan = dynamic_cast<DocumentPlan&>(*model->plan().get()).plan();
    PagePlacementOverlay* overlay = page->overlay();
    overlay->setFocus(Qt::TabFocusReason);
    QTest::keyClick(overlay, Qt::Key_Return);
    PlacementBox* box = overlay->box(plan.draft->rows[0].id);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), box);

    for (const bool selected : {true, false}) {
        SCOPED_TRACE(selected ? "selected" : "not selected");
        if (!selected) {
            editor->addButton()->click(); // the new row is the current one, box 1 is not
            box->setFocus(Qt::TabFocusReason);
        }
        ASSERT_EQ(box->isSelected(), selected);
        QTest::keyClick(box, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(phase(), DocumentShellState::Phase::planning);
        EXPECT_EQ(editor->leaveQuestion(), nullptr);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, box) << "Escape leaves the box as it is, with the keyboard";
        ASSERT_TRUE(focused->isVisible());
        ASSERT_TRUE(focused->hasFocus());
        EXPECT_GE(focusMarkPixels(*focused, *page), 2 * (focused->width() + focused->height())) << "marked all round, not dotted";
    }
}

// Escape in a field leaves it for its row, which shows that it holds the keyboard.
TEST_F(DocumentShellViewTest, AfterEscapeInAFieldItsRowShowsTheFocus) {
    const auto shown = planningTwoPages();
    DocumentShellView& view = *shown;
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
    ASSERT_NE(editor, nullptr);
    PlanRowView* row = editor->rows()[0];
    row->capacityField()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row->capacityField(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(phase(), DocumentShellState::Phase::planning);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, row);
    ASSERT_TRUE(focused->isVisible());
    EXPECT_GE(focusMarkPixels(*focused, *editor), 2 * (focused->width() + focused->height())) << "marked all round";
}

// The focus widget, once it is `expected`, shown and marked (then without the focus).
void expectMarkedFocus(QWidget* expected, QWidget& canvas) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(expected, nullptr);
    ASSERT_EQ(focused, expected) << (focused ? focused->metaObject()->className() : "no focus") << " "
                                 << (focused ? focused->objectName().toStdString() : "");
    ASSERT_TRUE(focused->isVisible());
    EXPECT_GE(focusMarkPixels(*focused, canvas), (focused->width() + focused->height()) / 2) << "the focus shows";
}

// Keys only: the plan opens with the keyboard on the first row's Choose…, Escape leaves the untouched
// plan for the review, which opens with the keyboard on "Plan signatures…", and Return there opens
// the plan as before.
TEST_F(DocumentShellViewTest, ThePlanAndTheReviewOpenWithTheKeyboardOnWhatAPersonDoesFirst) {
    const auto shown = planningTwoPages();
    DocumentShellView& view = *shown;
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "opened" : "opened again by Return");
        auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
        ASSERT_NE(editor, nullptr);
        settleWithEvents([&] { return editor->isVisible(); });
        expectMarkedFocus(editor->rows()[0]->findChild<QWidget*>("choose-certificate"), *editor);

        editor->rows()[0]->findChild<QWidget*>("choose-certificate")->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settleWithEvents([&] {
            auto* inspector = findView<DocumentReviewInspector>(*view.screenWidget(), "review-inspector");
            return phase() == DocumentShellState::Phase::reviewing && inspector && inspector->isVisible();
        });
        auto* inspector = findView<DocumentReviewInspector>(*view.screenWidget(), "review-inspector");
        ASSERT_NE(inspector, nullptr);
        EXPECT_TRUE(inspector->planButton()->isDefault()) << "drawn as the step Return takes";
        expectMarkedFocus(inspector->planButton(), *inspector);

        inspector->planButton()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settleWithEvents([&] { return phase() == DocumentShellState::Phase::planning; });
    }
}

// The review opens with the keyboard on its way to planning: "Plan signatures…", or while the
// signatures already in the document hold it back, the acknowledgement that they were not validated.
TEST_F(DocumentShellViewTest, TheReviewOpensWithTheKeyboardOnItsWayToPlanning) {
    makeModel();
    const struct {
        const char* name;
        std::size_t signatures;
        bool acknowledged;
        const char* focused;
    } cases[] = {
        {"no signature in the document", 0, false, "plan-signatures"},
        {"a signature not acknowledged", 1, false, "acknowledgement"},
        {"a signature acknowledged", 1, true, "plan-signatures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto review = std::make_shared<const DocumentReview>(
            DocumentSnapshot{"/nonexistent.pdf", ByteLength(1), Sha256Fingerprint::digest({}), "a.pdf", {}, {}}, PdfPreflight{},
            std::vector<ExistingSignatureSummary>(c.signatures), DocumentPermissionSummary::unread(), std::vector<DocumentPage>{},
            std::vector<PlacedAnnotation>{});
        auto document = std::make_shared<OpenDocument>(review, nullptr);
        document->didAcknowledgeUnvalidatedSignatures.set(c.acknowledged);
        DocumentReviewInspector inspector(document, *model);
        inspector.resize(400, 600);
        inspector.show();
        inspector.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&inspector));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), c.focused);
        EXPECT_TRUE(focused->isVisible());
    }
}

// A document whose review found something to check opens on its review, not the plan: the
// finding shows, and the keyboard stands on "Plan signatures…", drawn as the default, so that
// Return there goes on to planning once the person has read it.
TEST_F(DocumentShellViewTest, ADocumentWithAFindingToCheckOpensOnItsReview) {
    makeRealPlans();
    makeModel();
    DocumentShellView view(*model);
    view.resize(1400, 900);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    openFile(write("outside.pdf", tesk::testing::simpleDocument(1, "", "/Annots [9 0 R]")
                                      .object(9, "<< /Type /Annot /Subtype /Text /Rect [-40 0 10 10] >>")
                                      .build()));
    ASSERT_EQ(phase(), DocumentShellState::Phase::reviewing);
    DocumentReviewInspector* inspector = nullptr;
    settleWithEvents([&] {
        inspector = findView<DocumentReviewInspector>(*view.screenWidget(), "review-inspector");
        return inspector && inspector->isVisible() && QApplication::focusWidget() != nullptr;
    });
    ASSERT_NE(inspector, nullptr);
    QWidget* warnings = inspector->findChild<QWidget*>(QString("findings-%1").arg(static_cast<int>(ReviewSeverity::warning)));
    ASSERT_NE(warnings, nullptr);
    EXPECT_TRUE(warnings->isVisible());
    bool said = false;
    for (const QLabel* label : warnings->findChildren<QLabel*>()) {
        said = said || label->text().contains("outside the visible area of its page");
    }
    EXPECT_TRUE(said) << "the finding is not shown";
    ASSERT_NE(inspector->planButton(), nullptr);
    EXPECT_TRUE(inspector->planButton()->isDefault()) << "drawn as the step Return takes";
    EXPECT_EQ(QApplication::focusWidget(), inspector->planButton());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settleWithEvents([&] { return phase() == DocumentShellState::Phase::planning; });
    EXPECT_EQ(phase(), DocumentShellState::Phase::planning);
}

// Space on a row's Remove takes the row away and gives the keyboard to the row in its place (the
// next, else the one before), marked; a second Space there changes nothing, and Tab goes on into it.
TEST_F(DocumentShellViewTest, RemovingARowHandsTheKeyboardToTheRowInItsPlace) {
    const auto shown = planningTwoPages();
    DocumentShellView& view = *shown;
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* editor = findView<PlanEditorView>(*view.screenWidget(), "plan-editor");
    ASSERT_NE(editor, nullptr);
    auto& plan = dynamic_cast<DocumentPlan&>(*model->plan().get()).plan();
    editor->addButton()->click();
    editor->addButton()->click();
    const auto& rows = plan.draft->rows;
    ASSERT_EQ(rows.size(), 3u);
    const auto third = rows[2].id;
    const auto first = rows[0].id;
    const struct {
        const char* name;
        std::size_t removed;
        SigningJobIdentifier takesItsPlace;
    } cases[] = {{"the middle row: the next takes its place", 1, third}, {"the last row: the one before", 1, first}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t count = rows.size();
        auto* remove = editor->rows()[c.removed]->findChild<QWidget*>("remove");
        ASSERT_NE(remove, nullptr);
        remove->setFocus(Qt::TabFocusReason);
        QTest::keyClick(remove, Qt::Key_Space);
        QApplication::processEvents();
        ASSERT_EQ(rows.size(), count - 1);
        PlanRowView* place = editor->row(c.takesItsPlace);
        expectMarkedFocus(place, *editor);
        place->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QApplication::processEvents();
        EXPECT_EQ(phase(), DocumentShellState::Phase::planning);
        EXPECT_EQ(rows.size(), count - 1) << "a second Space removes nothing";
        const std::vector<QWidget*> stops = tabStopsInReadingOrder(view);
        const auto inside = std::find_if(stops.begin(), stops.end(), [place](QWidget* stop) { return place->isAncestorOf(stop); });
        ASSERT_NE(inside, stops.end());
        ASSERT_NE(inside, stops.begin());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), *inside) << "Tab goes on into the row";
        place->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), *(inside - 1)) << "Shift+Tab goes to the stop before it";
    }
}

// Every way out of a document being planned asks before the person's plan goes (here its one
// row with a reason typed): Cancel (the default) keeps the plan, Leave the plan goes on.
TEST_F(DocumentShellViewTest, LeavingADocumentWithAPlanAsksFirst) {
    makeRealPlans();
    makeModel();
    const auto other = writePdf("Other.pdf");
    const auto dropped = writePdf("Dropped.pdf");
    struct Way {
        const char* name;
        std::function<void(MainWindow&, DocumentShellView&)> leave;
        std::function<bool(MainWindow&)> left;
    };
    const auto header = [](DocumentShellView& shell, const char* name) { return shell.screenWidget()->findChild<QPushButton*>(name); };
    const auto closed = [this](MainWindow&) { return phase() == DocumentShellState::Phase::empty; };
    const auto asked = [this](MainWindow&) { return documents->asked > 0; };
    bool quit = false;
    const std::vector<Way> ways{
        {"the header's Close", [&](MainWindow&, DocumentShellView& shell) { header(shell, "close-document")->click(); }, closed},
        {"the header's Open Another…", [&](MainWindow&, DocumentShellView& shell) {
             documents->answers.push_back(other);
             header(shell, "open-another")->click();
         }, asked},
        {"Close Document (Ctrl+W)", [](MainWindow& window, DocumentShellView&) { window.commandAction("close")->trigger(); }, closed},
        {"Open… (Ctrl+O)", [&](MainWindow& window, DocumentShellView&) {
             documents->answers.push_back(other);
             window.commandAction("open")->trigger();
         }, asked},
        {"a dropped PDF", [&](MainWindow&, DocumentShellView& shell) {
             shell.handleDrop({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
         }, [this](MainWindow&) { return model->state()->document() && model->state()->document()->review().snapshot.sourceFileName == "Dropped.pdf"; }},
        {"the window's close button", [](MainWindow& window, DocumentShellView&) { window.close(); },
         [](MainWindow& window) { return !window.isVisible(); }},
        {"Quit (Ctrl+Q)", [&](MainWindow& window, DocumentShellView&) { window.quitWhenAllowed([&] { quit = true; }); },
         [&](MainWindow&) { return quit; }},
        {"the close button of the window whose closing ends the program", [&](MainWindow& window, DocumentShellView&) {
             window.setShutDown([&] { quit = true; });
             window.close();
         }, [&](MainWindow&) { return quit; }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The ways that end the program say so.
        const bool quits = std::string_view(way.name).starts_with("Quit") || std::string_view(way.name).ends_with("program");
        quit = false;
        documents->asked = 0;
        MainWindow window(mainWindowScreen(), [](const std::string&) {});
        window.showDocumentShell(*model);
        auto* shell = dynamic_cast<DocumentShellView*>(window.centralWidget());
        ASSERT_NE(shell, nullptr);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (!model->state()->document()) {
            openFile(writePdf("Contract.pdf"));
        }
        model->beginPlanning();
        settleWithEvents([&] { return phase() == DocumentShellState::Phase::planning; });
        auto& plan = dynamic_cast<DocumentPlan&>(*model->plan().get()).plan();
        ASSERT_EQ(plan.draft->rows.size(), 1u);
        plan.setReason("Approved", plan.draft->rows[0].id);

        way.leave(window, *shell);
        QMessageBox* question = leavePlanQuestion(&window);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text().toStdString(), quits ? "Leave this plan and quit Tesk?" : "Leave this plan?");
        EXPECT_EQ(question->findChild<QPushButton*>("leave")->text().toStdString(), quits ? "Quit Tesk" : "Leave the plan");
        ASSERT_NE(question->defaultButton(), nullptr);
        EXPECT_EQ(question->defaultButton()->objectName().toStdString(), "cancel");
        question->defaultButton()->click();
        settleWithEvents([&] { return leavePlanQuestion(&window) == nullptr; });
        EXPECT_EQ(phase(), DocumentShellState::Phase::planning) << "Cancel keeps the plan";
        EXPECT_EQ(plan.draft->rows.size(), 1u);
        EXPECT_FALSE(way.left(window));

        way.leave(window, *shell);
        question = leavePlanQuestion(&window);
        ASSERT_NE(question, nullptr);
        question->findChild<QPushButton*>("leave")->click();
        settleWithEvents([&] { return way.left(window) && !model->hasOpenUnderWay(); });
    }
}

// A new plan left as it was made is nobody's work: the plan editor's Back and the window's ways
// out leave it without a question.
TEST_F(DocumentShellViewTest, AnUntouchedPlanIsLeftWithoutAQuestion) {
    makeRealPlans();
    makeModel();
    MainWindow window(mainWindowScreen(), [](const std::string&) {});
    window.showDocumentShell(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    openFile(writePdf("Contract.pdf"));
    const auto planning = [&] {
        model->beginPlanning();
        settleWithEvents([&] { return phase() == DocumentShellState::Phase::planning && model->plan().get(); });
        return findView<PlanEditorView>(*window.centralWidget(), "plan-editor");
    };
    PlanEditorView* editor = planning();
    ASSERT_NE(editor, nullptr);
    editor->backButton()->click();
    EXPECT_EQ(editor->leaveQuestion(), nullptr);
    settleWithEvents([&] { return phase() == DocumentShellState::Phase::reviewing; });

    ASSERT_NE(planning(), nullptr);
    window.commandAction("close")->trigger();
    EXPECT_EQ(leavePlanQuestion(&window), nullptr);
    settleWithEvents([&] { return phase() == DocumentShellState::Phase::empty && !model->hasOpenUnderWay(); });
}

// The questions before leaving, over scripted plans and sessions: asked once however often a way
// out is taken while one is open (a close from code, a second Ctrl+Q); a signature the card made
// is waited for and then asked about; an answer holds only for what it was asked about.
class LeavingQuestionTest : public DocumentShellViewTest {
protected:
    void SetUp() override {
        DocumentShellViewTest::SetUp();
        makeModel();
        openFile(writePdf("Contract.pdf"));
        ASSERT_EQ(phase(), DocumentShellState::Phase::planning);
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
            delete box;
        }
        DocumentShellViewTest::TearDown();
    }
    std::shared_ptr<testing::FakeSession> sign() {
        model->startSigning();
        EXPECT_EQ(phase(), DocumentShellState::Phase::signing);
        return sessions.back();
    }
    void leave() {
        askBeforeDiscardingSignatures(*model, &window, [this] { ++left; });
    }
    std::vector<std::string> shownQuestions(const QWidget* over = nullptr) {
        // A question that follows another comes once the first one's end has been handled.
        QApplication::processEvents();
        QApplication::processEvents();
        std::vector<std::string> names;
        for (QMessageBox* box : (over ? over : &window)->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                names.push_back(box->objectName().toStdString());
            }
        }
        return names;
    }
    QPushButton* button(const char* name, const QWidget* over = nullptr) {
        for (QMessageBox* box : (over ? over : &window)->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                return box->findChild<QPushButton*>(name);
            }
        }
        return nullptr;
    }

    QWidget window;
    int left = 0;
};

TEST_F(LeavingQuestionTest, AQuestionIsAskedOnceWhileItIsOpen) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string question;
    };
    const std::vector<Case> cases{
        {"a plan with the person's work", [this] { plans.back()->workToLose = true; }, "leave-plan"},
        {"a verified signature", [this] { sign()->results = 1; }, "unsaved-signatures"},
        {"a signature being finished", [this] {
             auto session = sign();
             session->finishing = session->atWork = true;
             session->tell();
         }, "finishing-signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        leave();
        leave();
        leave();
        ASSERT_EQ(shownQuestions(), std::vector<std::string>{c.question});
        button("cancel")->click();
        EXPECT_EQ(shownQuestions(), std::vector<std::string>{});
        EXPECT_EQ(left, 0);
        if (phase() == DocumentShellState::Phase::signing) {
            sessions.back()->currentStage = SigningSessionStage::failed;
            sessions.back()->finishing = sessions.back()->atWork = false;
            sessions.back()->results = 0;
            sessions.back()->tell();
            model->cancelSigning();
        }
        plans.back()->workToLose = false;
    }
}

TEST_F(LeavingQuestionTest, ASignatureBeingFinishedIsWaitedForAndThenAskedAbout) {
    auto session = sign();
    session->finishing = session->atWork = true;
    session->tell();
    leave();
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"finishing-signature"});

    // Verified while the question waits: the next question offers to save it.
    session->finishing = session->atWork = false;
    session->currentStage = SigningSessionStage::completed;
    session->results = 1;
    session->tell();
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"unsaved-signatures"});
    ASSERT_NE(button("save"), nullptr);
    EXPECT_EQ(left, 0);
    button("discard")->click();
    EXPECT_EQ(left, 1);

    // Cancel while waiting gives up leaving: nothing is asked once the work ends.
    session->finishing = session->atWork = true;
    session->tell();
    leave();
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"finishing-signature"});
    button("cancel")->click();
    session->finishing = session->atWork = false;
    session->results = 2;
    session->tell();
    EXPECT_EQ(shownQuestions(), std::vector<std::string>{});
    EXPECT_EQ(left, 1);
}

TEST_F(LeavingQuestionTest, AnAnswerHoldsOnlyForWhatItWasAskedAbout) {
    plans.back()->workToLose = true;
    auto session = sign();
    session->atWork = true; // the card is being asked; nothing is made yet
    session->tell();
    leave();
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"leave-plan"});
    session->atWork = false;
    session->currentStage = SigningSessionStage::completed;
    session->results = 1;
    session->tell();
    button("leave")->click();
    EXPECT_EQ(left, 0) << "leaving the plan was not leaving the signature made meanwhile";
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"unsaved-signatures"});
    button("discard")->click();
    EXPECT_EQ(left, 1);

    // One signature verified when the question asked; a second one is verified while it is open:
    // Discard was said about the first only.
    session->currentStage = SigningSessionStage::idle;
    session->results = 1;
    session->tell();
    leave();
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"unsaved-signatures"});
    session->results = 2;
    session->tell();
    button("discard")->click();
    EXPECT_EQ(left, 1) << "both signatures were thrown away on an answer about one";
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"unsaved-signatures"});
    button("discard")->click();
    EXPECT_EQ(left, 2);
}

// Deciding to leave the program ends the card's signing in the same step: a signature the card
// began after the question was answered (or, with nothing at stake, as Quit was chosen) keeps the
// program, which waits for it and asks about it; also one the card answered just before the
// ending. Nothing is ended while it is finished: only when the program leaves.
TEST_F(LeavingQuestionTest, ASignatureTheCardBeganAsThePersonDecidedKeepsTheProgram) {
    struct Case {
        const char* name;
        bool closesTheWindow;
        bool planWork;
        bool cardAnsweredBeforeTheEnding;
    };
    const std::vector<Case> cases{
        {"Quit with nothing at stake", false, false, false},
        {"Quit after Leave the plan", false, true, false},
        {"the window's close after Leave the plan", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow main(mainWindowScreen(), [](const std::string&) {});
        bool quit = false;
        main.setShutDown([&] { quit = true; });
        main.showDocumentShell(*model);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        plans.back()->workToLose = c.planWork;
        auto session = sign();
        session->atWork = true; // the PIN dialog is open
        session->tell();
        int endings = 0;
        bool ended = false;
        endCardSigning = [&](const std::function<bool()>& stays) {
            // The person typed the PIN as the program was leaving: the card signs, and refuses
            // the ending until it has answered.
            if (++endings == 1) {
                session->finishing = true;
                if (!c.cardAnsweredBeforeTheEnding) {
                    return false;
                }
            }
            ended = !stays();
            return ended;
        };

        if (c.closesTheWindow) {
            main.close();
        } else {
            main.quitWhenAllowed([&] { quit = true; });
        }
        if (c.planWork) {
            ASSERT_EQ(shownQuestions(&main), std::vector<std::string>{"leave-plan"});
            button("leave", &main)->click();
        }
        EXPECT_EQ(shownQuestions(&main), std::vector<std::string>{"finishing-signature"});
        EXPECT_EQ(endings, 1);
        EXPECT_FALSE(ended) << "the card's signing ended while its signature is finished";
        EXPECT_FALSE(quit) << "left with the card's signature";
        EXPECT_TRUE(main.isVisible());

        // Verified: asked about, and then the program leaves.
        session->finishing = session->atWork = false;
        session->currentStage = SigningSessionStage::completed;
        session->results = 1;
        session->tell();
        ASSERT_EQ(shownQuestions(&main), std::vector<std::string>{"unsaved-signatures"});
        EXPECT_FALSE(quit);
        button("discard", &main)->click();
        QApplication::processEvents();
        EXPECT_TRUE(quit);
        EXPECT_TRUE(ended);

        session->currentStage = SigningSessionStage::failed;
        session->results = 0;
        session->tell();
        model->cancelSigning();
        endCardSigning = nullptr;
    }
}

// The finishing of the card's signature fails (here its long-term evidence): the failure is shown,
// and the way out, with nothing left to ask about, is taken only once it has been read.
TEST_F(LeavingQuestionTest, AFinishingThatFailsIsShownBeforeTheWayOut) {
    ChangeGroup group;
    FailureBinding failure{group, std::nullopt};
    ErrorSheetPresenter sheets(failure, window);
    auto session = sign();
    session->finishing = session->atWork = true;
    session->tell();
    leave();
    ASSERT_EQ(shownQuestions(), std::vector<std::string>{"finishing-signature"});

    session->finishing = session->atWork = false;
    session->currentStage = SigningSessionStage::failed;
    failure.set(TeskErrorPresentation("This signature did not happen", "The long-term evidence could not be gathered.", std::nullopt,
                                      {}, "signing.validation-material", true));
    session->tell();
    EXPECT_EQ(shownQuestions(), std::vector<std::string>{});
    EXPECT_EQ(left, 0) << "left without saying what became of the card's signature";
    ASSERT_NE(sheets.sheet(), nullptr);
    ASSERT_TRUE(sheets.sheet()->isVisible());
    sheets.sheet()->findChild<QPushButton*>("ok")->click();
    shownQuestions();
    EXPECT_EQ(left, 1);
}

// The question says what a save would write: a partial file before every planned signature is
// made; with only a signature that waits for its time stamp, nothing can be saved and the title
// asks whether to throw it away. One signature is spoken of as one, in Czech as in English.
TEST_F(LeavingQuestionTest, TheQuestionSaysWhatASaveWouldWrite) {
    struct Case {
        const char* name;
        SigningSessionStage stage;
        int results;
        int planned;
        bool awaitingTimestamp;
        std::string title;
        std::string save; // empty: none
        std::string says;
        const char* language = "en";
    };
    const std::vector<Case> cases{
        {"one of three made", SigningSessionStage::idle, 1, 3, false, "Keep the signature you made?", "Save partial file…",
         "Save partial file… saves a file that holds 1 of 3 planned signatures; the rest of the plan stays unsigned."},
        {"one made, one waits", SigningSessionStage::failed, 1, 3, true, "Keep the signatures you made?", "Save partial file…",
         "The verified signature (1 of 3 planned) is not saved in any file yet"},
        {"every one made", SigningSessionStage::completed, 3, 3, false, "Keep the signatures you made?", "Save…",
         "The signatures made in this session are not saved in any file yet. If you go on without saving, they are thrown away."},
        {"the one planned made", SigningSessionStage::completed, 1, 1, false, "Keep the signature you made?", "Save…",
         "The signature made in this session is not saved in any file yet. If you go on without saving, it is thrown away."},
        {"the one planned made, in Czech", SigningSessionStage::completed, 1, 1, false, "Ponechat podpis, který jste vytvořili?",
         "Uložit…", "Podpis vytvořený v této relaci zatím není uložen v žádném souboru. Pokud budete pokračovat bez uložení, bude zahozen.",
         "cs"},
        {"two made, in Czech", SigningSessionStage::completed, 2, 2, false, "Ponechat podpisy, které jste vytvořili?", "Uložit…",
         "Podpisy vytvořené v této relaci zatím nejsou uloženy v žádném souboru. Pokud budete pokračovat bez uložení, budou zahozeny.",
         "cs"},
        {"only one that waits", SigningSessionStage::failed, 0, 3, true, "Throw away the signature that waits for its time stamp?", "",
         "To keep it, choose Cancel and keep it without a time stamp, or ask for one again, on the signing screen."},
    };
    auto session = sign();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        teskSetPreferredLanguages({c.language});
        session->currentStage = c.stage;
        session->results = c.results;
        session->planned = c.planned;
        session->awaitingTimestamp = c.awaitingTimestamp;
        session->tell();
        leave();
        ASSERT_EQ(shownQuestions(), std::vector<std::string>{"unsaved-signatures"});
        QMessageBox* question = unsavedSignaturesQuestion(&window);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text().toStdString(), c.title);
        EXPECT_NE(question->informativeText().toStdString().find(c.says), std::string::npos) << question->informativeText().toStdString();
        QPushButton* save = button("save");
        EXPECT_EQ(save ? save->text().toStdString() : "", c.save);
        EXPECT_EQ(question->defaultButton()->objectName().toStdString(), c.save.empty() ? "cancel" : "save");
        button("cancel")->click();
        EXPECT_EQ(shownQuestions(), std::vector<std::string>{});
    }
    EXPECT_EQ(left, 0);
}

// A failure and a question that come together take turns: the question waits for the sheet (or
// the sheet for the question), and the one that shows is the active window with the keyboard on
// its default button, so Return and Escape answer it however it was opened.
TEST_F(LeavingQuestionTest, AFailureAndTheQuestionAfterItTakeTurnsEachHoldingTheKeyboard) {
    ChangeGroup changes;
    FailureBinding failure{changes, std::nullopt};
    ErrorSheetPresenter presenter(failure, window);
    const auto shownDialogs = [this] {
        QApplication::processEvents();
        QApplication::processEvents();
        std::vector<std::string> names;
        for (QDialog* dialog : window.findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                names.push_back(dialog->objectName().toStdString());
            }
        }
        return names;
    };
    const auto holdsTheKeyboard = [](const char* name, const char* button) {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus->objectName() == button && focus->window()->objectName() == name &&
               QApplication::activeWindow() == focus->window();
    };

    auto session = sign();
    session->finishing = session->atWork = true;
    session->tell();
    leave();
    ASSERT_EQ(shownDialogs(), std::vector<std::string>{"finishing-signature"});
    EXPECT_TRUE(holdsTheKeyboard("finishing-signature", "cancel"));

    // The time stamp times out: the failure and the end of the work arrive in one step.
    failure.set(TeskErrorPresentation("The time-stamp authority did not answer", "No time-stamp was issued.", std::nullopt,
                                      {"Ask the authority again."}, "timestamp.tsp-timed-out", true));
    session->finishing = session->atWork = false;
    session->currentStage = SigningSessionStage::failed;
    session->awaitingTimestamp = true;
    session->tell();
    ASSERT_EQ(shownDialogs(), std::vector<std::string>{"failure-sheet"});
    EXPECT_TRUE(holdsTheKeyboard("failure-sheet", "ok"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(failure->has_value());
    ASSERT_EQ(shownDialogs(), std::vector<std::string>{"unsaved-signatures"});
    EXPECT_TRUE(holdsTheKeyboard("unsaved-signatures", "cancel"));

    // A failure while the question is open waits for the answer.
    failure.set(TeskErrorPresentation("The time-stamp authority did not answer", "No time-stamp was issued.", std::nullopt,
                                      {"Ask the authority again."}, "timestamp.tsp-timed-out", true));
    ASSERT_EQ(shownDialogs(), std::vector<std::string>{"unsaved-signatures"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_EQ(shownDialogs(), std::vector<std::string>{"failure-sheet"});
    EXPECT_TRUE(holdsTheKeyboard("failure-sheet", "ok"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(shownDialogs(), std::vector<std::string>{});
    EXPECT_FALSE(failure->has_value());
    EXPECT_EQ(left, 0);
}

// A clean review shows no sections, only its banner saying that nothing stops or limits signing
// and the way to planning; a refused one its tinted banner, its finding and the statement that
// it cannot be signed.
TEST_F(DocumentShellViewTest, TheInspectorShowsTheReviewOrThatACleanDocumentIsClean) {
    makeModel();
    const struct {
        const char* name;
        std::string pdf;
        bool refused;
    } cases[] = {
        {"clean.pdf", tesk::testing::simpleDocument(2).build(), false},
        {"encrypted.pdf", tesk::testing::simpleDocument(1).object(9, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>")
                              .trailerExtras("/Encrypt 9 0 R").build(), true},
    };
    for (const auto& [name, pdf, refused] : cases) {
        SCOPED_TRACE(name);
        openFile(write(name, pdf));
        ASSERT_NE(model->state()->document(), nullptr);
        DocumentReviewInspector inspector(model->state()->document(), *model);
        QWidget* banner = inspector.findChild<QWidget*>("banner");
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(inspector.findChild<QWidget*>(QString("findings-%1").arg(static_cast<int>(ReviewSeverity::blocksSigning))) != nullptr,
                  refused);
        EXPECT_EQ(inspector.findChild<QWidget*>("cannot-sign") != nullptr, refused);
        EXPECT_EQ(inspector.planButton() != nullptr, !refused);
        if (refused) {
            EXPECT_EQ(banner->property("tint").toInt(), static_cast<int>(ReviewBannerTint::blocking));
            EXPECT_EQ(inspector.findChild<QLabel*>("counts")->text(), "1 thing blocks signing.");
        } else {
            EXPECT_EQ(banner->property("tint").toInt(), static_cast<int>(ReviewBannerTint::neutral));
            EXPECT_EQ(inspector.findChild<QLabel*>("counts")->text(),
                      "The review found nothing in this document that stops or limits signing.");
            EXPECT_EQ(inspector.findChild<QWidget*>("permissions"), nullptr);
        }
    }
}

// Scrolled from the first page to the last, the rail draws each page once and keeps no more
// thumbnails than the page images hold.
TEST_F(DocumentShellViewTest, ScrollingTheRailRendersEachPageOnceAndKeepsOnlyHeldThumbnails) {
    constexpr std::int64_t pages = 80;
    script->pages = pages;
    makeModel();
    DocumentShellView view(*model);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    openFile(writePdf("long.pdf", static_cast<int>(pages)));
    model->returnToReview();
    // The screen of the review replaces the planning one; the rail is the new screen's.
    settleWithEvents([&] {
        auto* shown = findView<PageRailView>(*view.screenWidget(), "page-rail");
        return shown != nullptr && shown->isVisible() && shown->height() > 300;
    });
    auto* rail = findView<PageRailView>(*view.screenWidget(), "page-rail");
    auto* images = dynamic_cast<SnapshotPageImages*>(model->state()->document()->images());
    QScrollBar* bar = rail->scrollArea()->verticalScrollBar();
    const int step = rail->scrollArea()->viewport()->height() / 2;
    ASSERT_GT(step, 0);
    for (int value = 0;; value += step) {
        bar->setValue(std::min(value, bar->maximum()));
        QApplication::processEvents(); // the cells now shown paint and ask for their thumbnails
        settleWithEvents([&] { return !images->hasPendingRenders(); });
        QApplication::processEvents();
        std::int64_t holding = 0;
        for (std::int64_t index = 0; index < pages; ++index) {
            holding += rail->cell(index)->holdsImage() ? 1 : 0;
        }
        ASSERT_LE(holding, static_cast<std::int64_t>(SnapshotPageImages::thumbnailLimit)) << "at " << value;
        if (value >= bar->maximum()) {
            break;
        }
    }
    EXPECT_TRUE(rail->cell(pages - 1)->holdsImage());
    std::map<std::int64_t, int> thumbnailRenders;
    for (const auto& [index, width, height] : script->renders) {
        if (width == PageThumbnailCell::thumbnailWidth && height == PageThumbnailCell::thumbnailHeight) {
            ++thumbnailRenders[index];
        }
    }
    EXPECT_EQ(thumbnailRenders.size(), static_cast<std::size_t>(pages));
    EXPECT_TRUE(std::all_of(thumbnailRenders.begin(), thumbnailRenders.end(), [](const auto& entry) { return entry.second == 1; }));
}

// The page is drawn for the pixels it is shown at. A window resized through many sizes while its
// page is being drawn has it drawn for no size it passed through: only for the size being drawn
// and then for the last one.
TEST_F(DocumentShellViewTest, AResizeDrawsThePageForItsLastSizeOnly) {
    makeModel();
    openFile(writePdf("a.pdf", 2));
    const auto document = model->state()->document();
    SelectedPageView page(document);
    page.resize(620, 820);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    settleWithEvents([&] { return images->currentPageRequest().has_value(); });
    ASSERT_EQ(document->review().pages.size(), 2u);
    const auto canvas = page.canvas();
    ASSERT_TRUE(canvas.has_value());
    EXPECT_NEAR(canvas->width(), 596, 0.5) << "US Letter fitted by its width";
    EXPECT_NEAR(canvas->height(), 792.0 * 596 / 612, 0.5);
    const double ratio = page.devicePixelRatioF();
    const auto pixelsOf = [&] {
        const QRectF shown = *page.canvas();
        return std::make_tuple(std::int64_t{0}, static_cast<int>(std::lround(shown.width() * ratio)),
                               static_cast<int>(std::lround(shown.height() * ratio)));
    };
    EXPECT_EQ(script->renders.back(), pixelsOf());

    const std::size_t before = script->renderCount();
    script->hold = true;
    page.resize(630, 830);
    page.repaint();
    const auto first = pixelsOf();
    // The drawing thread has begun the first (a busy machine may start it late, and a later size
    // then takes its place before it begins: fewer renders, not the case here).
    settleWithEvents([&] { return script->renderCount() > before; });
    for (const int width : {640, 655, 670, 700}) {
        page.resize(width, 830);
        page.repaint();
        EXPECT_LE(images->pendingPageCount(), 2u) << "one image being drawn and one waiting";
    }
    const auto last = pixelsOf();
    script->release();
    settleWithEvents([&] {
        page.repaint();
        return !images->hasPendingRenders() && page.holdsImage();
    });
    EXPECT_EQ(std::vector(script->renders.begin() + static_cast<std::ptrdiff_t>(before), script->renders.end()),
              (std::vector<std::tuple<std::int64_t, int, int>>{first, last}));
}

// While the window is resized the page keeps showing: the image drawn last for it, at whatever
// size, is fitted to the page by the painter (no picture of the page is resampled on the main
// thread), and an image that lands for a size the window has already left is shown, not dropped.
TEST_F(DocumentShellViewTest, AResizedPageShowsItsImageDrawnLastUntilItsOwnComes) {
    makeModel();
    openFile(writePdf("a.pdf", 2));
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    SelectedPageView page(document);
    page.show();
    drawAt(page, *images, QSize(620, 820));
    const auto exact = page.shownImage();
    ASSERT_NE(exact, nullptr);
    const double ratio = page.devicePixelRatioF();
    const QRgb pageGrey = qRgb(ScriptedPageRenderer::greyOf(0), ScriptedPageRenderer::greyOf(0), ScriptedPageRenderer::greyOf(0));
    // Whether the page's grey covers the whole page in the view, to its last pixels.
    const auto coversThePage = [&] {
        const QImage shown = page.grab().toImage();
        const QRectF canvas = *page.canvas();
        const QRect pixels(QPoint(static_cast<int>(std::ceil(canvas.left() * ratio)) + 1, static_cast<int>(std::ceil(canvas.top() * ratio)) + 1),
                           QPoint(static_cast<int>(std::floor(canvas.right() * ratio)) - 2, static_cast<int>(std::floor(canvas.bottom() * ratio)) - 2));
        for (const QPoint at : {pixels.topLeft(), pixels.topRight(), pixels.bottomLeft(), pixels.bottomRight(), pixels.center()}) {
            if (shown.pixel(at) != pageGrey) {
                ADD_FAILURE() << "at " << at.x() << "," << at.y() << ": " << std::hex << shown.pixel(at);
                return false;
            }
        }
        return true;
    };
    std::size_t drawn = 0;
    {
        const std::lock_guard guard(script->lock);
        drawn = script->passed = script->renders.size();
        script->hold = true;
    }
    const std::shared_ptr<void> releaseAtEnd(nullptr, [this](void*) { script->release(); });
    page.resize(700, 900);
    page.repaint(); // its image is being drawn
    // Once the drawing thread has begun it (a busy machine may start it late).
    settleWithEvents([&] { return script->renderCount() > drawn; });
    int widthFor700 = 0;
    {
        const std::lock_guard guard(script->lock);
        widthFor700 = std::get<1>(script->renders.at(drawn));
    }
    EXPECT_EQ(page.shownImage().get(), exact.get()) << "the former size's image stands in";
    EXPECT_TRUE(coversThePage());
    EXPECT_EQ(page.rescaleCount(), 0) << "pictures resampled on the main thread";
    page.resize(760, 960);
    page.repaint(); // its image waits
    script->passOne(); // the image for 700 × 900 lands when the window has left that size
    settleWithEvents([&] {
        const auto held = images->currentPageRequest();
        return held && held->pixelWidth() != exact->width;
    });
    page.repaint();
    EXPECT_NE(page.shownImage().get(), exact.get()) << "the image drawn for a size the window has left is dropped";
    ASSERT_NE(page.shownImage(), nullptr);
    // Named by its render, not by its place from the end: the next size's render may not have begun.
    EXPECT_EQ(page.shownImage()->width, widthFor700) << "the image drawn for 700 × 900";
    EXPECT_TRUE(images->pageIsBeingDrawn(0, page.canvas()->width(), page.canvas()->height(), ratio));
    EXPECT_TRUE(coversThePage());
    EXPECT_EQ(page.rescaleCount(), 0) << "pictures resampled on the main thread";

    script->release();
    settleDrawn(page, *images);
    EXPECT_EQ(page.shownImage()->width, static_cast<int>(std::lround(page.canvas()->width() * ratio))) << "its own image in the end";
    EXPECT_TRUE(coversThePage());
    EXPECT_EQ(page.rescaleCount(), 0);
}

// What a view paints, tallied by a paint engine of the test's own: the area each fill and image
// covers (in the view's points) and how many of them are translucent. A translucent fill or
// image is blended, which Qt's raster engine hands to helper threads over a tall area, and any
// pixel painted twice at a repaint is a pass over it lost.
class PaintTally final : public QPaintDevice {
public:
    explicit PaintTally(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    double area() const noexcept { return engine_.area; }
    int translucent() const noexcept { return engine_.translucent; }
    int others() const noexcept { return engine_.others; } // lines, paths, text

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return size_.width() * 254 / 960;
        case PdmHeightMM:
            return size_.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine final : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        Type type() const override { return QPaintEngine::User; }
        void updateState(const QPaintEngineState& state) override {
            if (state.state() & QPaintEngine::DirtyBrush) brush = state.brush();
            if (state.state() & QPaintEngine::DirtyTransform) transform = state.transform();
        }
        void fill(const QRectF& rect) {
            if (brush.style() == Qt::NoBrush) return;
            const QRectF covered = transform.mapRect(rect);
            area += covered.width() * covered.height();
            translucent += brush.style() != Qt::SolidPattern || brush.color().alpha() < 255 ? 1 : 0;
        }
        void drawRects(const QRectF* rects, int count) override {
            for (int at = 0; at < count; ++at) fill(rects[at]);
        }
        void drawRects(const QRect* rects, int count) override {
            for (int at = 0; at < count; ++at) fill(QRectF(rects[at]));
        }
        void picture(const QRectF& rect, bool alpha) {
            const QRectF covered = transform.mapRect(rect);
            area += covered.width() * covered.height();
            translucent += alpha ? 1 : 0;
        }
        void drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF&) override { picture(rect, pixmap.hasAlphaChannel()); }
        void drawImage(const QRectF& rect, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
            picture(rect, image.hasAlphaChannel());
        }
        void drawPath(const QPainterPath&) override { ++others; }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++others; }
        void drawLines(const QLineF*, int) override { ++others; }
        void drawTextItem(const QPointF&, const QTextItem&) override { ++others; }

        QBrush brush;
        QTransform transform;
        double area = 0;
        int translucent = 0;
        int others = 0;
    };
    QSize size_;
    mutable Engine engine_;
};

// Whether the view paints every pixel of its own (it says it does: Qt paints nothing under it):
// a colour no view uses, laid under the view's own paint alone, shows through any pixel left.
std::int64_t pixelsLeftUnpainted(QWidget& view) {
    const qreal ratio = view.devicePixelRatioF();
    QImage under(QSize(static_cast<int>(std::ceil(view.width() * ratio)), static_cast<int>(std::ceil(view.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    under.setDevicePixelRatio(ratio);
    const QRgb marker = qRgb(255, 0, 255);
    under.fill(marker);
    view.render(&under, QPoint(), QRegion(), QWidget::RenderFlags());
    std::int64_t left = 0;
    for (int y = 0; y < static_cast<int>(std::floor(view.height() * ratio)); ++y) {
        for (int x = 0; x < static_cast<int>(std::floor(view.width() * ratio)); ++x) {
            left += under.pixel(x, y) == marker ? 1 : 0;
        }
    }
    return left;
}

// The page view and the rail's cells are repainted whole at each size of a window dragged: each
// paints every pixel of its own once (the page's edge pixel aside), opaque, with no translucent
// fill or image to blend, whether the page's image is drawn for its pixels or stands in from
// another size. Runs at device pixel ratio 1 and, in CTest runs of its own, at 1.5, 2 and 3.
TEST_F(DocumentShellViewTest, ThePageAndTheRailPaintEachPixelOfTheirOwnOnceAndOpaque) {
    makeModel();
    openFile(writePdf("a.pdf", 3));
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    SelectedPageView page(document);
    page.show();
    drawAt(page, *images, QSize(620, 820));
    const qreal ratio = page.devicePixelRatioF();
    const auto judgePage = [&](const char* state) {
        SCOPED_TRACE(state);
        SCOPED_TRACE("at device pixel ratio " + std::to_string(ratio));
        EXPECT_EQ(pixelsLeftUnpainted(page), 0);
        PaintTally tally(page.size());
        page.render(&tally, QPoint(), QRegion(), QWidget::RenderFlags());
        const QRectF canvas = *page.canvas();
        const double whole = static_cast<double>(page.width()) * page.height();
        // Over the whole view, the page's edge may take a second pass: a device pixel round it.
        const double edge = 2 * (canvas.width() + canvas.height()) * 2 / ratio;
        EXPECT_GE(tally.area(), whole * 0.99) << "the tally saw the paint";
        EXPECT_LE(tally.area(), whole + edge) << "painted " << tally.area() / whole << " × the view";
        EXPECT_EQ(tally.translucent(), 0);
        EXPECT_EQ(tally.others(), 0);
    };
    judgePage("its image drawn for its pixels");
    holdRendersFromNow();
    const std::shared_ptr<void> releaseAtEnd(nullptr, [this](void*) { script->release(); });
    page.resize(700, 900);
    page.repaint();
    ASSERT_TRUE(page.holdsImage());
    ASSERT_NE(page.shownImage()->width, static_cast<int>(std::lround(page.canvas()->width() * ratio)));
    judgePage("its image of the former size standing in");
    script->release();
    settleDrawn(page, *images);

    PageRailView rail(document);
    rail.resize(200, 600);
    rail.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
    settleWithEvents([&] {
        rail.repaint();
        return rail.cell(0)->holdsImage() && rail.cell(1)->holdsImage() && !images->hasPendingRenders();
    });
    rail.cell(1)->setFocus(Qt::OtherFocusReason);
    for (const std::int64_t index : {0, 1, 2}) {
        PageThumbnailCell* cell = rail.cell(index);
        SCOPED_TRACE("cell " + std::to_string(index) + (cell->isSelected() ? ", selected" : "") + (cell->hasFocus() ? ", focused" : ""));
        SCOPED_TRACE("at device pixel ratio " + std::to_string(ratio));
        EXPECT_EQ(pixelsLeftUnpainted(*cell), 0);
        PaintTally tally(cell->size());
        cell->render(&tally, QPoint(), QRegion(), QWidget::RenderFlags());
        EXPECT_GE(tally.area(), static_cast<double>(cell->width()) * cell->height());
        EXPECT_LE(tally.area(), static_cast<double>(cell->width() + 1) * (cell->height() + 1));
        EXPECT_EQ(tally.translucent(), 0);
        EXPECT_EQ(tally.others(), 0);
    }
}

// A page drawn at one size that cannot be drawn at the next (the window resized) says so on a
// blank sheet: its image of the former size does not stand under the notice as though it were
// the page.
TEST_F(DocumentShellViewTest, APageThatFailsAtANewSizeShowsNoOlderImageUnderTheNotice) {
    makeModel();
    openFile(writePdf("a.pdf", 1));
    const auto document = model->state()->document();
    SelectedPageView page(document);
    page.show();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    drawAt(page, *images, QSize(620, 820));
    {
        const std::lock_guard guard(script->lock);
        script->failing = {0};
    }
    page.resize(700, 900);
    settleWithEvents([&] {
        page.repaint();
        return !images->hasPendingRenders() && page.accessibleDescription() == "This page could not be drawn.";
    });
    page.repaint();
    EXPECT_FALSE(page.holdsImage());
    const QImage shown = page.grab(page.canvas()->toRect()).toImage();
    const int grey = ScriptedPageRenderer::greyOf(0);
    std::int64_t ofTheImage = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb pixel = shown.pixel(x, y);
            ofTheImage += qRed(pixel) == grey && qGreen(pixel) == grey && qBlue(pixel) == grey ? 1 : 0;
        }
    }
    // The notice's letters may have a few pixels of that grey at their edges; the image has all.
    EXPECT_LT(ofTheImage, std::int64_t{shown.width()} * shown.height() / 10) << "the former image stands under the notice";
}

// A window dragged on while a page is drawn: an image landing for a size the view has already
// left does not repaint the view (it would only be stretched again to the present size, which the
// next size's paint does anyway); the image for the present size does, and so does the first
// image of a page the view has no image of yet. Paints are counted as Qt delivers them.
TEST_F(DocumentShellViewTest, AnImageOfASizeTheViewHasLeftDoesNotRepaintIt) {
    makeModel();
    openFile(writePdf("a.pdf", 2));
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    SelectedPageView page(document);
    page.setLandingPause(std::chrono::milliseconds(0)); // each landing as if the drag had paused
    page.show();
    drawAt(page, *images, QSize(620, 820));
    PaintCounter counter;
    page.installEventFilter(&counter);
    holdRendersFromNow();
    const std::shared_ptr<void> releaseAtEnd(nullptr, [this](void*) { script->release(); });
    const auto requestShown = [&] {
        const QSizeF shown = page.canvas()->size();
        return pageRequest(*document->selectedPageIndex, shown.width(), shown.height(), page.devicePixelRatioF());
    };
    // The size asked for, and for each a page image landing: whether the view repaints for it.
    struct Step {
        const char* what;
        std::int64_t index;
        QSize left; // the size being drawn, which the view has left for the next
        QSize next;
        bool repaints;
    };
    for (const Step& step : {Step{"a size left for another", 0, QSize(700, 900), QSize(720, 930), false},
                             Step{"the present size", 0, QSize(740, 950), QSize(740, 950), true},
                             Step{"another page, none of it shown yet", 1, QSize(760, 960), QSize(780, 970), true}}) {
        SCOPED_TRACE(step.what);
        const std::size_t asked = script->renderCount();
        document->selectedPageIndex.set(step.index);
        page.resize(step.left);
        page.repaint();
        const PageRequest drawing = requestShown();
        settleWithEvents([&] { return script->renderCount() > asked; });
        page.resize(step.next);
        page.repaint();
        QApplication::processEvents();
        counter.paints = 0;
        script->passOne();
        settleWithEvents([&] { return images->currentPageRequest() == drawing; });
        QApplication::processEvents();
        EXPECT_EQ(counter.paints > 0, step.repaints) << counter.paints << " paints";
        // Not repainted, it holds no image beside the one the page images hold (its stand-in from
        // now on): a page image held twice is memory the window did not hold before.
        EXPECT_EQ(page.shownImage(), images->heldPage(step.index));
        script->release();
        settleDrawn(page, *images);
        holdRendersFromNow();
    }
}

// A window still dragged: the image landing for the size the view has just taken does not repaint
// it at once (a frame of its own would put off the next size's, which shows it), and the view
// holds no image beside the page images' meanwhile. Once the drag has paused it repaints, never
// sooner. The first pause is long, so that no slow machine lands the image after it.
TEST_F(DocumentShellViewTest, AnImageLandingWhileTheWindowIsDraggedRepaintsOnceTheDragPauses) {
    makeModel();
    openFile(writePdf("a.pdf", 1));
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    SelectedPageView page(document);
    page.show();
    drawAt(page, *images, QSize(620, 820));
    PaintCounter counter;
    page.installEventFilter(&counter);
    const std::shared_ptr<void> releaseAtEnd(nullptr, [this](void*) { script->release(); });
    for (const auto pause : {std::chrono::milliseconds(3600 * 1000), std::chrono::milliseconds(60)}) {
        SCOPED_TRACE(pause.count());
        page.setLandingPause(pause);
        holdRendersFromNow();
        const std::size_t asked = script->renderCount();
        const QSize size = page.size() + QSize(30, 40);
        QElapsedTimer sinceResize;
        sinceResize.start();
        page.resize(size);
        page.repaint();
        const QSizeF shown = page.canvas()->size();
        const PageRequest drawing = pageRequest(0, shown.width(), shown.height(), page.devicePixelRatioF());
        settleWithEvents([&] { return script->renderCount() > asked; });
        counter.paints = 0;
        script->passOne();
        settleWithEvents([&] { return images->currentPageRequest() == drawing; });
        if (pause > std::chrono::minutes(1)) {
            QApplication::processEvents();
            EXPECT_EQ(counter.paints, 0) << "repainted while the window is dragged";
            EXPECT_EQ(page.shownImage(), images->heldPage(0)) << "an image held beside the page images'";
        } else {
            settleWithEvents([&] { return counter.paints > 0; });
            EXPECT_GE(sinceResize.elapsed(), pause.count()) << "repainted before the drag paused";
            EXPECT_EQ(page.shownImage(), images->heldPage(0));
        }
    }

    // The drag goes on after a landing timed its repaint: the next size's paint shows the image,
    // and the timed repaint goes with the resize.
    const auto pause = std::chrono::milliseconds(2000);
    page.setLandingPause(pause);
    holdRendersFromNow();
    const std::size_t asked = script->renderCount();
    page.resize(page.size() + QSize(30, 40));
    page.repaint();
    const QSizeF shown = page.canvas()->size();
    const PageRequest drawing = pageRequest(0, shown.width(), shown.height(), page.devicePixelRatioF());
    settleWithEvents([&] { return script->renderCount() > asked; });
    counter.paints = 0;
    script->passOne();
    settleWithEvents([&] { return images->currentPageRequest() == drawing; });
    QApplication::processEvents();
    const bool timed = counter.paints == 0; // else it landed after the pause: nothing was timed
    page.resize(page.size() + QSize(30, 40));
    page.repaint();
    QApplication::processEvents();
    counter.paints = 0;
    // A timer never early and longer than the whole pause, started after the landing's: Qt runs that
    // one first, where it still runs.
    QTimer after;
    after.setTimerType(Qt::PreciseTimer);
    after.setSingleShot(true);
    after.start(pause * 11 / 10);
    settleWithEvents([&] { return !after.isActive(); });
    if (timed) {
        EXPECT_EQ(counter.paints, 0) << "the repaint timed by the landing came after the next size's paint";
    }
}

// Until the selected page's image comes, the page is blank: the previous page's image never
// stands on it. A page that cannot be drawn says so, and is not drawn again on every repaint.
TEST_F(DocumentShellViewTest, TheSelectedPageShowsOnlyItsOwnImageAndSaysWhenItCannotBeDrawn) {
    script->failing = {1};
    makeModel();
    openFile(writePdf("a.pdf", 3));
    const auto document = model->state()->document();
    SelectedPageView page(document);
    page.resize(620, 820);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    settleWithEvents([&] { return page.holdsImage(); });
    EXPECT_TRUE(page.accessibleDescription().isEmpty());

    script->hold = true;
    document->selectedPageIndex.set(2);
    page.repaint();
    EXPECT_FALSE(page.holdsImage()) << "page 1's image stands on page 3 while it is drawn";
    // The blank page says that it is being drawn.
    EXPECT_EQ(page.accessibleDescription(), "Drawing the page…");
    const QImage waiting = page.grab(page.canvas()->toRect()).toImage();
    bool marked = false;
    for (int y = 0; y < waiting.height() && !marked; ++y) {
        for (int x = 0; x < waiting.width() && !marked; ++x) {
            marked = qGray(waiting.pixel(x, y)) < 200;
        }
    }
    EXPECT_TRUE(marked) << "a blank white page while it is drawn";
    script->release();
    settleWithEvents([&] { return page.holdsImage(); });

    document->selectedPageIndex.set(1);
    settleWithEvents([&] { return !images->hasPendingRenders(); });
    page.repaint();
    EXPECT_FALSE(page.holdsImage());
    EXPECT_EQ(page.accessibleDescription(), "This page could not be drawn.");
    const std::size_t renders = script->renderCount();
    page.repaint();
    settleWithEvents([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renderCount(), renders);

    document->selectedPageIndex.set(0);
    settleWithEvents([&] { return page.holdsImage(); });
    EXPECT_TRUE(page.accessibleDescription().isEmpty());
}

// Pages ruled with hairlines one pixel wide, nine pixels apart (so on even and odd pixels): down
// the upper half of the image, across the lower half.
class HairlinePageRenderer final : public SnapshotPageRenderer {
public:
    static constexpr int spacing = 9;

    std::int64_t open(const std::filesystem::path&) override { return 1; }
    std::optional<PageImage> render(std::int64_t, int pixelWidth, int pixelHeight, std::stop_token = {}) override {
        QImage image(pixelWidth, pixelHeight, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (int x = spacing / 2; x < pixelWidth; x += spacing) {
            for (int y = 0; y < pixelHeight / 2; ++y) image.setPixel(x, y, qRgb(0, 0, 0));
        }
        for (int y = pixelHeight / 2 + spacing / 2; y < pixelHeight; y += spacing) {
            for (int x = 0; x < pixelWidth; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
        }
        return pageImageOf(std::move(image));
    }
    void close() override {}

    // The lines that `drawn` shows of an image of `pixels` drawn into `target`, counted against
    // those the image holds; a line shows where the pixels about its place are clearly dark.
    static std::pair<int, int> linesShown(const QImage& drawn, const QRectF& target, const QSize& pixels) {
        int lines = 0;
        int shown = 0;
        const auto darkest = [&](int from, int to, auto pixel) {
            int least = 255;
            for (int at = from; at <= to; ++at) least = std::min(least, qGray(pixel(at)));
            return least;
        };
        const double across = target.width() / pixels.width();
        const double down = target.height() / pixels.height();
        const int row = static_cast<int>(target.top() + target.height() / 4);
        for (int x = spacing / 2; x < pixels.width(); x += spacing) {
            const int at = static_cast<int>(target.left() + (x + 0.5) * across);
            ++lines;
            shown += darkest(at - 1, at + 1, [&](int column) { return drawn.pixel(column, row); }) < 200 ? 1 : 0;
        }
        const int column = static_cast<int>(target.center().x());
        for (int y = pixels.height() / 2 + spacing / 2; y < pixels.height(); y += spacing) {
            const int at = static_cast<int>(target.top() + (y + 0.5) * down);
            ++lines;
            shown += darkest(at - 1, at + 1, [&](int line) { return drawn.pixel(column, line); }) < 200 ? 1 : 0;
        }
        return {lines, shown};
    }
};

// The thumbnail and the large page show every thin line of the page image, whatever the scale and
// wherever the line lies.
TEST_F(DocumentShellViewTest, ThePageViewsKeepEveryThinLineOfThePage) {
    makePageImages = [this] { return std::make_shared<SnapshotPageImages>(executor, std::make_unique<HairlinePageRenderer>()); };
    makeModel();
    openFile(writePdf("a.pdf", 1));
    const auto document = model->state()->document();
    PageThumbnailCell cell(*document, 0);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    settleWithEvents([&] {
        cell.repaint();
        return cell.holdsImage();
    });
    const QImage thumbnail = cell.grab().toImage();
    ASSERT_EQ(thumbnail.devicePixelRatio(), 1.0);
    // The thumbnail is drawn from (2, 2), one of the image's pixels to each of the screen's.
    const QSize thumbnailPixels(PageThumbnailCell::thumbnailWidth, PageThumbnailCell::thumbnailHeight);
    const auto [thumbnailLines, thumbnailShown] =
        HairlinePageRenderer::linesShown(thumbnail, QRectF(2, 2, PageThumbnailCell::thumbnailWidth, PageThumbnailCell::thumbnailHeight), thumbnailPixels);
    EXPECT_EQ(thumbnailShown, thumbnailLines) << "of the thumbnail's lines";

    // The large page at two sizes, one no round number of points, and inside another widget at an
    // offset, as in the window (painted with the host, its painter moved to where it lies).
    SelectedPageView page(document);
    page.show();
    QWidget host;
    SelectedPageView inner(document, nullptr, &host);
    inner.move(37, 23);
    host.resize(700, 900);
    const struct {
        QSize size;
        SelectedPageView* view;
    } rows[] = {{QSize(620, 820), &page}, {QSize(547, 733), &page}, {QSize(547, 733), &inner}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size.width());
        SCOPED_TRACE(row.view == &inner ? "inside another" : "a window of its own");
        auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
        if (row.view == &inner) {
            host.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
            inner.resize(row.size);
            settleDrawn(inner, *images);
        } else {
            drawAt(page, *images, row.size);
        }
        const auto request = images->currentPageRequest();
        ASSERT_TRUE(request.has_value());
        const QSize pixels(static_cast<int>(request->width * request->scale), static_cast<int>(request->height * request->scale));
        const QRectF canvas = *row.view->canvas();
        const QImage drawn = row.view == &inner ? host.grab().toImage().copy(QRect(inner.pos() * host.devicePixelRatioF(), inner.size() * host.devicePixelRatioF()))
                                                : page.grab().toImage();
        const auto [lines, shown] = HairlinePageRenderer::linesShown(drawn, QRectF(canvas.topLeft().toPoint(), canvas.size()), pixels);
        EXPECT_GT(lines, 80);
        EXPECT_EQ(shown, lines) << "of the page's lines";
    }
}

// The page is drawn for the screen it shows on: on a screen of device pixel ratio 3 (this test
// runs once more under QT_SCALE_FACTOR=3) its image has three pixels a point, and every thin line
// of that image shows on the screen's own pixels, as a rendering made for it would.
TEST_F(DocumentShellViewTest, ThePageIsDrawnForTheScreensPixelRatio) {
    makePageImages = [this] { return std::make_shared<SnapshotPageImages>(executor, std::make_unique<HairlinePageRenderer>()); };
    makeModel();
    openFile(writePdf("a.pdf", 1));
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    SelectedPageView page(document);
    page.resize(620, 820);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settleDrawn(page, *images);
    const double ratio = page.devicePixelRatioF();
    const auto request = images->currentPageRequest();
    ASSERT_TRUE(request.has_value());
    const auto held = images->page(request->index, page.canvas()->width(), page.canvas()->height(), ratio);
    ASSERT_NE(held, nullptr);
    const QImage image = pictureOf(held);
    const QRectF canvas = *page.canvas();
    // The image has the very pixels the page is shown at.
    EXPECT_EQ(image.size(), QSize(static_cast<int>(std::lround(canvas.width() * ratio)), static_cast<int>(std::lround(canvas.height() * ratio))))
        << "at device pixel ratio " << ratio;
    const QImage drawn = page.grab().toImage();
    ASSERT_EQ(drawn.devicePixelRatio(), ratio);
    const QRectF target(QPointF(std::round(canvas.left() * ratio), std::round(canvas.top() * ratio)), canvas.size() * ratio);
    const auto [lines, shown] = HairlinePageRenderer::linesShown(drawn, target, image.size());
    EXPECT_GT(lines, 100);
    EXPECT_EQ(shown, lines) << "of the page's lines at device pixel ratio " << ratio;
}

// A page of text at several sizes, with a hairline rule, in Helvetica (the base-14 font the
// system substitutes).
std::string textDocument() {
    std::string content = "0 g 0.3 w 72 720 m 540 720 l S BT /F1 7 Tf 72 700 Td 9 TL\n";
    for (const int size : {7, 9, 11, 14}) {
        content += "/F1 " + std::to_string(size) + " Tf " + std::to_string(size + 3) + " TL\n";
        for (int line = 0; line < 6; ++line) {
            content += "(Sphinx of black quartz, judge my vow 0123456789 - Page " + std::to_string(line + 1) + ".) '\n";
        }
    }
    content += "ET";
    tesk::testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    builder.object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    builder.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return builder.build();
}

// The mean squared gradient of the grey values in `area`: how sharp its edges are.
double edgeSharpness(const QImage& image, const QRect& area) {
    double sum = 0;
    std::int64_t count = 0;
    for (int y = area.top(); y < area.bottom(); ++y) {
        for (int x = area.left(); x < area.right(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            const int across = qGray(image.pixel(x + 1, y)) - grey;
            const int down = qGray(image.pixel(x, y + 1)) - grey;
            sum += across * across + down * down;
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

// The page shown is as sharp as a direct rendering of the same pixels (pdftoppm's): drawn for
// them, not enlarged nor resampled. Runs at device pixel ratio 1 and, in CTest runs of its own,
// at 1.5, 2 and 3; at two window sizes, one a page size that is no round number of points.
TEST_F(DocumentShellViewTest, ThePageIsAsSharpAsADirectRenderingOfItsPixels) {
    // As the program makes them: with the spare renderer.
    makePageImages = [this] {
        return std::make_shared<SnapshotPageImages>(executor, std::make_unique<PopplerPageRenderer>(), std::make_unique<PopplerPageRenderer>());
    };
    makeModel();
    const auto file = write("text.pdf", textDocument());
    openFile(file);
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    SelectedPageView page(document);
    page.show();
    for (const QSize size : {QSize(620, 820), QSize(547, 733)}) {
        SCOPED_TRACE(size.width());
        drawAt(page, *images, size);
        const double ratio = page.devicePixelRatioF();
        const QRectF canvas = *page.canvas();
        const QRect pixels(static_cast<int>(std::lround(canvas.left() * ratio)), static_cast<int>(std::lround(canvas.top() * ratio)),
                           static_cast<int>(std::lround(canvas.width() * ratio)), static_cast<int>(std::lround(canvas.height() * ratio)));
        const QImage shown = page.grab().toImage();
        ASSERT_EQ(shown.devicePixelRatio(), ratio);
        const auto direct = std::filesystem::path(file).replace_filename("direct");
        const std::string command = "pdftoppm -png -singlefile -scale-to-x " + std::to_string(pixels.width()) + " -scale-to-y " +
                                    std::to_string(pixels.height()) + " '" + file.string() + "' '" + direct.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const QImage reference(QString::fromStdString(direct.string() + ".png"));
        ASSERT_EQ(reference.size(), pixels.size());
        // The page's edges against the window are left out: only what is drawn on the page counts.
        const QRect inside = QRect(QPoint(0, 0), pixels.size()).adjusted(4, 4, -4, -4);
        const double directSharpness = edgeSharpness(reference, inside);
        ASSERT_GT(directSharpness, 0);
        const double ratioOfSharpness = edgeSharpness(shown, inside.translated(pixels.topLeft())) / directSharpness;
        EXPECT_GE(ratioOfSharpness, 0.9) << "at device pixel ratio " << ratio;
        EXPECT_LE(ratioOfSharpness, 1.1) << "at device pixel ratio " << ratio;
    }
}

// The rail's thumbnails are drawn for the screen's density too: at ratio 3 (in the CTest run at
// that ratio) three pixels a point, at ratio 1 one.
TEST_F(DocumentShellViewTest, ThumbnailsAreDrawnForTheScreensPixelRatio) {
    makeModel();
    openFile(writePdf("a.pdf", 1));
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    PageThumbnailCell cell(*document, 0);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    settleWithEvents([&] {
        cell.repaint();
        return cell.holdsImage() && !images->hasPendingRenders();
    });
    const double scale = SnapshotPageImages::renderScale(cell.devicePixelRatioF());
    ASSERT_FALSE(script->renders.empty());
    EXPECT_EQ(script->renders.back(), std::make_tuple(std::int64_t{0}, static_cast<int>(std::lround(PageThumbnailCell::thumbnailWidth * scale)),
                                                      static_cast<int>(std::lround(PageThumbnailCell::thumbnailHeight * scale))))
        << "at device pixel ratio " << cell.devicePixelRatioF();
    // And what is painted fills the cell's page, on the screen's own pixels: the page's grey covers
    // the cell's page area at this ratio (less its round corners and border), not a fraction of it
    // as an image fitted to points would (a quarter of it at 2, a ninth at 3).
    const QImage painted = cell.grab().toImage();
    const qreal ratio = cell.devicePixelRatioF();
    ASSERT_EQ(painted.devicePixelRatio(), ratio);
    const int grey = ScriptedPageRenderer::greyOf(0);
    double covered = 0;
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QRgb pixel = painted.pixel(x, y);
            covered += qRed(pixel) == grey && qGreen(pixel) == grey && qBlue(pixel) == grey ? 1 : 0;
        }
    }
    const double area = PageThumbnailCell::thumbnailWidth * ratio * PageThumbnailCell::thumbnailHeight * ratio;
    EXPECT_GE(covered / area, 0.85) << "of the cell's page painted at device pixel ratio " << ratio;
}

// A window moved to a screen of another density has its page drawn anew for that screen. Runs
// where the offscreen platform has a screen "low" of ratio 1 and one "dense" of ratio 3 (its own
// CTest run, app/widgets/document/tests/two-screens.json).
TEST_F(DocumentShellViewTest, ThePageIsDrawnAnewOnAScreenOfAnotherDensity) {
    QScreen* low = nullptr;
    QScreen* dense = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        (screen->name() == "low" ? low : screen->name() == "dense" ? dense : screen) = screen;
    }
    if (!low || !dense || low->devicePixelRatio() == dense->devicePixelRatio()) {
        GTEST_SKIP() << "needs the offscreen screens low and dense of other device pixel ratios";
    }
    makePageImages = [this] { return std::make_shared<SnapshotPageImages>(executor, std::make_unique<HairlinePageRenderer>()); };
    makeModel();
    openFile(writePdf("a.pdf", 1));
    const auto document = model->state()->document();
    auto* images = dynamic_cast<SnapshotPageImages*>(document->images());
    SelectedPageView page(document);
    page.resize(620, 820);
    page.move(low->geometry().topLeft() + QPoint(20, 20));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.windowHandle()->setScreen(low);
    const auto drawnAt = [&](double ratio) {
        settleWithEvents([&] {
            page.repaint();
            const auto request = images->currentPageRequest();
            return page.holdsImage() && !images->hasPendingRenders() && request &&
                   request->scale == SnapshotPageImages::pageScale(ratio);
        });
        return images->currentPageRequest();
    };
    const auto before = drawnAt(low->devicePixelRatio());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->scale, SnapshotPageImages::pageScale(low->devicePixelRatio()));

    page.windowHandle()->setScreen(dense);
    page.move(dense->geometry().topLeft() + QPoint(20, 20));
    QTRY_COMPARE(page.devicePixelRatioF(), dense->devicePixelRatio());
    const auto after = drawnAt(dense->devicePixelRatio());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->scale, SnapshotPageImages::pageScale(dense->devicePixelRatio())) << "the page drawn for the denser screen";
}

TEST(PopplerPageRendererTest, DrawsTheVisibleBoxTurnedAndRefusesWhatItCannotRead) {
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    auto builder = tesk::testing::simpleDocument(3);
    builder.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Resources << >> >>");
    builder.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [100 100 400 500] /Resources << >> >>");
    const std::string pdf = builder.build();
    PopplerPageRenderer renderer;
    ASSERT_EQ(renderer.open(write("pages.pdf", pdf)), 3);
    struct Case {
        std::int64_t index;
        int width, height;
    };
    // Into 400 × 400 pixels: a portrait page, the turned one landscape, the crop box's 3:4.
    for (const auto& [index, width, height] : {Case{0, 309, 400}, Case{1, 400, 309}, Case{2, 300, 400}}) {
        const auto drawn = renderer.render(index, 400, 400);
        ASSERT_TRUE(drawn.has_value()) << index;
        EXPECT_EQ(QSize(drawn->width, drawn->height), QSize(width, height)) << index;
    }
    EXPECT_FALSE(renderer.render(3, 400, 400).has_value());
    EXPECT_FALSE(renderer.render(-1, 400, 400).has_value());
    // A render abandoned (the view has left its size or page) gives nothing, not a part of a page.
    std::stop_source abandon;
    abandon.request_stop();
    EXPECT_FALSE(renderer.render(0, 400, 400, abandon.get_token()).has_value()) << "abandoned";
    EXPECT_TRUE(renderer.render(0, 400, 400, std::stop_source().get_token()).has_value()) << "not abandoned";
    // Damaged, not a PDF, encrypted with a password the renderer does not have.
    const std::string encrypted = tesk::testing::simpleDocument(1)
                                      .object(9, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>")
                                      .trailerExtras("/Encrypt 9 0 R")
                                      .build();
    for (const std::string& bytes : {pdf.substr(0, pdf.size() / 2) + std::string(200, '\xff'), std::string("%PDF-1.7\n\x01\x02"), encrypted}) {
        PopplerPageRenderer damaged;
        EXPECT_EQ(damaged.open(write("damaged.pdf", bytes)), 0);
        EXPECT_FALSE(damaged.render(0, 100, 100).has_value());
    }
    // A file that opens only with its user password, encrypted by qpdf: the renderer has none.
    const auto locked = folder / "locked.pdf";
    ASSERT_EQ(std::system(("qpdf --encrypt secret owner 256 -- '" + (folder / "pages.pdf").string() + "' '" + locked.string() + "'").c_str()), 0);
    PopplerPageRenderer refused;
    EXPECT_EQ(refused.open(locked), 0);
    EXPECT_FALSE(refused.render(0, 100, 100).has_value());
    std::filesystem::remove_all(folder);
}

// A render the view has left stops at Poppler's next check between drawing operations, not at the
// page's end. Told by the render thread's own processor time, as the kernel counts it (a busy
// machine stretches the wall clock, not the work done): a page of 10,000 strokes drawn whole, then
// drawn again and abandoned once a tenth of that work is done. A stop that the test itself asked
// for late (past a quarter of the work) tells too little: that try is made again.
TEST(PopplerPageRendererTest, ARenderAbandonedStopsAtPopplersNextCheckNotAtThePagesEnd) {
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-abandon-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string content = "0.3 w\n";
    std::uint32_t seed = 7;
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(range));
    };
    for (int stroke = 0; stroke < 10000; ++stroke) {
        const int x = next(560), y = next(800);
        content += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + next(40)) + " " + std::to_string(y + next(40)) +
                   " l " + std::to_string(x + next(40)) + " " + std::to_string(y + next(40)) + " l S\n";
    }
    tesk::testing::PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    builder.object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const auto file = folder / "strokes.pdf";
    std::ofstream(file, std::ios::binary) << builder.build();

    // A thread's processor time in seconds; not a number once that thread has ended.
    const auto cpuSeconds = [](clockid_t clock) {
        timespec now{};
        if (clock_gettime(clock, &now) != 0) {
            return std::nan("");
        }
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    PopplerPageRenderer renderer;
    ASSERT_EQ(renderer.open(file), 1);
    double whole = 1e9; // the least of three, on this thread
    for (int run = 0; run < 3; ++run) {
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        ASSERT_TRUE(renderer.render(0, 800, 1131).has_value());
        whole = std::min(whole, cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start);
    }
    // Poppler's checks lie some operations apart, and their work varies: the median of three tries.
    std::vector<double> after;
    for (int attempt = 0; attempt < 30 && after.size() < 3; ++attempt) {
        std::stop_source abandon;
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::optional<PageImage> drawn;
        double begun = 0; // the render thread's own clock as the render began and ended
        double ended = 0;
        clockid_t clock{};
        std::thread rendering([&] {
            pthread_getcpuclockid(pthread_self(), &clock);
            begun = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            started = true;
            drawn = renderer.render(0, 800, 1131, abandon.get_token());
            ended = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            done = true;
        });
        while (!started) std::this_thread::yield();
        while (!done && !(cpuSeconds(clock) - begun >= whole / 10)) std::this_thread::yield();
        abandon.request_stop();
        // Read after the stop was asked for: this thread may have waited for the processor in
        // between, while the render went on.
        const double stoppedAt = cpuSeconds(clock);
        rendering.join();
        if (!std::isfinite(stoppedAt) || stoppedAt - begun > whole / 4) {
            continue; // asked too late to tell
        }
        EXPECT_FALSE(drawn.has_value()) << "abandoned";
        after.push_back(ended - stoppedAt);
    }
    ASSERT_EQ(after.size(), 3u) << "the stop was asked for too late in most tries";
    std::sort(after.begin(), after.end());
    // Drawn to its end, three quarters of the page at least would follow the stop.
    EXPECT_LT(after[1], whole / 2) << "after the stop it went on for " << after[1] * 1000 << " ms (the median) of the whole " << whole * 1000
                                   << " ms";
    std::filesystem::remove_all(folder);
}

// The preview shows a page's annotations drawn from their appearances, as the signed file will
// show them.
TEST(PopplerPageRendererTest, DrawsTheAnnotationsOfThePage) {
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-render-annotations-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string content = "0 0 1 rg 0 0 200 100 re f";
    auto builder = tesk::testing::simpleDocument(1, "", "/Annots [10 0 R]");
    builder.object(10, "<< /Type /Annot /Subtype /Square /F 4 /P 3 0 R /Rect [100 100 300 200] /AP << /N 11 0 R >> >>");
    builder.object(11, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Length " + std::to_string(content.size()) +
                           " >>\nstream\n" + content + "\nendstream");
    const auto file = folder / "annotated.pdf";
    std::ofstream(file, std::ios::binary) << builder.build();
    PopplerPageRenderer renderer;
    ASSERT_EQ(renderer.open(file), 1);
    const auto drawn = renderer.render(0, 612, 792); // one pixel a point
    ASSERT_TRUE(drawn.has_value());
    const QImage image = pictureOf(std::make_shared<const PageImage>(*drawn));
    ASSERT_EQ(image.size(), QSize(612, 792));
    struct Case {
        QPoint pixel; // y downwards: the page's 792 - y
        QColor colour;
    };
    // The page is drawn on white paper, as an opaque image.
    EXPECT_EQ(drawn->format, PageImage::Format::rgb32);
    for (const auto& [pixel, colour] : {Case{{200, 642}, Qt::blue}, Case{{400, 400}, Qt::white}}) {
        EXPECT_EQ(image.pixelColor(pixel).rgba(), colour.rgba()) << pixel.x() << "," << pixel.y();
    }
    std::filesystem::remove_all(folder);
}

// Signatures and form fields already on the page are drawn too, so that a new box is not placed
// over them unseen: a signed signature field and a filled text field, each with its appearance.
TEST(PopplerPageRendererTest, DrawsTheSignatureAndFormFieldsOfThePage) {
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-render-fields-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto appearance = [](const std::string& colour, int width, int height) {
        const std::string content = colour + " rg 0 0 " + std::to_string(width) + " " + std::to_string(height) + " re f";
        return "<< /Type /XObject /Subtype /Form /BBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
               "] /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    };
    auto builder = tesk::testing::simpleDocument(1, "/AcroForm << /Fields [10 0 R 12 0 R] /SigFlags 3 >>", "/Annots [10 0 R 12 0 R]");
    builder.object(10, "<< /FT /Sig /T (Signature1) /V 14 0 R /Type /Annot /Subtype /Widget /F 4 /P 3 0 R "
                       "/Rect [100 100 300 200] /AP << /N 11 0 R >> >>");
    builder.object(11, appearance("0 0 1", 200, 100));
    builder.object(12, "<< /FT /Tx /T (Name) /V (Jan) /Type /Annot /Subtype /Widget /F 4 /P 3 0 R "
                       "/Rect [100 400 300 450] /AP << /N 13 0 R >> >>");
    builder.object(13, appearance("1 0 0", 200, 50));
    builder.object(14, tesk::testing::signatureDictionary());
    const auto file = folder / "fields.pdf";
    std::ofstream(file, std::ios::binary) << builder.build();
    PopplerPageRenderer renderer;
    ASSERT_EQ(renderer.open(file), 1);
    const auto drawn = renderer.render(0, 612, 792); // one pixel a point
    ASSERT_TRUE(drawn.has_value());
    const QImage image = pictureOf(std::make_shared<const PageImage>(*drawn));
    ASSERT_EQ(image.size(), QSize(612, 792));
    struct Case {
        QPoint pixel; // y downwards: the page's 792 - y
        QColor colour;
    };
    for (const auto& [pixel, colour] : {Case{{200, 642}, Qt::blue}, Case{{200, 367}, Qt::red}, Case{{400, 400}, Qt::white}}) {
        EXPECT_EQ(image.pixelColor(pixel).rgba(), colour.rgba()) << pixel.x() << "," << pixel.y();
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace tesk::app
