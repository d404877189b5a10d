/*
 * Builds property lists that a reader must refuse, each paired with a piece of the expected
 * reason. Some come from fixture files, and the deeply nested ones are generated in XML and binary
 * form. The binary ones are put together byte by byte from raw objects, an offset table and a
 * trailer.
 */
#include "support/HostilePlists.h"

#include <QFile>

namespace halvane::test {

namespace {

// Fills from the last byte backwards, so 258 in 4 bytes gives 00 00 01 02. Higher bytes that don't
// fit in size are dropped.
QByteArray bigEndian(quint64 value, int size)
{
    QByteArray out(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

QByteArray plistFixture(const char* name)
{
    QFile file(qEnvironmentVariable("HALVANE_TEST_DATA") + QStringLiteral("/plist/") + QString::fromLatin1(name));
    // Ends the run, because empty bytes would otherwise pass for a malformed list.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data plist/%s (is HALVANE_TEST_DATA set?)", name);
    return file.readAll();
}

} // namespace

QByteArray xmlPlist(const QByteArray& entries)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)"
           + entries + "</dict></plist>\n";
}

QByteArray nestedXmlPlist(int depth)
{
    // The dictionary and the outer array account for two levels: depth 5 gives three inner arrays.
    // A depth below 2 still yields those two.
    return xmlPlist("<key>API_BASE_URL</key><array>" + QByteArray("<array>").repeated(depth - 2)
                    + QByteArray("</array>").repeated(depth - 2) + "</array>");
}

QByteArray binaryPlistOf(const QList<QByteArray>& objects, int refSize)
{
    QByteArray bytes("bplist00");
    QByteArray table;
    for (const QByteArray& object : objects) {
        // Offsets count from the start of the file, so the first object, right after the 8-byte
        // header, is at 8.
        table.append(bigEndian(quint64(bytes.size()), 4));
        bytes.append(object);
    }
    const qsizetype tableOffset = bytes.size();
    bytes.append(table);
    // The trailer is 32 bytes: 6 zeros, the offset width 4, the reference width, then the object
    // count, the top object 0 and the table's offset in 8 bytes each.
    bytes.append(QByteArray(6, '\0')).append(char(4)).append(char(refSize));
    bytes.append(bigEndian(quint64(objects.size()), 8)).append(bigEndian(0, 8));
    return bytes.append(bigEndian(quint64(tableOffset), 8));
}

QByteArray nestedBinaryPlist(int depth)
{
    const int refSize = depth < 256 ? 1 : 4;
    QList<QByteArray> objects;
    // A1 is an array of one element, followed by the reference to the next object; A0 is the empty
    // array ending the chain. Depth 3 gives A1 01, A1 02, A0.
    for (int i = 1; i < depth; ++i)
        objects.append("\xA1" + bigEndian(quint64(i), refSize));
    objects.append("\xA0");
    return binaryPlistOf(objects, refSize);
}

QList<HostilePlist> hostilePlists()
{
    return {
        {"NUL byte inside a string", plistFixture("nul-in-string.plist"), QStringLiteral("NUL byte")},
        {"NUL byte inside a key", plistFixture("nul-in-key.plist"), QStringLiteral("NUL byte")},
        {"character reference to NUL", plistFixture("nul-reference-in-string.plist"),
         QStringLiteral("character reference")},
        {"xml nested 170000 deep", nestedXmlPlist(170000), QStringLiteral("larger than 65536 bytes")},
        {"binary nested 390000 deep", nestedBinaryPlist(390000), QStringLiteral("larger than 65536 bytes")},
    };
}

} // namespace halvane::test
