#include "ui/VerbatimText.h"

#include "ui/UiStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QScrollBar>

namespace halvane {

VerbatimText::VerbatimText(QWidget* parent, int maximumLines)
    : QTextEdit(parent)
    , m_maximumLines(maximumLines)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(UiStyle::monospacedBodyFont());
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Drawn like a label on the window's background.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab moves on rather than landing inside the text.
    setTabChangesFocus(true);
    fitHeight();
}

void VerbatimText::setText(const QString& text)
{
    if (text == m_text && !document()->isEmpty())
        return;
    m_text = text;
    setPlainText(text);
    setAccessibleName(text);
    fitHeight();
}

QSize VerbatimText::sizeHint() const
{
    return {QTextEdit::sizeHint().width(), height()};
}

QSize VerbatimText::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 8, height()};
}

void VerbatimText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    if (event->oldSize().width() != event->size().width())
        fitHeight();
}

void VerbatimText::fitHeight()
{
    // The document is laid out at the viewport's width: its height is what
    // the wrapped text needs.
    document()->setTextWidth(viewport()->width());
    const int lineHeight = fontMetrics().lineSpacing();
    const int needed = qMax(lineHeight, qCeil(document()->size().height()));
    const int limit = lineHeight * m_maximumLines;
    const int height = qMin(needed, limit) + 2 * frameWidth();
    if (height != this->height()) {
        setFixedHeight(height);
        updateGeometry();
    }
}

} // namespace halvane
