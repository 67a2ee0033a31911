#pragma once

#include "Color.h"

#include <QPointer>
#include <QWidget>

class LampFrames;

// A filled circle that takes the largest square of its rectangle, outlined
// by a black one-pixel pen, on its parent's background: an indicator lamp.
// A new colour is painted at once, and the lamps of one parent no more
// often than a screen shows frames (see LampFrames): lamps changed hundreds
// of times a second show their latest colours within a frame, for a
// fraction of the work.
class Shape : public QWidget
{
    Q_OBJECT

public:
    explicit Shape(QWidget *parent = nullptr);

    ColorRef brushColor() const { return m_brush; }
    // Painted at once, or at the end of the frame of the last paint;
    // setting the colour it has does nothing.
    void setBrushColor(ColorRef color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LampFrames *frames();

    ColorRef m_brush = 0xFFFFFF;
    QPointer<LampFrames> m_frames;
};
