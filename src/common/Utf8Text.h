#pragma once

#include <QByteArray>
#include <QString>

namespace halvane {

// A text kept as the valid UTF-8 it arrived in: a large answer costs its
// bytes once, not twice more as UTF-16. Only what is asked for is decoded;
// the start of a long text without decoding the rest.
class Utf8Text {
public:
    Utf8Text() = default;
    // For a text that is at hand already.
    Utf8Text(const QString& text); // NOLINT(google-explicit-constructor): a text is one
    // Bytes already checked by a Utf8Validator, with its count of UTF-16 units.
    static Utf8Text fromValidated(QByteArray bytes, qsizetype utf16Length);

    bool isEmpty() const { return m_bytes.isEmpty(); }
    // In UTF-16 units, as QString::size() counts them.
    qsizetype size() const { return m_utf16Length; }
    const QByteArray& utf8() const { return m_bytes; }

    // The whole text, decoded now.
    QString toString() const { return QString::fromUtf8(m_bytes); }
    operator QString() const { return toString(); } // NOLINT(google-explicit-constructor)

    // The first `count` user-perceived characters, decoding only a little
    // past them.
    QString firstCharacters(qsizetype count) const;

    // Gives the bytes up, leaving the empty text.
    QByteArray takeUtf8();

    friend bool operator==(const Utf8Text& a, const Utf8Text& b) { return a.m_bytes == b.m_bytes; }
    friend bool operator==(const Utf8Text& a, const QString& b) { return a.size() == b.size() && a.toString() == b; }
    friend bool operator==(const QString& a, const Utf8Text& b) { return b == a; }

private:
    QByteArray m_bytes;
    qsizetype m_utf16Length = 0;
};

} // namespace halvane
