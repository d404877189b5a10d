#pragma once

#include <QLocale>
#include <QStringList>

class QCoreApplication;

namespace halvane::Translations {

// Where the application's catalogues (halvane-desktop_<language>.qm) are
// looked for, in order: the installed data directory, then a "translations"
// folder beside the executable (a build tree).
QStringList searchDirectories();

// Installs, for the first of the locale's languages that has one, the
// application's catalogue from `directories` and Qt's own (qtbase) catalogue.
// A language without a catalogue leaves the texts in English. Returns the
// file of the application's catalogue that was loaded, or an empty text.
QString install(QCoreApplication& application, const QLocale& locale = QLocale(),
                const QStringList& directories = searchDirectories());

} // namespace halvane::Translations
