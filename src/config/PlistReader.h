#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace halvane {

// One top-level value of a property list; only texts are ever used, so other
// kinds are kept as "not text" to be ignored by the callers.
struct PlistValue {
    bool isText = false;
    QString text;
};

using PlistDictionary = QHash<QString, PlistValue>;

// Parses XML or binary property-list bytes and gives the entries of the
// top-level dictionary whose keys are among `keys`; nothing else is read.
// A value is a text only when it is a string without a NUL character. A file
// that plistShapeProblem() refuses, does not parse, or whose top level is not
// a dictionary gives an empty dictionary, and `problem` (if given) says why.
PlistDictionary parsePlistDictionary(const QByteArray& bytes, const QStringList& keys, QString* problem = nullptr);

// Reads and parses a file. A missing file gives an empty dictionary; an
// unreadable or unusable one too, with a log line naming the file, and a
// line for the screen to any PlistProblemCollector alive on this thread.
PlistDictionary readPlistDictionaryFile(const QString& path, const QStringList& keys);

// While one exists, collects what readPlistDictionaryFile() found wrong on
// this thread, as the login screen says it: "<path> cannot be read
// (Permission denied)." An administrator must see why a file they put in
// place is not used without reading the log.
class PlistProblemCollector {
public:
    PlistProblemCollector();
    ~PlistProblemCollector();
    PlistProblemCollector(const PlistProblemCollector&) = delete;
    PlistProblemCollector& operator=(const PlistProblemCollector&) = delete;

    // In the order the files were read, each once.
    const QStringList& problems() const { return m_problems; }
    void add(const QString& problem);

private:
    PlistProblemCollector* m_outer;
    QStringList m_problems;
};

} // namespace halvane
