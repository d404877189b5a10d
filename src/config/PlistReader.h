#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace halvane {

// One top-level value of a property list; only texts are ever used, so other
// kinds are kept as "not text" to be ignored by the callers.
struct PlistValue {
    bool isText = false;
    QString text;
};

using PlistDictionary = QHash<QString, PlistValue>;

// Parses XML or binary property-list bytes. Anything that is not a
// dictionary at the top level, or does not parse, gives an empty dictionary.
PlistDictionary parsePlistDictionary(const QByteArray& bytes);

// Reads and parses a file; a missing or unreadable file gives an empty dictionary.
PlistDictionary readPlistDictionaryFile(const QString& path);

} // namespace halvane
