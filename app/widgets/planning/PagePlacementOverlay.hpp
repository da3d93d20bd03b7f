#pragma once

// The layer over the selected page while a plan is edited: one box per planned visible signature
// on the page, drawn, selected, moved and resized with the pointer, the keyboard and assistive
// technology. It keeps no placement of its own: every change goes to the plan model, which
// converts, validates and clamps it, and the boxes are redrawn from the plan.
//
// Two spaces: the page as shown, in points, origin top-left ("UI space"), and this widget's own
// coordinates, UI space times `scale`.

#include "app/model/planning/SignaturePlanModel.hpp"

#include <QWidget>

class QKeyEvent;

#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

class PagePlacementOverlay;

// One row's box.
class PlacementBox final : public QWidget {
public:
    static constexpr double step = 8;
    static constexpr double fineStep = 1;

    PlacementBox(PagePlacementOverlay& overlay, SigningJobIdentifier id);

    const SigningJobIdentifier& rowId() const noexcept { return id_; }
    std::int64_t ordinal() const noexcept { return ordinal_; }
    bool isSelected() const noexcept { return selected_; }
    bool isEditable() const noexcept { return editable_; }

    void showRow(std::int64_t ordinal, std::int64_t pageIndex, bool selected, bool editable);

    // The named actions, by their localized names; the default action selects.
    std::vector<std::string> actionNames() const;
    void perform(const std::string& action);
    void select();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Moves by (dx, dy), or with `resize` keeps the top-left corner and grows by them.
    void change(double dx, double dy, bool resize);

    PagePlacementOverlay& overlay_;
    SigningJobIdentifier id_;
    std::int64_t ordinal_ = 0;
    bool selected_ = false;
    bool editable_ = false;
    std::optional<QPointF> pressedAt_; // in the overlay, at the press
};

class PagePlacementOverlay final : public QWidget {
public:
    static constexpr double minimumSide = 24;
    static constexpr double drawThreshold = 4;
    static constexpr double dragThreshold = 2;

    PagePlacementOverlay(SignaturePlanModel& plan, DocumentPage page, double scale, QWidget* parent = nullptr);

    // Another page or another fit: the boxes follow.
    void showPage(DocumentPage page, double scale);

    SignaturePlanModel& plan() const noexcept { return plan_; }
    const DocumentPage& page() const noexcept { return page_; }
    double scale() const noexcept { return scale_; }
    // The boxes in plan order.
    std::vector<PlacementBox*> boxes() const;
    PlacementBox* box(const SigningJobIdentifier& id) const;
    const std::optional<QRectF>& drawing() const noexcept { return draft_; }
    const std::optional<SigningJobIdentifier>& draggingRowId() const noexcept { return draggingRowId_; }

    // The page surface's named action: the selected row gets this page's default box.
    void placeBoxHere();
    std::string placeBoxHereName() const;
    // Whether the row may be changed here: pending, and the plan not frozen.
    bool isEditable(const SignaturePlanDraftRow& row) const;

    // A box's drag (view space).
    void dragBox(const SigningJobIdentifier& id, QPointF translation);
    void endBoxDrag(const SigningJobIdentifier& id, QPointF translation);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    void layoutBox(PlacementBox& box, const PlacementRectangle& rectangle);

    SignaturePlanModel& plan_;
    DocumentPage page_;
    double scale_;
    std::optional<QRectF> draft_;
    std::optional<SigningJobIdentifier> draggingRowId_;
    QPointF dragOffset_;
    std::optional<QPointF> pressedAt_;
    std::unordered_map<SigningJobIdentifier, PlacementBox*> boxes_;
    std::vector<SigningJobIdentifier> order_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tesk::app
