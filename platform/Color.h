#pragma once

#include <QColor>
#include <QtGlobal>

// A colour as a Windows colour reference: 0x00BBGGRR, blue in the high byte.
using ColorRef = quint32;

inline constexpr ColorRef kColorLime = 0x00FF00;
inline constexpr ColorRef kColorRed = 0x0000FF;
inline constexpr ColorRef kColorBlack = 0x000000;
// Neither on nor off: a state nobody has reported.
inline constexpr ColorRef kColorGrey = 0xA0A0A0;

inline QColor ToQColor(ColorRef color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}
