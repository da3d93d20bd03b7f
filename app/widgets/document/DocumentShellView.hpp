#pragma once

// The document window's content: the screen of the model's state (nothing open, work under way,
// the fatal screen, the open document's workspace, the plan placeholder), drops of PDF files, and
// the model's failure as a window-modal sheet.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/document/DocumentShellScreen.hpp"
#include "app/widgets/kit/ErrorRecoveryView.hpp"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace tesk::app {

class DocumentShellView final : public QWidget {
public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 480;

    explicit DocumentShellView(DocumentShellModel& model, QWidget* parent = nullptr);
    ~DocumentShellView() override;

    // Opens the first PDF file among the dropped URLs; whether there was one.
    bool handleDrop(const std::vector<QUrl>& urls);

    const DocumentShellScreen& screen() const noexcept { return screen_; }
    QWidget* screenWidget() const noexcept { return content_; }
    QDialog* failureSheet() const noexcept { return failureSheet_->sheet(); }

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showScreen();
    // At least 720 × 480, and at least what the screen shown needs.
    void followLeastSize();

    DocumentShellModel& model_;
    DocumentShellScreen screen_;
    QWidget* content_ = nullptr;
    std::vector<Subscription> subscriptions_;
    std::unique_ptr<ErrorSheetPresenter> failureSheet_;
};

} // namespace tesk::app
