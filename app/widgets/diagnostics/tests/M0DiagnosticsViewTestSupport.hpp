/*
 * Builds a diagnostics model and the view over it, shows the view at a fixed size and lets a test
 * drive the pair through the view's own widgets. Each lookup walks the live child widgets again,
 * by object name or by text, so a test sees what the view holds at that moment. Row readers share
 * one search over the form layouts. A missing button throws, whereas a missing row or text comes
 * back as an empty result.
 */
#pragma once

// The diagnostics window shown offscreen over a model, and the ways a test reads and acts on it
// as a person would: labelled rows by their label, buttons by name, visible texts.

#include "app/widgets/diagnostics/M0DiagnosticsView.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace tesk::app::testing {

class DiagnosticsWindow {
public:
    // The view is built from `*model_`, so `model_` has to stay declared before `view_`: members
    // initialise in declaration order, whatever this list says.
    DiagnosticsWindow(M0DiagnosticsModel::Parts parts, MainExecutor& executor, M0DiagnosticsView::PdfChooser choosePdf)
        : model_(std::make_unique<M0DiagnosticsModel>(std::move(parts), executor)),
          view_(std::make_unique<M0DiagnosticsView>(*model_, std::move(choosePdf))) {
        view_->resize(640, 900);
        view_->show();
    }
    ~DiagnosticsWindow() {
        // The view was built on a reference to the model, so it goes first.
        view_.reset();
        model_.reset();
    }

    M0DiagnosticsModel& model() { return *model_; }
    M0DiagnosticsView& view() { return *view_; }

    QPushButton* button(const char* name) {
        auto* found = view_->findChild<QPushButton*>(name);
        if (found == nullptr) {
            throw std::runtime_error(std::string("no button ") + name);
        }
        return found;
    }
    void click(const char* name) {
        QPushButton* target = button(name);
        // `QPushButton::click()` does nothing on a disabled button, so a test would carry on as if
        // it had clicked; throwing stops it here.
        if (!target->isVisibleTo(view_.get()) || !target->isEnabled()) {
            throw std::runtime_error(std::string("cannot click ") + name);
        }
        target->click();
    }
    void choose(QComboBox& box, int index) {
        box.setCurrentIndex(index);
        // Setting the index from code does not emit `activated`, which Qt keeps for a person's
        // choice, so it is emitted by hand.
        emit box.activated(index);
    }

    // The value label of the row labelled `label` (inside the section named `section`, if given);
    // empty when there is none.
    std::string valueOf(const std::string& label, const char* section = nullptr) {
        const auto [name, value] = row(label, section);
        return value ? value->text().toStdString() : std::string();
    }
    // Where the row's value starts, across the window, once laid out.
    int valueLeft(const std::string& label, const char* section = nullptr) {
        // Pending layout events have to run first, or the position could be one from before the
        // last change.
        QApplication::processEvents();
        const auto [name, value] = row(label, section);
        return value ? value->mapTo(view_.get(), QPoint(0, 0)).x() : -1;
    }
    bool rowShown(const std::string& label) {
        const auto [name, value] = row(label, nullptr);
        // `isVisibleTo` looks at hiding up to the view only, so the answer does not depend on the
        // window itself being on screen.
        return name != nullptr && name->isVisibleTo(view_.get());
    }
    QLabel* labelShowing(const std::string& text) {
        for (QLabel* label : view_->findChildren<QLabel*>()) {
            if (label->text().toStdString() == text && label->isVisibleTo(view_.get())) {
                return label;
            }
        }
        return nullptr;
    }
    bool shows(const std::string& text) { return labelShowing(text) != nullptr; }

    std::vector<std::string> visibleObservationButtons() {
        std::vector<std::string> names;
        for (QPushButton* candidate : view_->findChildren<QPushButton*>()) {
            if (candidate->objectName().startsWith("observe-") && candidate->isVisibleTo(view_.get())) {
                names.push_back(candidate->objectName().toStdString());
            }
        }
        return names;
    }

private:
    // First match wins, in the order the forms are found, and hidden rows match too. A row whose
    // field is not a label, such as a combo box, gives {name, nullptr}: `valueOf` is then empty
    // although `rowShown` can be true.
    std::pair<QLabel*, QLabel*> row(const std::string& label, const char* section) {
        QWidget* root = view_.get();
        if (section != nullptr) {
            root = view_->findChild<QGroupBox*>(section);
        }
        for (QFormLayout* form : root->findChildren<QFormLayout*>()) {
            for (int i = 0; i < form->rowCount(); ++i) {
                auto* name = qobject_cast<QLabel*>(widgetAt(*form, i, QFormLayout::LabelRole));
                if (name != nullptr && name->text().toStdString() == label) {
                    return {name, qobject_cast<QLabel*>(widgetAt(*form, i, QFormLayout::FieldRole))};
                }
            }
        }
        return {nullptr, nullptr};
    }
    static QWidget* widgetAt(QFormLayout& form, int row, QFormLayout::ItemRole role) {
        QLayoutItem* item = form.itemAt(row, role);
        // Null for an empty cell, and also for a cell that holds a nested layout instead of a
        // widget.
        return item ? item->widget() : nullptr;
    }

    std::unique_ptr<M0DiagnosticsModel> model_;
    std::unique_ptr<M0DiagnosticsView> view_;
};

} // namespace tesk::app::testing
