#include "StatusLine.h"

#include <QFontMetrics>

StatusLine::StatusLine(QWidget *parent) : QLabel(parent)
{
    setAccessibleName(QStringLiteral("Stav spojení"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setIndent(3);
    setTextFormat(Qt::PlainText);
}

void StatusLine::setStatus(const QString &text)
{
    if (text == m_status)
        return;
    m_status = text;
    setToolTip(text);
    setAccessibleDescription(text);
    elide();
}

void StatusLine::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void StatusLine::elide()
{
    // The indent is inside the contents on the side the text starts.
    const int room = contentsRect().width() - indent();
    setText(fontMetrics().elidedText(m_status, Qt::ElideMiddle, room));
}
