#include "common/Utf8Text.h"

#include "common/TextCut.h"

#include <utility>

namespace halvane {

namespace {

// Whether a character boundary holds is decided by the text before it and
// the code point right after it; decoding this far past the cut is more than
// enough for that.
constexpr qsizetype boundaryMargin = 16;

bool isContinuation(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

} // namespace

Utf8Text::Utf8Text(const QString& text)
    : m_bytes(text.toUtf8())
    , m_utf16Length(text.size())
{
}

Utf8Text Utf8Text::fromValidated(QByteArray bytes, qsizetype utf16Length)
{
    Utf8Text text;
    text.m_bytes = std::move(bytes);
    text.m_utf16Length = utf16Length;
    return text;
}

QString Utf8Text::firstCharacters(qsizetype count) const
{
    if (count <= 0)
        return {};
    // A guess at the bytes the characters take, doubled until the cut lies
    // inside what was decoded with a margin after it.
    qsizetype take = count * 4 + 64;
    for (;;) {
        if (take >= m_bytes.size())
            return halvane::firstCharacters(toString(), count);
        while (take > 0 && isContinuation(m_bytes.at(take)))
            --take;
        const QString start = QString::fromUtf8(m_bytes.constData(), take);
        const qsizetype cut = firstCharactersLength(start, count);
        if (cut + boundaryMargin <= start.size())
            return start.left(cut);
        take *= 2;
    }
}

QByteArray Utf8Text::takeUtf8()
{
    m_utf16Length = 0;
    return std::exchange(m_bytes, QByteArray());
}

} // namespace halvane
