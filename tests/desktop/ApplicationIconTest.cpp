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
    return image.save(apps + QStringLiteral("/org.halvane.Desktop.png"));
}

} // namespace

class ApplicationIconTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_themes.isValid());
        QIcon::setThemeSearchPaths({ m_themes.path() });
        QIcon::setThemeName(QString());
    }

    void builtInIconWhenNoThemeHasOne()
    {
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QIcon icon = applicationIcon();
        QVERIFY(!icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY2(sizes.contains(QSize(128, 128)) && sizes.contains(QSize(256, 256)),
                 qPrintable(QStringLiteral("sizes: %1").arg(sizes.size())));
        // Drawn, not empty: the tile is opaque below the letter.
        const QImage image = icon.pixmap(QSize(256, 256)).toImage();
        QCOMPARE(image.size(), QSize(256, 256));
        QCOMPARE(qAlpha(image.pixel(128, 200)), 255);
    }

    void installedThemeIconWins()
    {
        QVERIFY(writeTheme(m_themes.path(), 48));
        QIcon::setThemeName(QStringLiteral("halvane-test-theme"));
        const QIcon icon = applicationIcon();
        QCOMPARE(icon.availableSizes(), QList<QSize> { QSize(48, 48) });
        QCOMPARE(QColor(icon.pixmap(QSize(48, 48)).toImage().pixel(24, 24)), QColor(Qt::red));
    }

private:
    QTemporaryDir m_themes;
};

QTEST_MAIN(ApplicationIconTest)
#include "ApplicationIconTest.moc"
