#include "common/TextCut.h"

#include <unicode/ubrk.h>

#include <limits>
#include <memory>

namespace halvane {

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Without ICU's break rules (its data missing): code points, never half of
// a surrogate pair.
QString firstCodePoints(const QString& text, qsizetype count)
{
    qsizetype position = 0;
    for (qsizetype seen = 0; seen < count && position < text.size(); ++seen)
        position +=
            text.at(position).isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate()
                ? 2
                : 1;
    return text.left(position);
}

} // namespace

// ICU's character break iterator, not QTextBoundaryFinder: Qt 6.4's finder
// analyses the whole text up front, and in a text that also holds an Indic
// script it puts a boundary inside every surrogate pair and every CRLF. ICU's
// rule-based iterator works forward from the start and looks only as far as
// the cut, so the cost depends on `count`, not on the length of the text.
qsizetype firstCharactersLength(const QString& text, qsizetype count)
{
    if (count <= 0)
        return 0;
    // Every cluster is at least one UTF-16 unit long.
    if (count >= text.size())
        return text.size();

    const auto length = int32_t(std::min<qsizetype>(text.size(), std::numeric_limits<int32_t>::max()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), length, &status));
    if (U_FAILURE(status) || !iterator)
        return firstCodePoints(text, count).size();

    int32_t position = ubrk_first(iterator.get());
    for (qsizetype seen = 0; seen < count; ++seen) {
        const int32_t next = ubrk_next(iterator.get());
        if (next == UBRK_DONE)
            return text.size();
        position = next;
    }
    return position;
}

QString firstCharacters(const QString& text, qsizetype count)
{
    return text.left(firstCharactersLength(text, count));
}

} // namespace halvane
