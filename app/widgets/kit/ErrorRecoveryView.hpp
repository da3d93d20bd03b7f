#pragma once

// One failure as the user sees it: what went wrong, what is still safe, what can be done, and the
// support code with a button that copies the whole message. The window and the signing screens
// show it in a window-modal sheet, opened per presentation and closed by clearing the
// presentation they hold.

#include "app/model/kit/ErrorPresentation.hpp"
#include "app/model/kit/Observable.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tesk::app {

using FailureBinding = Property<std::optional<TeskErrorPresentation>>;

class ErrorRecoveryView final : public QWidget {
public:
    static constexpr int sheetWidth = 460;
    static constexpr int sheetMinimumHeight = 240;

    explicit ErrorRecoveryView(TeskErrorPresentation presentation, QWidget* parent = nullptr);

    // The panel with 16 points on every edge.
    static QWidget* paddedPanel(const TeskErrorPresentation& presentation, QWidget* parent = nullptr);
    // The sheet's content: the padded panel scrolling above a divider and "OK" (also Return),
    // which dismisses the binding. Not yet shown.
    static QDialog* sheetContent(const TeskErrorPresentation& presentation, FailureBinding& binding, QWidget* parent);

    static void copyMessage(const TeskErrorPresentation& presentation);
    // Clears the binding, which closes the sheet that shows it.
    static void dismiss(FailureBinding& binding);

    const TeskErrorPresentation& presentation() const noexcept { return presentation_; }

private:
    TeskErrorPresentation presentation_;
};

// Shows the binding's presentation in a window-modal sheet over `parent` while there is one: a
// new sheet for a presentation of another identity, none once the binding is cleared. Closing the
// sheet any way clears the binding; `closed` runs once a sheet has closed without another in its
// place (the screen under it takes the keyboard back).
class ErrorSheetPresenter {
public:
    ErrorSheetPresenter(FailureBinding& binding, QWidget& parent, std::function<void()> closed = {});
    ~ErrorSheetPresenter();
    ErrorSheetPresenter(const ErrorSheetPresenter&) = delete;
    ErrorSheetPresenter& operator=(const ErrorSheetPresenter&) = delete;

    QDialog* sheet() const noexcept { return sheet_; }

private:
    void follow();
    void close();

    FailureBinding& binding_;
    QWidget& parent_;
    std::function<void()> closed_;
    QPointer<QDialog> sheet_;
    Subscription subscription_;
};

} // namespace tesk::app
