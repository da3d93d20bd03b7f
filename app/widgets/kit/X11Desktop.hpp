#pragma once

// What the press arming learns from the X server beside Qt: who made a window of the program
// active (the focus coming as the modifiers of a window manager's switcher are let go, or while or
// as its keyboard grab ends; when the window manager named the active window) and the desktop's
// double-click interval (XSETTINGS, read from the owner of the _XSETTINGS_S<screen> selection and
// followed as it changes). Nothing on another platform.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <string_view>

class QApplication;

namespace tesk::app {

// The integer setting `name` of an _XSETTINGS_SETTINGS property's value; none where the property
// holds no such integer or is cut short.
std::optional<qint32> xsettingsInteger(const QByteArray& settings, std::string_view name);

// Reads the X server's events for the press arming when the program runs on X.
void watchX11Desktop(QApplication& application);

} // namespace tesk::app
