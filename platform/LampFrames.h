#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

// The frames of the lamps that share a parent: a lamp whose colour changes
// is painted at once when none of them was painted this frame, and
// otherwise with the others at the frame's end, in one paint. A module
// that reports hundreds of times a second then costs a screen's frame rate
// of paints, and a single report is shown without waiting.
class LampFrames : public QObject
{
    Q_OBJECT

public:
    // Shorter than a frame of a 60 Hz screen, so that lamps changed at a
    // screen's rate or slower are each painted at once.
    static constexpr int kFrameMs = 12;

    // Those of the lamps of this parent, made with the first.
    static LampFrames *of(QWidget *parent);

    // Paints the lamp now, or at the end of the frame under way.
    void paint(QWidget *lamp);
    // A lamp was painted, whatever asked for it.
    void painted() { m_painted.start(); }

private:
    explicit LampFrames(QWidget *parent);
    void endOfFrame();

    QElapsedTimer m_painted;
    QTimer *m_timer;
    QList<QPointer<QWidget>> m_waiting;
};
