#pragma once

// The open document itself: the identity header (name, page count, size, fingerprint, Close and
// Open Another…), the rail of page thumbnails and the large image of the selected page. Images
// are asked for only when a view is painted, so only what is on screen is rendered.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/document/SnapshotPageImages.hpp"

#include <QPixmap>
#include <QWidget>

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

// A PNG held by the page images, decoded once for as long as it is shown.
class DecodedPageImage {
public:
    // The pixmap of `image` (empty for none or bytes that are no picture).
    const QPixmap& show(std::shared_ptr<const PageImage> image);
    const QPixmap& pixmap() const noexcept { return pixmap_; }
    bool holdsImage() const noexcept { return shown_ != nullptr; }
    // The picture made `size` large on a screen of that pixel ratio: as it is where it was drawn
    // for those pixels (to one pixel), otherwise each pixel the average of those it covers (a
    // sampling filter would keep a thin line at some places and lose it at others). Kept until
    // another size or image is asked for.
    const QPixmap& fittedTo(const QSizeF& size, qreal devicePixelRatio);

private:
    std::shared_ptr<const PageImage> shown_;
    QPixmap pixmap_;
    QPixmap fitted_;
    QSize fittedPixels_; // what fitted_ was made for
};

class PageThumbnailCell final : public QWidget {
public:
    static constexpr int thumbnailWidth = 108;
    static constexpr int thumbnailHeight = 140;

    PageThumbnailCell(OpenDocument& document, std::int64_t index, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const noexcept { return selected_; }
    std::int64_t index() const noexcept { return index_; }
    // Whether the cell keeps a thumbnail (its bytes and its decoded picture).
    bool holdsImage() const noexcept { return image_.holdsImage(); }
    // Lets go of the thumbnail once the page images no longer hold it; painting asks again.
    void releaseImage() { image_.show(nullptr); }
    QSize sizeHint() const override;
    // Shows this page in the selected page view.
    void select();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:

    OpenDocument& document_;
    std::int64_t index_;
    bool selected_ = false;
    DecodedPageImage image_;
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void describe();
    void placeOverlay();
    void namePlacedRow();
    int placingBand() const;
    // What stands on the page instead of its image: that it is being drawn, or could not be.
    void paintNotice(QPainter& painter, const QRectF& area, const QColor& colour, const QString& text) const;

    std::shared_ptr<OpenDocument> document_;
    DecodedPageImage image_;
    std::int64_t imageIndex_ = -1; // the page `image_` shows
    SignaturePlanModel* plan_ = nullptr;
    PagePlacementOverlay* overlay_ = nullptr;
    QLabel* placing_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace tesk::app
