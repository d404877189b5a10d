/*
 * Finds the translation catalogues for a locale and installs them on the application, Qt's first
 * and the program's own second. Qt asks the latest installed translator first, so the program's
 * texts win where both have one.
 */
#include "platform/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace halvane::Translations {

QStringList searchDirectories()
{
    return {
        QStringLiteral(HALVANE_DATA_DIR "/translations"),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
    };
}

QString install(QCoreApplication& application, const QLocale& locale, const QStringList& directories)
{
    // Qt's catalogue translates the toolkit's own texts: standard buttons,
    // the text fields' context menus, network error strings.
    auto* qt = new QTranslator(&application);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;

    // The first directory with a match ends the search, so a "de" catalogue there beats a "de_AT"
    // one in a later directory.
    for (const QString& directory : directories) {
        auto* own = new QTranslator(&application);
        if (own->load(locale, QStringLiteral("halvane-desktop"), QStringLiteral("_"), directory)) {
            QCoreApplication::installTranslator(own);
            return own->filePath();
        }
        delete own;
    }
    return {};
}

} // namespace halvane::Translations
