/*
 * Draws a status text wrapped to the widget's width and tells its owner when the number of lines
 * changes. A new text or size goes through relayout(), which stores the broken lines that
 * paintEvent() draws; after linesChanged the owner can ask heightFor() for the height needed.
 */
#include "StatusLine.h"

#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kIndent = 3;

QString joined(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + QStringLiteral(" – ") + second;
}

} // namespace

StatusLine::StatusLine(QWidget *parent) : QFrame(parent)
{
    setAccessibleName(tr("Stav spojení"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

void StatusLine::setStatus(const QString &where, const QString &problem)
{
    if (where == m_where && problem == m_problem)
        return;
    m_where = where;
    m_problem = problem;
    // The problem comes first in what is displayed, while status() returns the place first.
    m_text = joined(problem, where);
    setToolTip(m_text);
    setAccessibleDescription(m_text);
    relayout();
}

QString StatusLine::status() const
{
    return joined(m_where, m_problem);
}

// Frame and indent count on both sides: a width of 200 with a frame of 1 leaves 200 - 2 - 6 = 192.
int StatusLine::room(int width) const
{
    return width - 2 * frameWidth() - 2 * kIndent;
}

QStringList StatusLine::breakLines(int width) const
{
    QStringList lines;
    QTextLayout layout(m_text, font());
    QTextOption option;
    // Words stay whole; only a word longer than a line is broken.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room(width));
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// The designed height holds one line, so three lines add two line spacings; no lines count as one.
int StatusLine::heightFor(int width) const
{
    const int count = qMax<qsizetype>(1, breakLines(width).size());
    return kDesignedHeight + (count - 1) * fontMetrics().lineSpacing();
}

void StatusLine::relayout()
{
    const QStringList lines = breakLines(width());
    const bool changed = lines.size() != m_lines.size();
    // Stored before the signal: if a listener changes the height, the nested relayout() finds the
    // same count at the same width and does not emit again.
    m_lines = lines;
    update();
    if (changed)
        emit linesChanged();
}

void StatusLine::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    relayout();
}

void StatusLine::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect().adjusted(kIndent, 0, -kIndent, 0);
    const int spacing = fontMetrics().lineSpacing();
    // The first line where a single line would stand, the rest below it.
    int top = area.top() + (kDesignedHeight - 2 * frameWidth() - spacing) / 2;
    for (const QString &line : std::as_const(m_lines)) {
        painter.drawText(QRect(area.left(), top, area.width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        top += spacing;
    }
}
