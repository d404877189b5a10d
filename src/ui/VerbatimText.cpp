#include "ui/VerbatimText.h"

#include "ui/UiStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextDocument>
#include <QtMath>

namespace halvane {

VerbatimText::VerbatimText(QWidget* parent, int maximumLines)
    : QTextEdit(parent)
    , m_maximumLines(maximumLines)
    , m_measure(new QTextDocument(this))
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
    // Its height follows from its width, which the layout asks about before
    // it places it: the first layout pass is the final one, and nothing
    // moves in the frame after the first.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Tab moves on rather than landing inside the text.
    setTabChangesFocus(true);
    m_measure->setDocumentMargin(0);
    copyLookToMeasure();
}

void VerbatimText::setText(const QString& text)
{
    if (text == m_text && !document()->isEmpty())
        return;
    m_text = text;
    setPlainText(text);
    setAccessibleName(text);
    m_measure->setPlainText(text);
    updateGeometry();
}

int VerbatimText::heightForWidth(int width) const
{
    const int frames = 2 * frameWidth();
    m_measure->setTextWidth(qMax(1, width - frames));
    const int lineHeight = fontMetrics().lineSpacing();
    const int needed = qMax(lineHeight, qCeil(m_measure->size().height()));
    // Past its lines it scrolls.
    return qMin(needed, lineHeight * m_maximumLines) + frames;
}

QSize VerbatimText::sizeHint() const
{
    return {QTextEdit::sizeHint().width(), heightForWidth(width())};
}

QSize VerbatimText::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 8, heightForWidth(width())};
}

void VerbatimText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        copyLookToMeasure();
        updateGeometry();
    }
}

void VerbatimText::copyLookToMeasure()
{
    m_measure->setDefaultFont(document()->defaultFont());
    m_measure->setDefaultTextOption(document()->defaultTextOption());
}

} // namespace halvane
