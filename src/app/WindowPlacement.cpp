/*
 * Keeps a window's normal rectangle and maximized flag in an INI file between runs. Saving writes
 * both; restoring reads them, picks a screen, grows the rectangle to the window's minimum and fits
 * it to that screen's free area. Both directions share the two keys, so renaming one loses the
 * stored value.
 */
#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

namespace halvane::WindowPlacement {

namespace {

QSettings settings()
{
    return QSettings(settingsFile(), QSettings::IniFormat);
}

const QString geometryKey = QStringLiteral("window/geometry");
const QString maximizedKey = QStringLiteral("window/maximized");

} // namespace

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/halvane-desktop/window.conf");
}

QRect fitted(const QRect& saved, const QRect& available)
{
    if (!available.isValid())
        return saved;
    // Shrinking first keeps the upper bounds below from falling under the lower ones, as qBound
    // requires. QRect::right() is left + width - 1, hence the + 1: a 400-wide window saved at 1800
    // on a 1920-wide area starting at 0 moves to 1919 - 400 + 1 = 1520.
    QRect rect(saved.topLeft(), saved.size().boundedTo(available.size()));
    rect.moveLeft(qBound(available.left(), rect.left(), available.right() - rect.width() + 1));
    rect.moveTop(qBound(available.top(), rect.top(), available.bottom() - rect.height() + 1));
    return rect;
}

void restore(QWidget& window)
{
    const QSettings stored = settings();
    const QRect saved = stored.value(geometryKey).toRect();
    if (!saved.isValid() || saved.isEmpty())
        return;
    QScreen* screen = QGuiApplication::screenAt(saved.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QSize smallest = window.minimumSizeHint().expandedTo(window.minimumSize());
    QRect rect = fitted(QRect(saved.topLeft(), saved.size().expandedTo(smallest)), available);
    // Set before maximizing, so that leaving the maximized state has a normal size to return to.
    window.setGeometry(rect);
    if (stored.value(maximizedKey).toBool())
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void save(const QWidget& window)
{
    QSettings stored = settings();
    // While maximized, geometry() is the enlarged area, so the normal rectangle is preferred.
    stored.setValue(geometryKey, window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry());
    stored.setValue(maximizedKey, window.isMaximized());
    stored.sync();
}

} // namespace halvane::WindowPlacement
