/*
 * Limits how often lamps under one parent repaint: the first goes out at once, later ones queue
 * until a single-shot timer ends the frame. The clock runs from the last painted() call.
 */
#include "LampFrames.h"

#include <QTimer>
#include <QWidget>

LampFrames::LampFrames(QWidget *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &LampFrames::endOfFrame);
}

LampFrames *LampFrames::of(QWidget *parent)
{
    if (auto *frames = parent->findChild<LampFrames *>(QString(), Qt::FindDirectChildrenOnly))
        return frames;
    return new LampFrames(parent);
}

void LampFrames::paint(QWidget *lamp)
{
    // Painted 5 ms ago, a lamp waits 7 ms more; before the first painted() a full frame counts as
    // over.
    const qint64 since = m_painted.isValid() ? m_painted.elapsed() : kFrameMs;
    if (since >= kFrameMs && m_waiting.isEmpty()) {
        lamp->repaint();
        return;
    }
    if (!m_waiting.contains(lamp))
        m_waiting.append(lamp);
    if (!m_timer->isActive())
        m_timer->start(int(qMax<qint64>(0, kFrameMs - since)));
}

void LampFrames::endOfFrame()
{
    // Asked together, painted together: one paint, one flush to the screen.
    for (const QPointer<QWidget> &lamp : std::exchange(m_waiting, {})) {
        // A lamp destroyed while it waited is null here.
        if (lamp)
            lamp->update();
    }
}
