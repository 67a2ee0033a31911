#include "Shape.h"

#include "LampFrames.h"

#include <QPainter>
#include <QPixmap>

#include <vector>

namespace {

// The lamp as drawn, once for each colour, size and background: a lamp
// that changes with every report is then one copy of a few pixels, not an
// antialiased circle drawn again each time. A window has a few of them.
struct LampImage
{
    QSize size;
    qreal ratio;
    ColorRef brush;
    QRgb background;
    QPixmap image;
};

QPixmap lampImage(const QSize &size, qreal ratio, ColorRef brush, const QColor &background)
{
    static std::vector<LampImage> drawn;
    for (const LampImage &lamp : drawn) {
        if (lamp.brush == brush && lamp.size == size && lamp.ratio == ratio && lamp.background == background.rgba())
            return lamp.image;
    }
    QPixmap image(size * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(size.width(), size.height());
    // The pen straddles the outline, so the circle is drawn half a pixel in.
    const QRectF circle(0.5 + (size.width() - side) / 2, 0.5 + (size.height() - side) / 2, side - 1, side - 1);
    painter.setPen(QPen(ToQColor(kColorBlack), 1));
    painter.setBrush(ToQColor(brush));
    painter.drawEllipse(circle);
    painter.end();
    // Bounded: a lamp given ever new colours or sizes does not grow it without end.
    if (drawn.size() >= 32)
        drawn.erase(drawn.begin());
    drawn.push_back({size, ratio, brush, background.rgba(), image});
    return image;
}

} // namespace

Shape::Shape(QWidget *parent) : QWidget(parent)
{
    // It paints every pixel of its own, its parent's background included:
    // nothing under it is painted again when it changes.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Shape::setBrushColor(ColorRef color)
{
    if (color == m_brush)
        return;
    m_brush = color;
    if (!isVisible() || !parentWidget()) {
        update();
        return;
    }
    frames()->paint(this);
}

LampFrames *Shape::frames()
{
    if (!m_frames)
        m_frames = LampFrames::of(parentWidget());
    return m_frames;
}

void Shape::paintEvent(QPaintEvent *)
{
    if (parentWidget())
        frames()->painted();
    const QWidget *under = parentWidget() ? parentWidget() : this;
    QPainter painter(this);
    painter.drawPixmap(0, 0, lampImage(size(), devicePixelRatioF(), m_brush, under->palette().color(under->backgroundRole())));
}
