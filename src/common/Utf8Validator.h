#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace halvane {

// Strict UTF-8, checked a piece at a time as the bytes arrive: a sequence may
// be split anywhere between two pieces. Refuses what a strict decoder
// refuses: stray continuation bytes, overlong forms, encoded surrogates,
// code points past U+10FFFF, and a sequence still open at the end. Counts the
// UTF-16 units the text would take, without building it.
class Utf8Validator {
public:
    void append(QByteArrayView bytes);
    // Valid so far, though possibly in the middle of a sequence.
    bool isValid() const { return !m_failed; }
    // Valid and complete: what a strict decoder would accept.
    bool isComplete() const { return !m_failed && m_pending == 0; }
    qsizetype utf16Length() const { return m_utf16Length; }

private:
    qsizetype m_utf16Length = 0;
    // Continuation bytes still expected, and the range the next one must
    // fall in (narrower than 0x80-0xBF right after some lead bytes).
    int m_pending = 0;
    uchar m_low = 0x80;
    uchar m_high = 0xBF;
    bool m_failed = false;
};

} // namespace halvane
