// The window's size and place, kept in the user's configuration directory
// and brought back inside the screen.
#include "app/WindowPlacement.h"

#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTest>

using namespace halvane;
using namespace Qt::Literals::StringLiterals;

class WindowPlacementTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tests share one settings file; without this, a geometry saved by one would be restored
    // in the next.
    void init() { QFile::remove(WindowPlacement::settingsFile()); }

    void fitted_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("expected");
        const QRect available(0, 30, 1280, 870);
        QTest::newRow("inside stays") << QRect(100, 100, 960, 680) << QRect(100, 100, 960, 680);
        // The available area ends at x = 1280, so the left edge moves to 1280 - 960 = 320; height
        // and size are untouched.
        QTest::newRow("off the right edge comes back") << QRect(1200, 100, 960, 680) << QRect(320, 100, 960, 680);
        // Only y is out of range: it rises from -500 to 30, the top of the available area.
        QTest::newRow("above the panel comes down") << QRect(10, -500, 960, 680) << QRect(10, 30, 960, 680);
        // Larger than the area both ways, so the size is cut to 1280x870 first, and then only the
        // area's own corner fits.
        QTest::newRow("a screen that was larger") << QRect(-50, 0, 2560, 1400) << QRect(0, 30, 1280, 870);
        // Both axes are pulled back just far enough: x = 1280 - 800 = 480 and y = 30 + 870 - 600 =
        // 300.
        QTest::newRow("far away on a screen that is gone") << QRect(5000, 3000, 800, 600) << QRect(480, 300, 800, 600);
    }
    void fitted()
    {
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        QCOMPARE(WindowPlacement::fitted(saved, QRect(0, 30, 1280, 870)), expected);
    }

    // The expected path starts from XDG_CONFIG_HOME, so the test needs that variable set in its
    // environment.
    void theSettingsLiveInTheUsersConfigurationDirectory()
    {
        QCOMPARE(WindowPlacement::settingsFile(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + u"/halvane-desktop/window.conf"_s);
    }

    void whatWasSavedComesBackWithinTheScreen()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        {
            // This window is gone before the next is made, so the geometry can come back only
            // through the file.
            QMainWindow window;
            window.setGeometry(QRect(available.topLeft() + QPoint(20, 10), QSize(300, 200)));
            WindowPlacement::save(window);
        }
        QVERIFY(QFile::exists(WindowPlacement::settingsFile()));
        {
            QMainWindow window;
            // A size other than the saved one, so the comparison cannot pass unless restore()
            // changes the window.
            window.resize(960, 680);
            WindowPlacement::restore(window);
            QCOMPARE(window.geometry(), QRect(available.topLeft() + QPoint(20, 10), QSize(300, 200)));
        }
        // A place the screen no longer has (a monitor unplugged).
        QSettings(WindowPlacement::settingsFile(), QSettings::IniFormat)
            .setValue(u"window/geometry"_s, QRect(available.right() + 2000, 40, 300, 200));
        // The stored left edge lies 2000 pixels beyond the screen's right edge; the check asks for
        // the whole window inside, not just a corner.
        QMainWindow window;
        WindowPlacement::restore(window);
        QVERIFY2(available.contains(window.geometry()),
                 qPrintable(u"%1,%2 %3x%4"_s.arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())));
    }

    void nothingSavedLeavesTheWindowAlone()
    {
        QMainWindow window;
        window.resize(960, 680);
        WindowPlacement::restore(window);
        QCOMPARE(window.size(), QSize(960, 680));
    }
};

QTEST_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
