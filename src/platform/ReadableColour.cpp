/*
 * Finds a text colour legible on a given background. on() lays the wanted colour over the
 * background, then compares luminances through contrastRatio() and moves towards black or white in
 * hundredths until the requested ratio is reached.
 */
#include "platform/ReadableColour.h"

#include <cmath>

namespace halvane::ReadableColour {

namespace {

qreal channel(qreal value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor blend(const QColor& from, const QColor& to, qreal amount)
{
    const auto mix = [amount](qreal a, qreal b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
                            float(mix(from.blueF(), to.blueF())));
}

} // namespace

qreal contrastRatio(const QColor& a, const QColor& b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    // Taking the lighter colour as dividend makes the order of the arguments irrelevant.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor on(const QColor& background, const QColor& wanted, qreal ratio)
{
    const QColor ground = background.toRgb();
    const QColor opaque = blend(ground, wanted.toRgb(), wanted.alphaF());
    if (contrastRatio(opaque, ground) >= ratio)
        return opaque;
    // Mid-grey's luminance is where black and white read equally well.
    const QColor target = luminance(ground) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // Fine steps, and the 8-bit rounding checked: the colour drawn is the one
    // measured.
    for (int step = 1; step <= 100; ++step) {
        const QColor candidate = QColor(blend(opaque, target, step / 100.0).rgb());
        if (contrastRatio(candidate, ground) >= ratio)
            return candidate;
    }
    // Reached only when even pure black or white misses the ratio, such as 21 on a grey; the
    // result then has less contrast than asked.
    return target;
}

} // namespace halvane::ReadableColour
