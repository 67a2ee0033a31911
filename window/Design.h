#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QWidget>

// The window as designed: its client area, where each control stands, and
// its font. Only the operator's own channel names move anything, and only
// as far as they need.
namespace Design {

inline constexpr int kClientWidth = 150;
// The designed client area; the status line goes below it.
inline constexpr int kClientHeight = 107;
inline constexpr QPoint kPosition(414, 316);
// Where the relay boxes stand, and the room right of them, as designed.
inline constexpr int kBoxLeft = 88;
inline constexpr int kMargin = 8;

// "MS Sans Serif" at 8 points is 11 pixels high, or the nearest sans-serif
// found on this system.
QFont font();

// Row 0 to 3: the lamp, the label beside it and the relay box.
QRect lampRect(int row);
QRect labelRect(int row);
QRect boxRect(int row);

// Places a control at its designed spot; never smaller than designed, and
// never so small that the chosen font would clip its caption.
void place(QWidget *control, const char *objectName, const QRect &designed);

// Where the boxes start and how wide the client area is, for the widest
// label and box that carry an operator's name (0 when none does).
struct NamedLayout
{
    int boxLeft = kBoxLeft;
    int clientWidth = kClientWidth;
};
NamedLayout layoutForNames(int widestNamedLabel, int widestNamedBox);

} // namespace Design
