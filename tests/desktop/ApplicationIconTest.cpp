#include "platform/ApplicationIcon.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;

namespace {

// A minimal icon theme holding the app's icon in one size only, so the test
// can tell a theme icon from the built-in copy.
bool writeTheme(const QString& root, int size)
{
    const QString theme = root + QStringLiteral("/halvane-test-theme");
    const QString apps = theme + QStringLiteral("/%1x%1/apps").arg(size);
    if (!QDir().mkpath(apps))
        return false;
    QFile index(theme + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::WriteOnly))
        return false;
    index.write(QStringLiteral("[Icon Theme]\nName=halvane-test-theme\nDirectories=%1x%1/apps\n\n"
                               "[%1x%1/apps]\nSize=%1\nType=Fixed\n")
                    .arg(size)
                    .toUtf8());
    index.close();
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image.save(apps + QStringLiteral("/org.halvane.Desktop.png"), "PNG");
}

} // namespace

class ApplicationIconTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_themes.isValid());
        QIcon::setThemeSearchPaths({m_themes.path()});
        QIcon::setThemeName(QString());
    }

    void builtInIcon()
    {
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QIcon icon = applicationIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(128, 128)});
        // Drawn, not empty: the tile is opaque below the letter.
        const QImage image = icon.pixmap(QSize(128, 128)).toImage();
        QCOMPARE(image.size(), QSize(128, 128));
        QCOMPARE(qAlpha(image.pixel(64, 100)), 255);
        // Read without any image plugin (this test runs first, before the
        // fixture below writes a PNG). Qt maps each plugin's file to read its
        // keys; only a loaded one has code mapped.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        for (const QByteArray& line : maps.readAll().split('\n'))
            QVERIFY2(!(line.contains(" r-xp ") && line.contains("/imageformats/")), line.constData());
    }

    // The themed icon belongs to the desktop entry; the window keeps the
    // built-in one.
    void themeIconDoesNotReplaceTheBuiltInOne()
    {
        QVERIFY(writeTheme(m_themes.path(), 48));
        QIcon::setThemeName(QStringLiteral("halvane-test-theme"));
        const QIcon icon = applicationIcon();
        QVERIFY(!icon.availableSizes().contains(QSize(48, 48)));
        QVERIFY(QColor(icon.pixmap(QSize(48, 48)).toImage().pixel(24, 24)) != QColor(Qt::red));
    }

private:
    QTemporaryDir m_themes;
};

QTEST_MAIN(ApplicationIconTest)
#include "ApplicationIconTest.moc"
