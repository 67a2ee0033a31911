#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// Where a window's frame goes so that the operator sees it: where it is when
// any part of it is on a screen's available area; otherwise on the nearest
// such area, all of it, as close to where it was as that area allows. With
// no screen at all, where it is.
QPoint PlaceOnScreens(const QRect &frame, const QList<QRect> &screens);
