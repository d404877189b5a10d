#include "common/TextCut.h"

#include <QTextBoundaryFinder>

namespace halvane {

namespace {

// Position after the `count`th cluster within `window`, or -1 when the window
// holds fewer than `count` clusters that end strictly inside it. A boundary at
// the very end of a window that is not the whole text is not trusted: the next
// unit could still extend that cluster.
qsizetype cutPosition(QStringView window, qsizetype count, bool windowIsWholeText)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.data(), window.size());
    qsizetype seen = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return windowIsWholeText ? window.size() : -1;
        if (next == window.size() && !windowIsWholeText)
            return -1;
        ++seen;
        if (seen == count)
            return next;
    }
    return -1;
}

} // namespace

QString firstCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    // The boundary finder analyses all the text it is given, so it only ever
    // sees a window a little larger than the cut, widened while clusters turn
    // out to be long (emoji sequences, stacked combining marks).
    qsizetype windowSize = count * 4 + 16;
    for (;;) {
        const bool whole = windowSize >= text.size();
        const QStringView window = QStringView(text).left(whole ? text.size() : windowSize);
        const qsizetype position = cutPosition(window, count, whole);
        if (position >= 0)
            return position >= text.size() ? text : text.left(position);
        windowSize *= 2;
    }
}

} // namespace halvane
