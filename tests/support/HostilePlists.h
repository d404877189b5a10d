#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace halvane::test {

// A plist body of `<dict>` entries, with the usual XML prologue.
QByteArray xmlPlist(const QByteArray& entries);
// Arrays inside arrays, `depth` containers in all counting the top-level
// dictionary.
QByteArray nestedXmlPlist(int depth);
// A binary list of the given raw objects (object 0 on top), whose references
// are `refSize` bytes wide.
QByteArray binaryPlistOf(const QList<QByteArray>& objects, int refSize = 1);
// Arrays one inside the other, `depth` in all, in the binary form.
QByteArray nestedBinaryPlist(int depth);

// Configuration files that once aborted the application (a NUL in a text or
// a key) or overflowed its stack (deep nesting under the old size limit),
// with a part of the reason the reader now gives for refusing them.
struct HostilePlist {
    const char* name;
    QByteArray bytes;
    QString reason;
};
QList<HostilePlist> hostilePlists();

} // namespace halvane::test
