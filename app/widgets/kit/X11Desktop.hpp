#pragma once

// What the press arming learns from the X server beside Qt: the parts of the program's windows
// that came into sight (their exposures, as another window over them goes) and the desktop's
// double-click interval (XSETTINGS, read from the owner of the _XSETTINGS_S<screen> selection of
// Qt's screen and followed as it changes), both on Qt's own connection. Nothing on another
// platform.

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
