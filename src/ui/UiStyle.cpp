#include "ui/UiStyle.h"

#include <QApplication>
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

QFont largeTitleFont() { return scaled(2.0, QFont::DemiBold); }
QFont title2Font() { return scaled(1.4, QFont::DemiBold); }
QFont captionFont() { return scaled(0.85, QFont::Normal); }
QFont calloutFont() { return scaled(0.93, QFont::Normal); }

QFont monospacedBodyFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont body = QApplication::font();
    if (body.pointSizeF() > 0)
        font.setPointSizeF(body.pointSizeF());
    return font;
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

void applySecondary(QWidget* widget) { widget->setForegroundRole(QPalette::PlaceholderText); }

void applyErrorColour(QWidget* widget)
{
    // A red that keeps its contrast on both light and dark window colours.
    QPalette palette = widget->palette();
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    palette.setColor(QPalette::WindowText, dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xc4, 0x1e, 0x1e));
    widget->setPalette(palette);
}

QColor onlineColour() { return QColor(0x34, 0xc7, 0x59); }
QColor offlineColour() { return QColor(0xff, 0x95, 0x00); }

} // namespace halvane::UiStyle
