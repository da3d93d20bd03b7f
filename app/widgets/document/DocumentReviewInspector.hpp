#pragma once

// The review of the open document beside its pages: the summary banner, the findings by
// severity, the signatures already in the document, what its permissions allow, and below them
// the gate to planning (the acknowledgement of unvalidated signatures, "Plan signatures…", or
// the statement that the document cannot be signed).

#include "app/model/document/DocumentShellModel.hpp"

#include <QWidget>

#include <memory>

class QCheckBox;
class QPushButton;

namespace tesk::app {

class DocumentReviewInspector final : public QWidget {
public:
    DocumentReviewInspector(std::shared_ptr<OpenDocument> document, DocumentShellModel& model, QWidget* parent = nullptr);

    QCheckBox* acknowledgement() const noexcept { return acknowledgement_; }
    QPushButton* planButton() const noexcept { return plan_; }

protected:
    // The review opens with the keyboard on its way on: "Plan signatures…", else the
    // acknowledgement that opens it.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeReport();
    QWidget* makeGate();
    void showGate();

    std::shared_ptr<OpenDocument> document_;
    DocumentShellModel& model_;
    QCheckBox* acknowledgement_ = nullptr;
    QPushButton* plan_ = nullptr;
    Subscription acknowledged_;
    bool opened_ = false;
};

} // namespace tesk::app
