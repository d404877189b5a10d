#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace halvane::UiStyle {

// Text styles mapped onto the desktop's own fonts and palette, so the
// screens follow the user's font size and light or dark theme.
QFont largeTitleFont();
QFont title2Font();
QFont captionFont();
QFont calloutFont();
QFont monospacedBodyFont();

QLabel* makeLargeTitle(const QString& text, QWidget* parent = nullptr);
QLabel* makeTitle2(const QString& text, QWidget* parent = nullptr);
// Dimmed text that wraps over as many lines as it needs.
QLabel* makeSecondary(const QString& text, QWidget* parent = nullptr);

// Dimmed foreground that tracks palette changes.
void applySecondary(QWidget* widget);
void applyErrorColour(QWidget* widget);
// A list's selection deep enough for its selected text to read.
void applyReadableSelection(QWidget* widget);

QColor onlineColour();
QColor offlineColour();

// Sets the text and the accessible name together, so assistive technology
// reads what is on the screen.
void setLabelText(QLabel* label, const QString& text);

// A button's or menu item's text as it reads: the access key's "&" marker
// taken out ("&&" stands for one "&").
QString withoutMnemonic(const QString& text);
// Buttons whose text comes from Qt or the desktop's theme ("Close",
// "Cancel") get an access key on their first letter when they have none.
void ensureMnemonic(QAbstractButton* button);

} // namespace halvane::UiStyle
