#pragma once

#include "Color.h"

#include <QWidget>

// A filled circle that takes the largest square of its rectangle, outlined
// by a one-pixel pen: an indicator lamp.
class Shape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(quint32 brushColor READ brushColor WRITE setBrushColor)

public:
    explicit Shape(QWidget *parent = nullptr);

    ColorRef brushColor() const { return m_brush; }
    // Repaints at the next paint; setting the colour it has does nothing.
    void setBrushColor(ColorRef color);

    ColorRef penColor() const { return m_pen; }
    void setPenColor(ColorRef color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorRef m_brush = 0xFFFFFF;
    ColorRef m_pen = kColorBlack;
};
