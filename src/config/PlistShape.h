#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <optional>

namespace halvane {

// libplist parses and frees nested values recursively, 60 to 130 bytes of
// stack per level, and copies a value of a binary list once for every
// reference to it. These bounds keep any accepted file far from the stack's
// end and from a memory blow-up, whatever thread or stack limit it is read
// under. Real configuration files are a few hundred bytes and one level deep.
constexpr qsizetype maxPlistBytes = 64 * 1024;
constexpr int maxPlistDepth = 32;         // arrays and dictionaries inside each other
constexpr quint64 maxPlistValues = 65536; // values after expanding shared references

// Why a property list must not reach the parser, or nothing when it may.
// Checked before parsing, on the raw bytes:
// - size at most maxPlistBytes;
// - XML: no NUL byte and no character reference that is not a character
//   (XML allows neither; either would put a NUL inside a text), and at most
//   maxPlistDepth nested array and dict elements;
// - binary: a well-formed trailer and offset table, references in range and
//   without cycles, at most maxPlistDepth nested containers and
//   maxPlistValues values, and top-level dictionary keys that are texts
//   without NUL.
// For a binary list, the keys of top-level string values that hold a NUL go
// into `keysOfNulTexts`: the parser would hand those values over cut short.
std::optional<QString> plistShapeProblem(QByteArrayView bytes, QSet<QString>* keysOfNulTexts = nullptr);

} // namespace halvane
