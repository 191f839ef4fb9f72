#pragma once

#include <QColor>
#include <QPalette>

#include <cstdint>

class QWidget;

// Colour values as the program stores and sends them: 0x00BBGGRR for a plain
// colour, 0x80000000 + n for system colour number n, 0x1FFFFFFF (none) and
// 0x20000000 (default).

// The colour a value stands for; system colours and the default come from palette.
QColor ColourFromValue(std::int32_t value, const QPalette &palette);
// A plain colour value as a colour, system colours from the default palette.
QColor PlainColour(std::int32_t value);
std::int32_t ValueFromColour(const QColor &colour);

// 字体颜色's dialog over owner, opened on value; the value chosen, or value
// when the dialog was cancelled.
std::int32_t ChooseColourValue(QWidget &owner, std::int32_t value);
