#pragma once

// The open document itself: the identity header (name, page count, size, fingerprint, Close and
// Open Another…), the rail of page thumbnails and the large image of the selected page. Images
// are asked for only when a view is painted, so only what is on screen is rendered.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/document/SnapshotPageImages.hpp"

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

class QLabel;
class QPainter;
class QScrollArea;
class QToolButton;

namespace tesk::app {

class DocumentIdentityHeader final : public QWidget {
public:
    DocumentIdentityHeader(std::shared_ptr<OpenDocument> document, DocumentShellModel& model, QWidget* parent = nullptr);

    // Puts the 64 hexadecimal digits on the clipboard and shows the check mark for 2 seconds.
    void copyFingerprint();
    bool didCopyFingerprint() const noexcept { return didCopyFingerprint_; }

private:
    void showCopyMark();

    std::shared_ptr<OpenDocument> document_;
    QLabel* pageCount_ = nullptr;
    QToolButton* copy_ = nullptr;
    bool didCopyFingerprint_ = false;
    int pendingCopies_ = 0;
    Subscription count_;
};

// An image held by the page images, seen as a Qt image over its own pixels for as long as it is
// shown: nothing is decoded or copied on the way to the screen.
class ShownPageImage {
public:
    // The picture of `image` (null for none).
    const QImage& show(std::shared_ptr<const PageImage> image);
    const QImage& picture() const noexcept { return picture_; }
    const std::shared_ptr<const PageImage>& shown() const noexcept { return shown_; }
    bool holdsImage() const noexcept { return shown_ != nullptr; }
    // Whether the picture was drawn for these pixels (to one pixel: the renderer keeps the page's
    // proportions to the nearest pixel), so that it is shown as it is: any resampling, however
    // slight, blurs every edge.
    bool isDrawnFor(const QSize& pixels) const;
    // The picture made that many pixels large: as it is where drawn for them, otherwise each
    // pixel the average of those it covers (a sampling filter would keep a thin line at some
    // places and lose it at others). Kept until another size or image is asked for. Only for
    // small pictures: a thumbnail's average costs little, a page's would hold up the window.
    const QImage& fittedTo(const QSize& pixels);
    // The pictures made by resampling so far.
    int rescaleCount() const noexcept { return rescales_; }

private:
    std::shared_ptr<const PageImage> shown_;
    QImage picture_;
    QImage fitted_;
    int rescales_ = 0;
};

class PageThumbnailCell final : public QWidget {
public:
    static constexpr int thumbnailWidth = 108;
    static constexpr int thumbnailHeight = 140;

    PageThumbnailCell(OpenDocument& document, std::int64_t index, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const noexcept { return selected_; }
    std::int64_t index() const noexcept { return index_; }
    // Whether the cell keeps a thumbnail (its pixels and its picture made for the cell).
    bool holdsImage() const noexcept { return image_.holdsImage(); }
    // Lets go of the thumbnail once the page images no longer hold it; painting asks again.
    void releaseImage() {
        image_.show(nullptr);
        releaseLook();
    }
    // Lets go of the cell's drawn look (kept while it shows, so that a repaint of the window is a
    // copy of it); the next paint draws it anew.
    void releaseLook() { look_ = QPixmap(); }
    // The image the cell shows (for the rail, to repaint only cells whose thumbnail changed).
    const std::shared_ptr<const PageImage>& shownImage() const noexcept { return image_.shown(); }
    // The times the cell drew its look anew rather than copying it (for tests and the benchmark).
    int lookDrawCount() const noexcept { return lookDraws_; }
    QSize sizeHint() const override;
    // Shows this page in the selected page view.
    void select();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the cell's look is drawn from: drawn anew only when one of these changes.
    struct LookKey {
        const PageImage* image = nullptr;
        bool selected = false;
        bool focused = false;
        qreal ratio = 0;
        QSize size;
        qint64 palette = 0;
        friend bool operator==(const LookKey&, const LookKey&) = default;
    };
    void drawLook(QPainter& painter);

    OpenDocument& document_;
    std::int64_t index_;
    bool selected_ = false;
    ShownPageImage image_;
    QPixmap look_;
    LookKey lookKey_;
    int lookDraws_ = 0;
};

// The pages as one list: one Tab stop, at the selected page; the arrows, Page Up and Down, Home
// and End select another page there and take the focus with them.
class PageRailView final : public QWidget {
public:
    explicit PageRailView(std::shared_ptr<OpenDocument> document, QWidget* parent = nullptr);
    PageThumbnailCell* cell(std::int64_t index) const;
    QScrollArea* scrollArea() const noexcept { return scroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showSelection();
    void releaseEvictedImages(const SnapshotPageImages& images);
    // The cells in view: first and one past the last.
    std::pair<std::size_t, std::size_t> cellsInView() const;
    // Thumbnails asked for by cells scrolled out of view are withdrawn before they are drawn.
    void withdrawHiddenThumbnails();

    std::shared_ptr<OpenDocument> document_;
    QScrollArea* scroll_ = nullptr;
    std::vector<PageThumbnailCell*> cells_;
    PageThumbnailCell* tabStop_ = nullptr;
    std::int64_t shownSelection_ = -1;
    Subscription selection_;
    Subscription images_;
};

class PagePlacementOverlay;
class SignaturePlanModel;

class SelectedPageView final : public QWidget {
public:
    static constexpr int leastWidth = 200;

    // With a plan, the placement overlay lies over the page, under a line naming the signature
    // whose box it places (the plan's current row) while that signature has a box.
    explicit SelectedPageView(std::shared_ptr<OpenDocument> document, SignaturePlanModel* plan = nullptr, QWidget* parent = nullptr);
    // The page's rectangle in the view, when the review knows the selected page.
    std::optional<QRectF> canvas() const;
    PagePlacementOverlay* overlay() const noexcept { return overlay_; }
    // "Placing the box of signature n"; none without a plan.
    QLabel* placingLine() const noexcept { return placing_; }
    // Whether an image is shown on the page (it is always the selected page's).
    bool holdsImage() const noexcept { return image_.holdsImage(); }
    // The image shown: the one drawn for the page's size, or until it comes the one drawn last for
    // the page at another size, drawn to the page's size by the painter. For tests and the benchmark.
    const std::shared_ptr<const PageImage>& shownImage() const noexcept { return image_.shown(); }
    // The pictures this view made by resampling an image (none: a page image is drawn as it is or
    // scaled while painting).
    int rescaleCount() const noexcept { return image_.rescaleCount(); }
    // How long after a resize the image landing for that size waits before it repaints the view:
    // within it the window is still being dragged, and the next size's paint shows that image.
    static constexpr std::chrono::milliseconds landingPause{40};
    // Another pause, for tests.
    void setLandingPause(std::chrono::milliseconds pause) noexcept { landingPause_ = pause; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void describe();
    void placeOverlay();
    void namePlacedRow();
    int placingBand() const;
    // The points a page image is drawn for: the page's (`canvas`), or where the review lacks the
    // page, the view less its margins.
    QSizeF askedSize(const std::optional<QRectF>& page) const;
    // What stands on the page instead of its image: that it is being drawn, or could not be.
    void paintNotice(QPainter& painter, const QRectF& area, const QColor& colour, const QString& text) const;

    std::shared_ptr<OpenDocument> document_;
    ShownPageImage image_;
    std::int64_t imageIndex_ = -1; // the page `image_` shows
    // What a landed image changes here: the page's held image and whether it failed.
    std::pair<const PageImage*, bool> landed_{nullptr, false};
    std::chrono::milliseconds landingPause_ = landingPause;
    QElapsedTimer sinceResize_;
    QTimer landedRepaint_; // the landed image's repaint, put off while the window is dragged
    SignaturePlanModel* plan_ = nullptr;
    PagePlacementOverlay* overlay_ = nullptr;
    QLabel* placing_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace tesk::app
