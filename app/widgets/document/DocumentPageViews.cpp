#include "app/widgets/document/DocumentPageViews.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/document/DocumentShellScreen.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/planning/PagePlacementOverlay.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "app/widgets/document/PageImagePicture.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace tesk::app {

namespace {

SnapshotPageImages* pageImages(const OpenDocument& document) { return dynamic_cast<SnapshotPageImages*>(document.images()); }

// The file name on one line, shortened in the middle when the header is narrow.
class MiddleElidedLabel final : public QLabel {
public:
    MiddleElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(full_);
        setAccessibleName(full_);
        QLabel::setText(full_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString full_;
};

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A cell is read as one of a list of pages a person picks from: a button named by its page, selected
// when its page is, pressed to select it.
class PageThumbnailAccessible final : public QAccessibleWidget {
public:
    explicit PageThumbnailAccessible(PageThumbnailCell* cell) : QAccessibleWidget(cell, QAccessible::Button), cell_(cell) {}

    QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            cell_->select();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = cell_->isSelected();
        return state;
    }
    // The picture and its caption are the cell itself.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

private:
    PageThumbnailCell* cell_;
};

QAccessibleInterface* pageViewAccessible(const QString&, QObject* object) {
    if (auto* cell = dynamic_cast<PageThumbnailCell*>(object)) {
        return new PageThumbnailAccessible(cell);
    }
    return nullptr;
}

} // namespace

DocumentIdentityHeader::DocumentIdentityHeader(std::shared_ptr<OpenDocument> document, DocumentShellModel& model, QWidget* parent)
    : QWidget(parent), document_(std::move(document)) {
    setObjectName("identity-header");
    const DocumentSnapshot& snapshot = document_->review().snapshot;
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(6);

    auto* first = new QHBoxLayout;
    auto* name = new MiddleElidedLabel(toQString(snapshot.sourceFileName), this);
    name->setObjectName("file-name");
    setFontRole(*name, FontRole::headline);
    first->addWidget(name, 1);
    auto* close = new TextButton(toQString(uiText("Close")), this);
    close->setObjectName("close-document");
    connect(close, &QPushButton::clicked, this, [this, &model] { askBeforeDiscardingSignatures(model, this, [&model] { model.open(std::nullopt); }); });
    auto* another = new TextButton(toQString(uiText("Open Another…")), this);
    another->setObjectName("open-another");
    connect(another, &QPushButton::clicked, this, [this, &model] { askBeforeDiscardingSignatures(model, this, [&model] { model.openChosenDocument(); }); });
    first->addWidget(close);
    first->addWidget(another);
    rows->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(12);
    SnapshotPageImages* images = pageImages(*document_);
    pageCount_ = secondaryLabel({}, this);
    pageCount_->setObjectName("page-count");
    second->addWidget(pageCount_);
    const auto showPageCount = [this, images] {
        const auto text = pageCountText(images ? *images->pageCount : 0);
        pageCount_->setText(toQString(text.value_or("")));
        pageCount_->setVisible(text.has_value());
    };
    showPageCount();
    if (images) {
        count_ = images->pageCount.observe(showPageCount);
    }
    const auto bytes = snapshot.byteCount.rawValue();
    auto* size = secondaryLabel(toQString(byteSizeText(static_cast<std::uint64_t>(bytes))), this);
    size->setObjectName("byte-size");
    second->addWidget(size);
    auto* fingerprint = new QHBoxLayout;
    fingerprint->setSpacing(4);
    auto* digits = secondaryLabel(toQString(fingerprintText(snapshot.fingerprint)), this);
    digits->setObjectName("fingerprint");
    setFontRole(*digits, FontRole::monospacedDigits);
    fingerprint->addWidget(digits);
    copy_ = new QToolButton(this);
    copy_->setObjectName("copy-fingerprint");
    copy_->setAutoRaise(true);
    copy_->setIcon(symbolIcon("doc.on.doc"));
    copy_->setToolTip(toQString(uiText("Copy the full SHA-256 fingerprint of this document")));
    tesk::app::setAccessibleName(*copy_, uiText("Copy full fingerprint"));
    connect(copy_, &QToolButton::clicked, this, [this] { copyFingerprint(); });
    fingerprint->addWidget(copy_);
    second->addLayout(fingerprint);
    second->addStretch();
    rows->addLayout(second);
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label != name) {
            setFontRole(*label, label == digits ? FontRole::monospacedDigits : FontRole::caption);
        }
    }
}

void DocumentIdentityHeader::copyFingerprint() {
    QApplication::clipboard()->setText(toQString(fullFingerprint(document_->review().snapshot.fingerprint)));
    didCopyFingerprint_ = true;
    ++pendingCopies_;
    showCopyMark();
    // Each copy clears the mark two seconds after itself.
    QTimer::singleShot(2000, this, [this] {
        --pendingCopies_;
        didCopyFingerprint_ = false;
        showCopyMark();
    });
}

void DocumentIdentityHeader::showCopyMark() { copy_->setIcon(symbolIcon(didCopyFingerprint_ ? "checkmark" : "doc.on.doc")); }

const QImage& ShownPageImage::show(std::shared_ptr<const PageImage> image) {
    if (image != shown_) {
        shown_ = std::move(image);
        picture_ = pictureOf(shown_);
        fitted_ = QImage();
    }
    return picture_;
}

bool ShownPageImage::isDrawnFor(const QSize& pixels) const {
    const QSize difference = picture_.size() - pixels;
    return !picture_.isNull() && std::abs(difference.width()) <= 1 && std::abs(difference.height()) <= 1;
}

const QImage& ShownPageImage::fittedTo(const QSize& pixels) {
    if (picture_.isNull() || pixels.isEmpty()) {
        fitted_ = QImage();
        return fitted_;
    }
    if (isDrawnFor(pixels)) {
        return picture_;
    }
    if (fitted_.size() != pixels) {
        // Qt's smooth scaling averages the area each new pixel covers when it shrinks a picture.
        fitted_ = picture_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ++rescales_;
    }
    return fitted_;
}

namespace {

// The pixels an area of the widget covers on its screen.
QSize devicePixels(const QSizeF& size, qreal ratio) {
    return {static_cast<int>(std::lround(size.width() * ratio)), static_cast<int>(std::lround(size.height() * ratio))};
}

// Draws the picture at `corner`, rounded to a whole device pixel, one of its pixels to each of the
// screen's: so it is not resampled once more.
QRectF asItIsArea(const QPointF& corner, const QImage& picture, qreal ratio) {
    const QPointF whole(std::round(corner.x() * ratio) / ratio, std::round(corner.y() * ratio) / ratio);
    return {whole, QSizeF(picture.size()) / ratio};
}
void drawAsItIs(QPainter& painter, const QPointF& corner, const QImage& picture, qreal ratio) {
    const QRectF area = asItIsArea(corner, picture, ratio);
    // Copied pixel for pixel in the device's own coordinates where the painter only scales by the
    // ratio and moves: at a ratio that is no power of two Qt otherwise takes its scaling path,
    // about ten times slower over a whole page at ratio 3, for the same pixels.
    const QTransform device = painter.deviceTransform();
    if (device.type() <= QTransform::TxScale && qFuzzyCompare(device.m11(), ratio) && qFuzzyCompare(device.m22(), ratio)) {
        const QPointF at = device.map(area.topLeft());
        painter.save();
        painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
        const QTransform unscaled = painter.deviceTransform();
        if (unscaled.type() <= QTransform::TxTranslate) {
            painter.drawImage(QPoint(static_cast<int>(std::lround(at.x() - unscaled.dx())), static_cast<int>(std::lround(at.y() - unscaled.dy()))),
                              picture);
            painter.restore();
            return;
        }
        painter.restore();
    }
    painter.drawImage(area, picture, QRectF(picture.rect()));
}

// Fills `outer` less `inner`, each pixel once: at a dense screen's size every pass over the
// window costs milliseconds.
void fillAround(QPainter& painter, const QRectF& outer, const QRectF& inner, const QBrush& brush) {
    const QRectF hole = inner.intersected(outer);
    if (hole.isEmpty()) {
        painter.fillRect(outer, brush);
        return;
    }
    painter.fillRect(QRectF(outer.left(), outer.top(), outer.width(), hole.top() - outer.top()), brush);
    painter.fillRect(QRectF(outer.left(), hole.bottom(), outer.width(), outer.bottom() - hole.bottom()), brush);
    painter.fillRect(QRectF(outer.left(), hole.top(), hole.left() - outer.left(), hole.height()), brush);
    painter.fillRect(QRectF(hole.right(), hole.top(), outer.right() - hole.right(), hole.height()), brush);
}

// The page's shadow, black at a third over the window's colour, as an opaque colour.
QColor shadeOver(const QColor& window) {
    constexpr int shade = 84; // of 255
    const auto over = [](int channel) { return channel * (255 - shade) / 255; };
    return QColor(over(window.red()), over(window.green()), over(window.blue()));
}

} // namespace

PageThumbnailCell::PageThumbnailCell(OpenDocument& document, std::int64_t index, QWidget* parent)
    : QWidget(parent), document_(document), index_(index) {
    static const bool accessibleFactory = [] {
        QAccessible::installFactory(pageViewAccessible);
        return true;
    }();
    (void)accessibleFactory;
    setObjectName("page-thumbnail");
    // The rail is one Tab stop, at its selected page (PageRailView); a click focuses any cell.
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(sizeHint());
    // Its look covers it whole (on the rail's colour), so the rail fills nothing under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(toQString(uiTextWithKey("document-shell.page", "Page %lld", {static_cast<long long>(index + 1)})));
}

QSize PageThumbnailCell::sizeHint() const { return {thumbnailWidth + 4, thumbnailHeight + 4 + 4 + fontMetrics().height()}; }

void PageThumbnailCell::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        update();
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void PageThumbnailCell::select() {
    if (*document_.selectedPageIndex != index_) {
        document_.selectedPageIndex.set(index_);
    }
}

bool PageThumbnailCell::event(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange || event->type() == QEvent::ApplicationFontChange) {
        releaseLook();
    }
    // Return and Space select this page even though the window's Return action (planning)
    // would otherwise take the key first.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PageThumbnailCell::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        select();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PageThumbnailCell::mousePressEvent(QMouseEvent* event) {
    select();
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void PageThumbnailCell::paintEvent(QPaintEvent*) {
    // Asked for only while painted: a cell off screen renders nothing.
    SnapshotPageImages* images = pageImages(document_);
    const qreal ratio = devicePixelRatioF();
    image_.show(images ? images->thumbnail(index_, ratio) : nullptr);
    // A window resized repaints every cell in view each time: the look (the sheet's antialiased
    // round border, the page on it clipped to its corners, the caption) is drawn once for the
    // screen's pixels and copied after, until what it shows changes.
    // The look is opaque, drawn on the rail's colour: copied as it is, where a translucent one
    // would be blended by Qt's helper threads at every repaint (which a busy machine runs late).
    const LookKey key{image_.shown().get(), selected_, hasFocus(), ratio, size(), palette().cacheKey()};
    if (look_.isNull() || !(key == lookKey_)) {
        // Whole device pixels over the whole cell: it paints every pixel of its own.
        look_ = QPixmap(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
        look_.setDevicePixelRatio(ratio);
        look_.fill(palette().color(QPalette::Window));
        QPainter onLook(&look_);
        drawLook(onLook);
        lookKey_ = key;
        ++lookDraws_;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, look_);
}

void PageThumbnailCell::drawLook(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(2, 2, thumbnailWidth, thumbnailHeight);
    QPainterPath shape;
    shape.addRoundedRect(area, 3, 3);
    painter.fillPath(shape, Qt::white);
    const QImage& picture = image_.picture();
    if (!picture.isNull()) {
        QSizeF size(picture.size());
        size.scale(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height());
        // Averaged down once for the cell's pixels: picking every other pixel of the larger image
        // would lose the page's thin lines.
        const qreal ratio = devicePixelRatioF();
        painter.save();
        painter.setClipPath(shape); // the page drawn on its paper keeps the sheet's round corners
        drawAsItIs(painter, target.topLeft().toPoint(), image_.fittedTo(devicePixels(target.size(), ratio)), ratio);
        painter.restore();
    }
    QColor border = selected_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
    if (!selected_) {
        border.setAlphaF(0.3f);
    }
    painter.setPen(QPen(border, selected_ ? 2 : 1));
    painter.drawPath(shape);
    painter.setFont(fontForRole(FontRole::caption));
    const QRectF caption(0, area.bottom() + 4, width(), height() - area.bottom() - 4);
    const QString number = toQString(uiTextWithKey("document-shell.text", "%lld", {static_cast<long long>(index_ + 1)}));
    if (hasFocus()) {
        // The keyboard's place differs from the selection: a ring round the whole cell and the
        // caption on a highlight of its own.
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const QFontMetricsF metrics(painter.font());
        const double pillWidth = metrics.horizontalAdvance(number) + 12;
        const QRectF pill(caption.center().x() - pillWidth / 2, caption.top(), pillWidth, metrics.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
        painter.setPen(selected_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText));
    }
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, number);
}

PageRailView::PageRailView(std::shared_ptr<OpenDocument> document, QWidget* parent) : QWidget(parent), document_(std::move(document)) {
    setObjectName("page-rail");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_);
    auto* column = new QWidget(scroll_);
    auto* cells = new QVBoxLayout(column);
    cells->setContentsMargins(8, 8, 8, 8);
    cells->setSpacing(8);
    SnapshotPageImages* images = pageImages(*document_);
    const std::int64_t count = images ? *images->pageCount : 0;
    cells_.reserve(static_cast<std::size_t>(count));
    for (std::int64_t index = 0; index < count; ++index) {
        auto* cell = new PageThumbnailCell(*document_, index, column);
        cells->addWidget(cell, 0, Qt::AlignHCenter);
        cell->installEventFilter(this);
        cells_.push_back(cell);
    }
    cells->addStretch();
    scroll_->setWidget(column);
    showSelection();
    selection_ = document_->selectedPageIndex.observe([this] {
        showSelection();
        if (auto* now = cell(shownSelection_)) {
            scroll_->ensureWidgetVisible(now, 0, 8);
        }
    });
    if (images) {
        // A landed thumbnail repaints the visible cells; those off screen are not painted.
        // Only the cells in view whose thumbnail changed: a page image landing repaints none.
        images_ = images->imageRevision.observe([this, images] {
            releaseEvictedImages(*images);
            const auto [first, end] = cellsInView();
            for (std::size_t at = first; at < end; ++at) {
                if (cells_[at]->shownImage() != images->heldThumbnail(cells_[at]->index())) {
                    cells_[at]->update();
                }
            }
        });
        connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { withdrawHiddenThumbnails(); });
        connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { withdrawHiddenThumbnails(); });
    }
}

std::pair<std::size_t, std::size_t> PageRailView::cellsInView() const {
    const int top = scroll_->verticalScrollBar()->value();
    const int bottom = top + scroll_->viewport()->height();
    const auto first = std::partition_point(cells_.begin(), cells_.end(), [top](const PageThumbnailCell* cell) {
        return cell->geometry().bottom() < top;
    });
    const auto last = std::partition_point(first, cells_.end(), [bottom](const PageThumbnailCell* cell) {
        return cell->geometry().top() <= bottom;
    });
    return {static_cast<std::size_t>(first - cells_.begin()), static_cast<std::size_t>(last - cells_.begin())};
}

void PageRailView::withdrawHiddenThumbnails() {
    SnapshotPageImages* images = pageImages(*document_);
    if (!images || cells_.empty()) {
        return;
    }
    const auto [first, end] = cellsInView();
    images->keepThumbnailsWithin(static_cast<std::int64_t>(first), static_cast<std::int64_t>(end) - 1);
    // The looks of cells scrolled away are let go: only those in view keep one.
    for (std::size_t at = 0; at < cells_.size(); ++at) {
        if (at < first || at >= end) {
            cells_[at]->releaseLook();
        }
    }
}

// A cell keeps what it last painted, and cells scrolled away are not painted again: without this,
// a scroll through a long document would keep every page's thumbnail alive past the cache's bound.
void PageRailView::releaseEvictedImages(const SnapshotPageImages& images) {
    const std::set<std::int64_t> held(images.thumbnailUse().begin(), images.thumbnailUse().end());
    for (PageThumbnailCell* cell : cells_) {
        if (cell->holdsImage() && !held.contains(cell->index())) {
            cell->releaseImage();
        }
    }
}

bool PageRailView::eventFilter(QObject* watched, QEvent* event) {
    auto* from = dynamic_cast<PageThumbnailCell*>(watched);
    if (!from || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) {
        return false;
    }
    const std::int64_t last = static_cast<std::int64_t>(cells_.size()) - 1;
    // Page Up and Down go by as many cells as the rail shows at once.
    const int cellStep = from->height() + 8;
    const std::int64_t page = std::max<std::int64_t>(1, scroll_->viewport()->height() / std::max(1, cellStep));
    std::int64_t to = from->index();
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        to -= 1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        to += 1;
        break;
    case Qt::Key_PageUp:
        to -= page;
        break;
    case Qt::Key_PageDown:
        to += page;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = last;
        break;
    default:
        return false;
    }
    event->accept();
    if (event->type() == QEvent::ShortcutOverride) {
        return true; // the keys are the rail's while a cell has the focus
    }
    if (auto* target = cell(std::clamp<std::int64_t>(to, 0, last))) {
        target->select();
        target->setFocus(Qt::OtherFocusReason);
        scroll_->ensureWidgetVisible(target, 0, 8);
    }
    return true;
}

PageThumbnailCell* PageRailView::cell(std::int64_t index) const {
    return index >= 0 && index < static_cast<std::int64_t>(cells_.size()) ? cells_[static_cast<std::size_t>(index)] : nullptr;
}

void PageRailView::showSelection() {
    if (auto* old = cell(shownSelection_)) {
        old->setSelected(false);
    }
    shownSelection_ = *document_->selectedPageIndex;
    if (auto* now = cell(shownSelection_)) {
        now->setSelected(true);
    }
    // Tab reaches the rail once, at the page shown (the first without one); the arrows, Page Up
    // and Down, Home and End go on from there.
    PageThumbnailCell* stop = cell(shownSelection_) ? cell(shownSelection_) : cell(0);
    for (PageThumbnailCell* each : std::initializer_list<PageThumbnailCell*>{tabStop_, stop}) {
        if (each) {
            each->setFocusPolicy(each == stop ? Qt::StrongFocus : Qt::ClickFocus);
        }
    }
    tabStop_ = stop;
}

SelectedPageView::SelectedPageView(std::shared_ptr<OpenDocument> document, SignaturePlanModel* plan, QWidget* parent)
    : QWidget(parent), document_(std::move(document)), plan_(plan) {
    setObjectName("selected-page");
    // The page is drawn to the pane's size: a narrow window keeps the plan whole and gives the page less.
    setMinimumWidth(leastWidth);
    subscriptions_.push_back(document_->selectedPageIndex.observe([this] {
        describe();
        placeOverlay();
        update();
    }));
    // It paints every pixel of its own (the page, and the window's colour round it), so nothing
    // is painted under it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    landedRepaint_.setSingleShot(true);
    connect(&landedRepaint_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    if (SnapshotPageImages* images = pageImages(*document_)) {
        // Repainted when what landed is this page's image or failure, not at each thumbnail; and
        // not for an image of a size the view has left while a stand-in of this page shows (a
        // window dragged on): that stand-in would be stretched again, a whole page's pass for
        // nothing, and the window's next size paints with the newest image anyway.
        subscriptions_.push_back(images->imageRevision.observe([this, images] {
            const std::int64_t selected = *document_->selectedPageIndex;
            const QSizeF shown = canvas().value_or(QRectF()).size();
            const qreal ratio = devicePixelRatioF();
            const std::pair<const PageImage*, bool> landed{images->heldPage(selected).get(),
                                                           images->pageFailed(selected, shown.width(), shown.height(), ratio)};
            if (landed != landed_) {
                landed_ = landed;
                const QSizeF asked = askedSize(canvas());
                const bool forThisSize = images->currentPageRequest() == pageRequest(selected, asked.width(), asked.height(), ratio);
                const bool standInShown = image_.holdsImage() && imageIndex_ == selected;
                const std::chrono::milliseconds sinceResize(sinceResize_.isValid() ? sinceResize_.elapsed() : landingPause_.count());
                if (forThisSize && landed.first && !landed.second && standInShown && sinceResize < landingPause_) {
                    // A window still dragged: a frame of its own for this image would only delay
                    // the next size's, which shows it; the image shows once the drag pauses.
                    landedRepaint_.start(landingPause_ - sinceResize);
                    image_.show(images->heldPage(selected)); // no more page images held than before
                } else if (forThisSize || landed.second || !landed.first || !standInShown) {
                    update();
                } else {
                    // The next paint stands this one in; the one it replaces goes now, so that no
                    // more page images are held than when each landing repainted.
                    image_.show(images->heldPage(selected));
                }
            }
        }));
        subscriptions_.push_back(images->pageCount.observe([this] { describe(); }));
    }
    if (plan_) {
        placing_ = new QLabel(this);
        placing_->setObjectName("placing-box");
        placing_->setTextFormat(Qt::PlainText);
        placing_->setAlignment(Qt::AlignCenter);
        setFontRole(*placing_, FontRole::caption);
        placing_->hide();
        subscriptions_.push_back(plan_->selectedRowId.observe([this] { namePlacedRow(); }));
        subscriptions_.push_back(plan_->draft.observe([this] { namePlacedRow(); }));
    }
    describe();
    namePlacedRow();
    placeOverlay();
}

void SelectedPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sinceResize_.start();
    landedRepaint_.stop(); // the new size's paint shows the newest image
    if (placing_) {
        placing_->setGeometry(8, 4, std::max(0, width() - 16), placing_->fontMetrics().height());
    }
    placeOverlay();
}

// The page's box goes to the plan's current row, wherever the person works in the plan: the line
// above the page says which one it is while that row has a box; a row without one is named from
// the moment it takes one (made visible, or given its box by the page).
void SelectedPageView::namePlacedRow() {
    if (!placing_) {
        return;
    }
    const auto& rows = plan_->draft->rows;
    const auto current = plan_->selectedRow();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const SignaturePlanDraftRow& row) { return current && row.id == current->id; });
    const bool shown = found != rows.end() && found->placement.has_value();
    if (shown) {
        placing_->setText(toQString(uiTextWithKey("plan-editor.placing-box", "Placing the box of signature %lld",
                                                  {static_cast<long long>(found - rows.begin() + 1)})));
        placing_->setGeometry(8, 4, std::max(0, width() - 16), placing_->fontMetrics().height());
    }
    // The line keeps its place while hidden, so the page does not move as the person goes from a
    // row with a box to one without.
    if (placing_->isVisibleTo(this) != shown) {
        placing_->setVisible(shown);
    }
    if (overlay_) {
        overlay_->setAccessibleDescription(shown ? placing_->text() : QString());
    }
}

int SelectedPageView::placingBand() const { return placing_ ? placing_->fontMetrics().height() + 8 : 0; }

void SelectedPageView::placeOverlay() {
    if (!plan_) {
        return;
    }
    const std::int64_t selected = *document_->selectedPageIndex;
    const auto& pages = document_->review().pages;
    const auto page = std::find_if(pages.begin(), pages.end(), [selected](const DocumentPage& p) { return p.index == selected; });
    const auto area = canvas();
    if (page == pages.end() || !area || page->displayWidth() <= 0) {
        if (overlay_) {
            overlay_->hide();
        }
        return;
    }
    const double scale = area->width() / page->displayWidth();
    if (!overlay_) {
        overlay_ = new PagePlacementOverlay(*plan_, *page, scale, this);
    } else {
        overlay_->showPage(*page, scale);
    }
    overlay_->setGeometry(area->toRect());
    overlay_->show();
}

void SelectedPageView::describe() {
    SnapshotPageImages* images = pageImages(*document_);
    std::vector<TeskLocalizedArgument> numbers;
    numbers.emplace_back(static_cast<long long>(*document_->selectedPageIndex + 1));
    numbers.emplace_back(static_cast<long long>(images ? *images->pageCount : 0));
    setAccessibleName(toQString(uiTextWithKey("document-shell.page-of", "Page %lld of %lld", std::move(numbers))));
}

QSizeF SelectedPageView::askedSize(const std::optional<QRectF>& page) const {
    return page ? page->size() : QSizeF(std::max(1, width() - 24), std::max(1, height() - 24));
}

std::optional<QRectF> SelectedPageView::canvas() const {
    const std::int64_t selected = *document_->selectedPageIndex;
    for (const DocumentPage& page : document_->review().pages) {
        if (page.index == selected) {
            const int top = placingBand();
            const double scale = pageFitScale(page.displayWidth(), page.displayHeight(), width(), height() - top);
            const QSizeF size(scale * page.displayWidth(), scale * page.displayHeight());
            return QRectF(QPointF((width() - size.width()) / 2, top + (height() - top - size.height()) / 2), size);
        }
    }
    return std::nullopt;
}

void SelectedPageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SnapshotPageImages* images = pageImages(*document_);
    const std::int64_t selected = *document_->selectedPageIndex;
    // Another page's image never stands on this one: until this page's image comes, a blank
    // page shows, saying that it is being drawn (or this page's image at its former size).
    bool failed = false;
    bool drawing = false;
    const qreal ratio = devicePixelRatioF();
    const std::optional<QRectF> page = canvas();
    // The page is drawn for the very pixels it is shown at; a page missing from the review fits
    // the view, less its margins.
    const QSizeF shown = askedSize(page);
    if (images) {
        auto image = images->page(selected, shown.width(), shown.height(), ratio);
        if (!image) {
            failed = images->pageFailed(selected, shown.width(), shown.height(), ratio);
            drawing = images->pageIsBeingDrawn(selected, shown.width(), shown.height(), ratio);
            // While the window is resized, the page's image drawn last, for whatever size, stands
            // in for the one being drawn, however many sizes the window has passed since.
            if (!failed) {
                image = images->heldPage(selected);
            }
        }
        if (image) {
            image_.show(std::move(image));
            imageIndex_ = selected;
        } else if (failed || imageIndex_ != selected) {
            image_.show(nullptr);
            imageIndex_ = -1;
        }
    }
    const QImage& picture = image_.picture();
    QString notice;
    if (failed) {
        notice = toQString(uiText("This page could not be drawn."));
    } else if (drawing && picture.isNull()) {
        notice = toQString(uiText("Drawing the page…"));
    }
    if (notice != accessibleDescription()) {
        setAccessibleDescription(notice);
    }
    QRectF target;
    if (page) {
        target = *page;
    } else if (!picture.isNull()) {
        QSizeF size = QSizeF(picture.size()) / ratio;
        size.scale(shown, Qt::KeepAspectRatio);
        target = QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    } else {
        painter.fillRect(rect(), palette().window());
        paintNotice(painter, rect(), palette().color(QPalette::PlaceholderText), notice);
        return;
    }
    // The window's colour round the page and the page's shadow, each pixel filled once and
    // opaque (at a dense screen's size every pass over the view costs milliseconds, and a
    // translucent fill is blended by Qt's helper threads, which a busy machine runs late).
    const QRectF shadow = target.translated(0, 1).adjusted(-1, -1, 1, 1);
    fillAround(painter, QRectF(rect()), shadow, palette().window());
    fillAround(painter, shadow, target, shadeOver(palette().color(QPalette::Window)));
    // A blank sheet, which is all that shows until the page's image comes. An opaque image
    // covers the page whole, whether drawn for its pixels or fitted to them: only the edge it
    // may leave (a pixel at most) is filled first.
    const bool exact = image_.isDrawnFor(devicePixels(target.size(), ratio));
    if (picture.isNull() || picture.hasAlphaChannel()) {
        painter.fillRect(target, Qt::white);
    } else if (exact) {
        fillAround(painter, target, asItIsArea(target.topLeft(), picture, ratio), Qt::white); // a pixel's edge at most
    } else {
        const qreal pixel = 1 / ratio;
        fillAround(painter, target, target.adjusted(pixel, pixel, -pixel, -pixel), Qt::white);
    }
    if (exact) {
        drawAsItIs(painter, target.topLeft(), picture, ratio);
    } else if (!picture.isNull()) {
        // Drawn for another size: the painter fits it to the page as it paints, making no new
        // picture, until the page's image for this size comes (a whole page averaged down at a
        // dense screen's size would hold the window up for longer than a frame).
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture, QRectF(picture.rect()));
    } else {
        paintNotice(painter, target, QColor(0x6e, 0x6e, 0x73), notice); // quiet, and legible on the white page
    }
}

void SelectedPageView::paintNotice(QPainter& painter, const QRectF& area, const QColor& colour, const QString& text) const {
    if (text.isEmpty()) {
        return;
    }
    painter.setPen(colour);
    painter.setFont(fontForRole(FontRole::body));
    painter.drawText(area.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
}

} // namespace tesk::app
