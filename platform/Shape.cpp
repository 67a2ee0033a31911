#include "Shape.h"

#include <QPainter>

Shape::Shape(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void Shape::setBrushColor(ColorRef color)
{
    if (color == m_brush)
        return;
    m_brush = color;
    update();
}

void Shape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height());
    // The pen straddles the outline, so the circle is drawn half a pixel in.
    const QRectF circle(0.5 + (width() - side) / 2, 0.5 + (height() - side) / 2, side - 1, side - 1);
    painter.setPen(QPen(ToQColor(kColorBlack), 1));
    painter.setBrush(ToQColor(m_brush));
    painter.drawEllipse(circle);
}
