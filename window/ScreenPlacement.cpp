/*
 * Keeps a frame that touches some screen area where it is, and otherwise clamps it into the area
 * with the smallest squared gap.
 */
#include "ScreenPlacement.h"

QPoint PlaceOnScreens(const QRect &frame, const QList<QRect> &screens)
{
    QRect nearest;
    qint64 nearestDistance = -1;
    for (const QRect &area : screens) {
        if (area.intersects(frame))
            return frame.topLeft();
        const qint64 dx = qMax(qMax(area.left() - frame.right(), frame.left() - area.right()), 0);
        const qint64 dy = qMax(qMax(area.top() - frame.bottom(), frame.top() - area.bottom()), 0);
        const qint64 distance = dx * dx + dy * dy;
        if (nearestDistance < 0 || distance < nearestDistance) {
            nearestDistance = distance;
            nearest = area;
        }
    }
    if (nearestDistance < 0)
        return frame.topLeft();
    // QRect's right() is left + width - 1, hence the + 1. On an area 1920 wide from 0, a frame 800
    // wide at 2500 moves to 1120. A frame larger than the area aligns with its left or top edge,
    // as qMax keeps the bounds in order.
    return QPoint(qBound(nearest.left(), frame.left(), qMax(nearest.left(), nearest.right() + 1 - frame.width())),
                  qBound(nearest.top(), frame.top(), qMax(nearest.top(), nearest.bottom() + 1 - frame.height())));
}
