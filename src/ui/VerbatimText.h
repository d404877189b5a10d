#pragma once

#include <QTextEdit>

namespace halvane {

// Text shown exactly as it is, every character of it: it wraps at word
// boundaries and, inside a long run without spaces (a JSON body, a URL),
// anywhere, so nothing is cut at the right edge. It grows with its text up
// to `maximumLines`, then scrolls. The user can select and copy it; what is
// copied is the text itself, with no break characters added.
class VerbatimText : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit VerbatimText(QWidget* parent = nullptr, int maximumLines = 12);

    QString text() const { return m_text; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void copyLookToMeasure();

    QString m_text;
    int m_maximumLines;
    // The same text laid out at whatever width a layout asks about, so the
    // shown document keeps the layout of the width it really has.
    QTextDocument* m_measure;
};

} // namespace halvane
