#pragma once

// The text a user sees in a named label or text area of a window, for the
// suites that drive the whole application. Header-only: the support library
// itself has no widgets.

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace halvane::test {

// Empty when the widget is missing or hidden.
inline QString shownText(QWidget* root, const char* objectName)
{
    QWidget* widget = root->findChild<QWidget*>(QString::fromLatin1(objectName));
    if (!widget || !widget->isVisible())
        return {};
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* area = qobject_cast<QPlainTextEdit*>(widget))
        return area->toPlainText();
    if (auto* text = qobject_cast<QTextEdit*>(widget))
        return text->toPlainText();
    return {};
}

} // namespace halvane::test
