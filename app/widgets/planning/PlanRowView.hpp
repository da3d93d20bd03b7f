#pragma once

// One planned signature in the plan editor: header with its number, state badge and order
// actions; certificate line; level and time-stamp authority; claimed capacity with its counter
// and presets; appearance, picture, reason and placement problems; the capacity-conflict
// acknowledgement; the row's issues. Built once per row and then set in place on each render, so
// a field being typed into keeps its focus and cursor.

#include "app/model/planning/PlanEditorScreen.hpp"
#include "app/model/planning/SignaturePlanModel.hpp"

#include <QFrame>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace tesk::app {

class SymbolLine;
class SymbolLineList;

class PlanRowView final : public QFrame {
public:
    PlanRowView(SignaturePlanModel& plan, SigningJobIdentifier id, QWidget* parent = nullptr);

    const SigningJobIdentifier& rowId() const noexcept { return id_; }
    std::int64_t order() const noexcept { return order_; }
    // Shows the row at its 1-based position; changes only the widgets whose content differs.
    void showRow(const SignaturePlanDraftRow& row, std::int64_t order, const PlanRenderContext& context);
    void setMarks(bool selected, bool dropTarget);
    bool isMarkedSelected() const noexcept { return selected_; }
    bool isMarkedDropTarget() const noexcept { return dropTarget_; }

    // Told when the row is clicked outside its controls, a drag of it starts and something is
    // dropped on it (the dropped text).
    std::function<void()> onTap;
    std::function<void(bool entered)> onDragOver;
    std::function<bool(const QString& text)> onDrop;

    // "Choose…", or "Change…" once the row has a certificate.
    QPushButton* certificateButton() const noexcept { return choose_; }
    // "Move up" and "Move down": disabled where the row cannot move that way.
    QToolButton* earlierButton() const noexcept { return earlier_; }
    QToolButton* laterButton() const noexcept { return later_; }
    QLineEdit* capacityField() const noexcept { return capacity_; }
    QLineEdit* reasonField() const noexcept { return reason_; }
    QLabel* capacityCounter() const noexcept { return counter_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildHeader();
    void buildCertificate();
    void buildSettings();
    void buildCapacity();
    void buildAppearance();
    void showReasonPresets(const std::vector<std::string>& presets);

    SignaturePlanModel& plan_;
    SigningJobIdentifier id_;
    std::int64_t order_ = 0;
    bool selected_ = false;
    bool dropTarget_ = false;
    std::optional<QPoint> pressedAt_;

    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QWidget* orderActions_ = nullptr;
    QToolButton* earlier_ = nullptr;
    QToolButton* later_ = nullptr;
    QToolButton* duplicate_ = nullptr;
    QToolButton* remove_ = nullptr;

    QLabel* certificateIcon_ = nullptr;
    QWidget* certificateColumn_ = nullptr;
    QLabel* certificateSummary_ = nullptr;
    QLabel* fingerprint_ = nullptr;
    SymbolLine* certificateNotice_ = nullptr;
    QLabel* noCertificate_ = nullptr;
    QPushButton* choose_ = nullptr;
    bool shownWithCertificate_ = false;

    QComboBox* level_ = nullptr;
    QWidget* authoritySection_ = nullptr;
    SymbolLine* noAuthority_ = nullptr;
    QComboBox* authority_ = nullptr;
    std::vector<std::string> shownAuthorities_;
    SymbolLineList* authorityObstacles_ = nullptr;

    QLabel* counter_ = nullptr;
    QToolButton* capacityPresets_ = nullptr;
    QLineEdit* capacity_ = nullptr;
    SymbolLine* capacityRefusal_ = nullptr;
    QLabel* noCapacity_ = nullptr;
    QLabel* signedAs_ = nullptr;

    QButtonGroup* visibility_ = nullptr;
    QWidget* visibilityLine_ = nullptr;
    QLabel* invisibleNote_ = nullptr;
    QWidget* visibleParts_ = nullptr;
    QCheckBox* picture_ = nullptr;
    QToolButton* reasonPresets_ = nullptr;
    QMenu* reasonMenu_ = nullptr;
    std::optional<std::vector<std::string>> shownReasonPresets_;
    QLineEdit* reason_ = nullptr;
    QLabel* pageHint_ = nullptr;
    SymbolLineList* placementConflicts_ = nullptr;
    SymbolLine* previewRefusal_ = nullptr;

    QWidget* conflict_ = nullptr;
    QCheckBox* acknowledge_ = nullptr;
    QLabel* acknowledgement_ = nullptr;

    SymbolLineList* issues_ = nullptr;
};

} // namespace tesk::app
