#pragma once

#include <QString>

namespace halvane {

// The first `count` user-perceived characters (grapheme clusters) of `text`.
// Walks only as far as the cut, so the cost depends on `count`, not on the
// length of the text.
QString firstCharacters(const QString& text, qsizetype count);
// How many UTF-16 units those characters take.
qsizetype firstCharactersLength(const QString& text, qsizetype count);

} // namespace halvane
