#pragma once

#include <QColor>

namespace halvane::ReadableColour {

inline constexpr qreal minimumTextRatio = 4.5;
// What to aim for when choosing a text colour: the strokes of anti-aliased
// glyphs never quite reach the colour they are drawn in, and what reaches
// the eye is what counts.
inline constexpr qreal drawnTextRatio = minimumTextRatio + 0.15;

// WCAG 2.1's contrast ratio of two opaque colours: 1 (none) to 21.
qreal contrastRatio(const QColor& a, const QColor& b);

// `wanted`, blended towards black on a light background or towards white on
// a dark one, no further than needed for its contrast with `background` to
// reach `ratio` (AA for body text: 4.5). A colour that already reads is
// returned as it is; a translucent one is first laid over the background.
QColor on(const QColor& background, const QColor& wanted, qreal ratio = minimumTextRatio);

} // namespace halvane::ReadableColour
