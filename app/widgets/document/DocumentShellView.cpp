/*
 * Shows one screen at a time, chosen from the model's state, plan and session, and swaps it when
 * that choice changes. A change in any of the three runs showScreen, which works out the next
 * screen, keeps the current widget if nothing that identifies the screen differs, and otherwise
 * builds a new one and retires the old. The workspace screen repeats the pattern on a smaller
 * scale, replacing its page panes when the preview becomes available or goes, while the header and
 * side pane stay. The window's least size is recomputed after each swap and each layout request.
 * Dropped PDF files go to the model by way of the question about unsaved signatures.
 */
#include "app/widgets/document/DocumentShellView.hpp"

#include "app/model/kit/ApplicationFolder.hpp"
#include "app/model/document/DocumentPlan.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/document/DocumentPageViews.hpp"
#include "app/widgets/document/DocumentReviewInspector.hpp"
#include "app/widgets/planning/PlanEditorView.hpp"
#include "app/widgets/planning/PlanPlaceholderView.hpp"
#include "app/widgets/signing/SigningResultView.hpp"
#include "app/widgets/signing/SigningReviewView.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QDragEnterEvent>
#include <QEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace tesk::app {

namespace {

QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolIcon(symbol).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Plain text format keeps Qt from reading markup into a text that happens to contain angle
// brackets. Word wrap lets a long sentence fit a narrow pane.
QLabel* textLabel(const std::string& text, FontRole role, bool secondary, QWidget* parent) {
    auto* label = new QLabel(toQString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    setFontRole(*label, role);
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

// Adds only the upper stretch. The caller appends its widgets and then calls endStack for the
// lower one; without that second stretch the content would sit at the bottom instead of the
// middle.
QWidget* centredStack(QWidget* parent, int spacing, int margin = 0) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addStretch();
    return widget;
}

// The cast relies on the widget coming from centredStack, which always installs a QVBoxLayout;
// QLayout itself has no addStretch.
void endStack(QWidget* widget) { static_cast<QVBoxLayout*>(widget->layout())->addStretch(); }

QWidget* emptyDocumentView(DocumentShellModel& model, QWidget* parent) {
    QWidget* view = centredStack(parent, 16);
    view->setObjectName("empty");
    view->setAccessibleName(toQString(uiText("Open a PDF")));
    auto* layout = view->layout();
    layout->addWidget(symbolLabel("doc.badge.plus", 56, view));
    layout->addWidget(textLabel(uiText("Open a PDF to review and sign it"), FontRole::headline, false, view));
    layout->addWidget(textLabel(uiText("Drag a PDF onto this window, or choose one."), FontRole::body, true, view));
    // Ctrl+O belongs to the window's Open… action; this button takes the same action by click.
    auto* choose = new TextButton(toQString(uiText("Choose PDF…")), view);
    choose->setObjectName("choose-pdf");
    // The view is the connection's context, so the connection ends with the view. The model is
    // held by reference and must outlive it.
    QObject::connect(choose, &QPushButton::clicked, view, [&model] { model.openChosenDocument(); });
    // The cast reaches the overload with stretch and alignment, which QLayout lacks. Without the
    // alignment the button would be stretched across the window.
    static_cast<QVBoxLayout*>(layout)->addWidget(choose, 0, Qt::AlignHCenter);
    endStack(view);
    return view;
}

// The label is fixed once built. A new busy label counts as another screen in showScreen, which
// then builds a new view.
QWidget* busyView(const std::string& label, QWidget* parent) {
    QWidget* view = centredStack(parent, 12);
    view->setObjectName("busy");
    auto* progress = new BusySpinner(view);
    progress->setAccessibleName(toQString(label));
    static_cast<QVBoxLayout*>(view->layout())->addWidget(progress, 0, Qt::AlignHCenter);
    auto* text = textLabel(label, FontRole::body, true, view);
    text->setObjectName("busy-label");
    view->layout()->addWidget(text);
    endStack(view);
    return view;
}

QWidget* fatalErrorView(QWidget* parent) {
    QWidget* view = centredStack(parent, 12, 40);
    view->setObjectName("fatal");
    view->layout()->addWidget(symbolLabel("exclamationmark.triangle", 44, view));
    view->layout()->addWidget(textLabel(uiText("The private working folder could not be prepared, so documents cannot be opened."),
                                        FontRole::headline, false, view));
    view->layout()->addWidget(textLabel(uiText("Quit Tesk and open it again. Check that your home folder is writable and has free space."),
                                        FontRole::body, true, view));
    endStack(view);
    return view;
}

QWidget* noPreviewPane(QWidget* parent) {
    QWidget* view = centredStack(parent, 8);
    view->setObjectName("no-preview");
    view->setMinimumWidth(300);
    view->layout()->addWidget(symbolLabel("eye.slash", 36, view));
    view->layout()->addWidget(textLabel(uiText("No preview available."), FontRole::body, false, view));
    view->layout()->addWidget(textLabel(uiText("The document is still open, and the review is beside this."), FontRole::caption, true, view));
    endStack(view);
    return view;
}

// The open document: its header over the pages and the side pane (the review, or the plan
// editor while planning, whose boxes then lie over the page). Pages that cannot be drawn leave
// one pane saying so; the header and the side pane stay.
class DocumentWorkspaceView final : public QWidget {
public:
    // planOwner_ is declared before plan_, so it is already filled when the cast reads it. A
    // missing plan, or one that is not a DocumentPlan, leaves plan_ null, and the review is shown
    // instead of the editor.
    DocumentWorkspaceView(std::shared_ptr<OpenDocument> document, DocumentShellModel& model,
                          std::shared_ptr<SignaturePlanEditing> planOwner, QWidget* parent)
        : QWidget(parent), document_(std::move(document)), planOwner_(std::move(planOwner)),
          plan_(dynamic_cast<DocumentPlan*>(planOwner_.get())) {
        setObjectName("workspace");
        // The header keeps the window's width (the file name shortens, the buttons stay in view);
        // each pane below scrolls its own content. The panes' least widths add up to the window's
        // least width, so nothing is cut off and no pane hides another.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new DocumentIdentityHeader(document_, model, this));
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        layout->addWidget(divider);
        splitter_ = new QSplitter(Qt::Horizontal, this);
        splitter_->setObjectName("panes");
        splitter_->setChildrenCollapsible(false);
        // The splitter takes all spare height; the header and divider keep their own.
        layout->addWidget(splitter_, 1);
        images_ = dynamic_cast<SnapshotPageImages*>(document_->images());
        QWidget* side = nullptr;
        if (plan_) {
            side = new PlanEditorView(plan_->plan(), &plan_->identities(), &model, splitter_);
            // The upper limit never falls below what the editor needs: a hint of 480 gives 520, a
            // hint of 560 gives 560.
            side->setMaximumWidth(std::max(520, side->minimumSizeHint().width()));
        } else {
            side = new DocumentReviewInspector(document_, model, splitter_);
            side->setMinimumWidth(300);
            side->setMaximumWidth(480);
        }
        // The side pane goes in first; showPanes then inserts the page panes at the front, which
        // keeps it rightmost.
        splitter_->addWidget(side);
        showPanes();
        if (images_) {
            // The count arrives once the renderer has opened the snapshot.
            previewable_ = images_->isPreviewable.observe([this] { showPanes(); });
        }
    }

    // The plan outlives the views over it: the window drops its plan before this view goes.
    ~DocumentWorkspaceView() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }

private:
    // Runs once from the constructor and again on each change of isPreviewable. panesShown_ marks
    // the first run: shownPreviewable_ starts false, so without it a document that has no preview
    // yet would match and get no pane at all.
    void showPanes() {
        const bool previewable = images_ && *images_->isPreviewable;
        if (panesShown_ && previewable == shownPreviewable_) {
            return;
        }
        // Deleted at once rather than later, so the old panes have left the splitter before the
        // indexes and sizes below are applied.
        for (QWidget* pane : panes_) {
            delete pane;
        }
        panes_.clear();
        if (previewable) {
            auto* rail = new PageRailView(document_, splitter_);
            rail->setMinimumWidth(140);
            rail->setMaximumWidth(240);
            auto* page = new SelectedPageView(document_, plan_ ? &plan_->plan() : nullptr, splitter_);
            splitter_->insertWidget(0, rail);
            splitter_->insertWidget(1, page);
            // Index 1 is the page, so a wider window gives its extra room to the page rather than
            // to the rail or side pane.
            splitter_->setStretchFactor(1, 1);
            // Starting proportions, which QSplitter fits to its real width within the panes'
            // limits. They add up to 1180 with the plan editor and 1120 with the review.
            splitter_->setSizes({160, 600, plan_ ? 420 : 360});
            panes_ = {rail, page};
        } else {
            QWidget* pane = noPreviewPane(splitter_);
            splitter_->insertWidget(0, pane);
            splitter_->setStretchFactor(0, 1);
            // 760 is the rail's 160 plus the page's 600, so the review starts with the same share
            // as when pages are shown.
            splitter_->setSizes({760, 360});
            panes_ = {pane};
        }
        panesShown_ = true;
        shownPreviewable_ = previewable;
    }

    std::shared_ptr<OpenDocument> document_;
    std::shared_ptr<SignaturePlanEditing> planOwner_;
    // Points into planOwner_, which keeps it alive.
    DocumentPlan* plan_;
    SnapshotPageImages* images_ = nullptr;
    QSplitter* splitter_ = nullptr;
    std::vector<QWidget*> panes_;
    bool panesShown_ = false;
    bool shownPreviewable_ = false;
    // Declared last and so destroyed first, before the members its callback uses.
    Subscription previewable_;
};

// Uses the same search as handleDrop, so a drag is accepted only when a drop would find a file to
// open.
bool hasPdf(const QMimeData* data) {
    if (!data || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return firstPdfFileUrl(std::vector<QUrl>(urls.begin(), urls.end())).has_value();
}

} // namespace

DocumentShellView::DocumentShellView(DocumentShellModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("document-shell");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no screen yet, this sets the plain 720 × 480.
    followLeastSize();
    setAcceptDrops(true);
    subscriptions_.push_back(model_.observeState([this] { showScreen(); }));
    subscriptions_.push_back(model_.observePlan([this] { showScreen(); }));
    subscriptions_.push_back(model_.observeSession([this] { showScreen(); }));
    showScreen();
    // The screen under a closed sheet takes the keyboard back on its main step.
    failureSheet_ = std::make_unique<ErrorSheetPresenter>(model_.failure, *this, [this] {
        // content_ is read when the sheet closes, so the keyboard goes to the screen shown then,
        // not the one present at construction.
        if (ScreenKeyboard* keyboard = content_ ? ScreenKeyboard::of(*content_) : nullptr) {
            keyboard->place();
        }
    });
    // Return presses the main step of every screen, as in a dialog.
    takeReturnAsInDialogs(*this);
}

DocumentShellView::~DocumentShellView() {
    // Observers go first, so no model change can call showScreen on a window being torn down. The
    // sheet presenter follows while the widget it refers to is still whole.
    subscriptions_.clear();
    failureSheet_.reset();
}

bool DocumentShellView::event(QEvent* event) {
    // Qt sends this when the layout's needs change, so a screen that grows or shrinks after it was
    // shown also updates the least size.
    if (event->type() == QEvent::LayoutRequest) {
        followLeastSize();
    }
    return QWidget::event(event);
}

void DocumentShellView::followLeastSize() {
    // A screen whose panes need more than 720 × 480 raises the window's least size to theirs: a
    // least size the content cannot fit would cut it off.
    QSize least(minimumWidth, minimumHeight);
    if (content_) {
        // Each dimension takes the larger value: a screen needing 900 × 400 gives 900 × 480.
        // Starting from the constants each time lets the limit drop again after a wide screen.
        least = least.expandedTo(content_->minimumSizeHint());
    }
    if (minimumSize() != least) {
        setMinimumSize(least);
    }
}

// True means the drop was taken up, not that the document opened, since the question about unsaved
// signatures comes first.
bool DocumentShellView::handleDrop(const std::vector<QUrl>& urls) {
    const auto pdf = firstPdfFileUrl(urls);
    if (!pdf) {
        return false;
    }
    if (model_.isSigningAtWork.get()) {
        return false; // a signature is being made: the window stays with it
    }
    DocumentShellModel& model = model_;
    // The callback keeps its own copy of the URL and refers to the model, not to this view, so it
    // needs nothing from this call once it has returned.
    askBeforeDiscardingSignatures(model, this, [&model, url = *pdf] { model.openFileURL(url); });
    return true;
}

void DocumentShellView::dragEnterEvent(QDragEnterEvent* event) {
    if (hasPdf(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void DocumentShellView::dropEvent(QDropEvent* event) {
    // Missing mime data becomes an empty list, which handleDrop turns down.
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    if (handleDrop(std::vector<QUrl>(urls.begin(), urls.end()))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DocumentShellView::showScreen() {
    DocumentShellScreen next = documentShellScreen(*model_.state(), *model_.plan() != nullptr, *model_.session() != nullptr);
    // The check on content_ matters on the first call, when a default screen_ could equal the next
    // one and nothing would be built.
    if (content_ && next.kind == screen_.kind && next.document == screen_.document && next.withPlan == screen_.withPlan &&
        next.busyLabel == screen_.busyLabel) {
        return; // the same screen: its views follow their own models
    }
    // Moved before the switch, so the cases must read screen_; next is no longer usable.
    screen_ = std::move(next);
    QWidget* widget = nullptr;
    // A new kind needs its own case: widget starts null and becomes content_ below.
    switch (screen_.kind) {
    case DocumentShellScreenKind::empty:
        widget = emptyDocumentView(model_, this);
        break;
    case DocumentShellScreenKind::busy:
        widget = busyView(screen_.busyLabel, this);
        break;
    case DocumentShellScreenKind::fatalError:
        widget = fatalErrorView(this);
        break;
    case DocumentShellScreenKind::workspace:
        // The plan editor needs the window's own plan; another kind of plan leaves the review.
        widget = new DocumentWorkspaceView(screen_.document, model_, screen_.withPlan ? model_.plan().get() : nullptr, this);
        break;
    case DocumentShellScreenKind::planPlaceholder:
        widget = new PlanPlaceholderView(screen_.document, model_, this);
        break;
    case DocumentShellScreenKind::signingReview:
        // With no session, or one of another type, the cast gives null and a busy view stands in.
        if (auto session = std::dynamic_pointer_cast<SigningSessionModel>(model_.session().get())) {
            widget = new SigningReviewView(std::move(session), model_, this);
        } else {
            widget = busyView("…", this);
        }
        break;
    case DocumentShellScreenKind::signingResult:
        if (auto session = std::dynamic_pointer_cast<SigningSessionModel>(model_.session().get())) {
            widget = new SigningResultView(std::move(session), model_, this);
        } else {
            widget = busyView("…", this);
        }
        break;
    }
    if (content_) {
        layout()->removeWidget(content_);
        // Deletion waits for the event loop because the call may come from the old screen itself,
        // as when its "Choose PDF…" button changes the model's state. Hiding it keeps it from
        // being seen beside the new screen until then.
        content_->deleteLater();
        content_->hide();
    }
    content_ = widget;
    layout()->addWidget(content_);
    // The window turned to another screen: no press made before it could be seen acts on it.
    noteScreenArrived();
    followLeastSize();
}

} // namespace tesk::app
