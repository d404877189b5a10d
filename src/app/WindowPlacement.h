#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace halvane::WindowPlacement {

// The user's settings file for the window: halvane-desktop/window.conf in
// the configuration directory (XDG_CONFIG_HOME, else ~/.config).
QString settingsFile();

// `saved` moved and, if need be, shrunk so that it lies within `available`
// (a screen's area without panels).
QRect fitted(const QRect& saved, const QRect& available);

// Gives the window the size and place it had when the application last
// quit, fitted to the screen it was on (or the primary screen when that one
// is gone), and maximized again if it was. Without saved settings the window
// keeps its size and the desktop places it.
void restore(QWidget& window);
// Writes the window's normal size and place and whether it is maximized: one
// small file, at quit.
void save(const QWidget& window);

} // namespace halvane::WindowPlacement
