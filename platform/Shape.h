#pragma once

#include "Color.h"

#include <QWidget>

// A filled circle that takes the largest square of its rectangle, outlined
// by a black one-pixel pen, on its parent's background: an indicator lamp.
class Shape : public QWidget
{
    Q_OBJECT

public:
    explicit Shape(QWidget *parent = nullptr);

    ColorRef brushColor() const { return m_brush; }
    // Repaints at the next paint; setting the colour it has does nothing.
    void setBrushColor(ColorRef color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorRef m_brush = 0xFFFFFF;
};
