#pragma once

// The controls of a shown window that a person cannot see or reach although they are visible:
// laid out with no width or no height. Used by the views' tests and by the gallery over every
// window it shows.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace tesk::app::testing {

inline bool isControl(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return !label->text().isEmpty() || !label->pixmap().isNull();
    }
    return qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QComboBox*>(&widget) ||
           qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
           qobject_cast<const QAbstractSlider*>(&widget) || qobject_cast<const QTextEdit*>(&widget) ||
           qobject_cast<const QPlainTextEdit*>(&widget);
}

// "<class> <object name> '<text>' <width>x<height>" of each visible control of `window` (and of
// `window` itself) with no width or no height. Call once the window is shown and laid out.
inline std::vector<std::string> controlsWithoutSize(const QWidget& window) {
    std::vector<std::string> found;
    std::vector<const QWidget*> widgets{&window};
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        widgets.push_back(child);
    }
    for (const QWidget* widget : widgets) {
        if (!widget->isVisible() || !isControl(*widget) || (widget->width() > 0 && widget->height() > 0)) {
            continue;
        }
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
        } else if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
            text = box->currentText();
        }
        found.push_back(std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString() + " '" +
                        text.left(60).toStdString() + "' " + std::to_string(widget->width()) + "x" +
                        std::to_string(widget->height()));
    }
    return found;
}

} // namespace tesk::app::testing
