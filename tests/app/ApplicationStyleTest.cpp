#include "platform/ApplicationStyle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

using namespace halvane;

namespace {

// Qt maps each image plugin's file to read its keys and loads the ones it
// asks about a file; neither should have happened.
QByteArray mappedImagePlugin()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return "/proc/self/maps unreadable";
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.contains("/imageformats/"))
            return line;
    return {};
}

} // namespace

class ApplicationStyleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs first: nothing in this process has read an image file yet. The
    // sign-in sheet's style also defers Cancel's icon, which a button box
    // asks for as it is built.
    void aWindowWithItsMenuBarShowsWithoutImagePlugins()
    {
        QApplication::setStyle(new ApplicationStyle({QStyle::SP_DialogCancelButton}));
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("&Session"))->addAction(QStringLiteral("&Quit"));
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(mappedImagePlugin(), QByteArray());
    }

    // The deferred icon takes the room the real one takes: a window's first
    // layout is its last.
    void aButtonWithADeferredIconIsLaidOutAsWithTheRealOne()
    {
        auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
        QVERIFY(style);
        if (!style->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons))
            QSKIP("this desktop's dialog buttons have no icons");
        QPushButton deferred(QStringLiteral("&Cancel"));
        deferred.setIcon(style->standardIcon(QStyle::SP_DialogCancelButton));
        QPushButton real(QStringLiteral("&Cancel"));
        real.setIcon(style->baseStyle()->standardIcon(QStyle::SP_DialogCancelButton));
        QCOMPARE(deferred.sizeHint(), real.sizeHint());
    }

    // A deferred icon, once drawn, is the desktop style's own.
    void theDeferredIconIsTheBaseStylesIcon()
    {
        auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
        QVERIFY(style);
        for (const QStyle::StandardPixmap which :
             {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
              QStyle::SP_DialogCancelButton}) {
            const QIcon deferred = style->standardIcon(which);
            QVERIFY(!deferred.isNull());
            const QImage drawn = deferred.pixmap(QSize(16, 16)).toImage();
            QVERIFY(!drawn.isNull());
            QCOMPARE(drawn, style->baseStyle()->standardIcon(which).pixmap(QSize(16, 16)).toImage());
            QCOMPARE(QIcon(deferred).pixmap(QSize(16, 16)).toImage(), drawn); // a copy shares it
        }
    }
};

QTEST_MAIN(ApplicationStyleTest)
#include "ApplicationStyleTest.moc"
