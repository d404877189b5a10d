#include "ui/UiStyle.h"

#include "platform/ReadableColour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>

namespace halvane::UiStyle {

namespace {

// Scales from the desktop's general font rather than fixing sizes, so a user
// who enlarged their fonts gets enlarged titles too.
QFont scaled(qreal factor, QFont::Weight weight)
{
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
    font.setWeight(weight);
    return font;
}

} // namespace

QFont largeTitleFont()
{
    return scaled(2.0, QFont::DemiBold);
}
QFont title2Font()
{
    return scaled(1.4, QFont::DemiBold);
}
QFont captionFont()
{
    return scaled(0.85, QFont::Normal);
}
QFont calloutFont()
{
    return scaled(0.93, QFont::Normal);
}

QFont monospacedBodyFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont body = QApplication::font();
    if (body.pointSizeF() > 0)
        font.setPointSizeF(body.pointSizeF());
    return font;
}

QString withoutMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        plain.append(text.at(i));
    }
    return plain;
}

void ensureMnemonic(QAbstractButton* button)
{
    if (!button->text().contains(u'&'))
        button->setText(u'&' + button->text());
}

void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

QLabel* makeLargeTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(largeTitleFont());
    setLabelText(label, text);
    return label;
}

QLabel* makeTitle2(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(title2Font());
    setLabelText(label, text);
    return label;
}

QLabel* makeSecondary(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    applySecondary(label);
    setLabelText(label, text);
    return label;
}

namespace {

// Keeps colours of a widget's palette readable (WCAG AA) against another of
// its colours as the palette changes: a light or dark theme chosen while the
// app runs, a theme whose dimmed text or selection is too faint.
class ReadablePalette : public QObject {
public:
    using Wanted = QColor (*)(const QWidget& widget, QPalette::ColorGroup group);

    ReadablePalette(QWidget* widget, QList<QPalette::ColorRole> roles, QPalette::ColorRole against, Wanted wanted)
        : QObject(widget)
        , m_widget(widget)
        , m_roles(std::move(roles))
        , m_against(against)
        , m_wanted(wanted)
    {
        widget->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::PaletteChange)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        QPalette palette = m_widget->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor readable = ReadableColour::on(palette.color(group, m_against), m_wanted(*m_widget, group),
                                                       ReadableColour::drawnTextRatio);
            for (const QPalette::ColorRole role : m_roles)
                palette.setColor(group, role, readable);
        }
        if (palette != m_widget->palette()) // setting it sends the next PaletteChange
            m_widget->setPalette(palette);
    }

    QWidget* m_widget;
    QList<QPalette::ColorRole> m_roles;
    QPalette::ColorRole m_against;
    Wanted m_wanted;
};

} // namespace

void applySecondary(QWidget* widget)
{
    // The theme's dimmed text, as dim as still reads.
    new ReadablePalette(widget, {QPalette::WindowText, QPalette::Text}, QPalette::Window,
                        [](const QWidget& w, QPalette::ColorGroup group) {
                            return QApplication::palette(&w).color(group, QPalette::PlaceholderText);
                        });
}

void applyErrorColour(QWidget* widget)
{
    // A red for light windows and one for dark ones, each made to read.
    new ReadablePalette(widget, {QPalette::WindowText, QPalette::Text}, QPalette::Window,
                        [](const QWidget& w, QPalette::ColorGroup group) {
                            const bool dark = w.palette().color(group, QPalette::Window).lightness() < 128;
                            return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xc4, 0x1e, 0x1e);
                        });
}

void applyReadableSelection(QWidget* widget)
{
    // The theme's selection colour, deepened until the selected text reads.
    new ReadablePalette(widget, {QPalette::Highlight}, QPalette::HighlightedText,
                        [](const QWidget& w, QPalette::ColorGroup group) {
                            return QApplication::palette(&w).color(group, QPalette::Highlight);
                        });
}

QColor onlineColour()
{
    return QColor(0x34, 0xc7, 0x59);
}
QColor offlineColour()
{
    return QColor(0xff, 0x95, 0x00);
}

} // namespace halvane::UiStyle
