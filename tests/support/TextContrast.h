#pragma once

// Text contrast as it reaches the eye: measured in a picture of the screen,
// not read from the palette. In the area of one text, the colour most pixels
// have is the background; the pixel that stands out most from it is the
// text's own colour (the middle of a glyph's stroke, where anti-aliasing
// leaves it whole).

#include "platform/ReadableColour.h"

#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

namespace halvane::test {

struct MeasuredText {
    QString what;
    QColor text;
    QColor background;
    qreal ratio = 1;
};

inline std::optional<MeasuredText> measureText(const QImage& picture, const QRect& area, const QString& what)
{
    const QRect inside = area.intersected(picture.rect());
    if (inside.isEmpty())
        return std::nullopt;
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    MeasuredText measured{what, QColor(background), QColor(background), 1};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qreal ratio = ReadableColour::contrastRatio(QColor(it.key()), QColor(background));
        if (ratio > measured.ratio) {
            measured.ratio = ratio;
            measured.text = QColor(it.key());
        }
    }
    // Nothing drawn there (an empty line).
    if (measured.ratio < 1.1)
        return std::nullopt;
    return measured;
}

} // namespace halvane::test
