/*
 * Supplies the fixed pixel geometry and the font of the window, and the widening needed for long
 * channel names. Rows are 24 pixels apart, and the three rectangles of a row differ in their top
 * offsets so that lamp, label and box line up.
 */
#include "Design.h"

QFont Design::font()
{
    // Liberation Sans has Arial's metrics; the families after it are the
    // nearest sans-serifs found on Linux.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    // Pixels, not points: the rectangles below are in pixels, and a point size would grow with the
    // screen's resolution.
    font.setPixelSize(11);
    return font;
}

QRect Design::lampRect(int row)
{
    return QRect(8, 8 + 24 * row, 17, 17);
}

QRect Design::labelRect(int row)
{
    return QRect(32, 11 + 24 * row, 36, 13);
}

QRect Design::boxRect(int row)
{
    return QRect(kBoxLeft, 9 + 24 * row, 49, 17);
}

// The size hint is read once, here, so the control needs its font and caption beforehand. A
// control without a hint reports -1 and keeps the designed size.
void Design::place(QWidget *control, const char *objectName, const QRect &designed)
{
    control->setObjectName(QString::fromLatin1(objectName));
    const QSize hint = control->sizeHint();
    control->setGeometry(designed.left(), designed.top(), qMax(designed.width(), hint.width()),
                         qMax(designed.height(), hint.height()));
}

// Labels start at 32, so a named label of 80 puts the boxes at 32 + 80 + 8 = 120, and a named box
// of 60 makes the client area 120 + 60 + 8 = 188 wide. With 0 for both, the sums 40 and 96 stay
// below the designed 88 and 150, which then hold.
Design::NamedLayout Design::layoutForNames(int widestNamedLabel, int widestNamedBox)
{
    NamedLayout layout;
    layout.boxLeft = qMax(kBoxLeft, labelRect(0).left() + widestNamedLabel + kMargin);
    layout.clientWidth = qMax(kClientWidth, layout.boxLeft + widestNamedBox + kMargin);
    return layout;
}
