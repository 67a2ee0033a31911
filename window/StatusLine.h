#pragma once

#include <QFrame>
#include <QStringList>

// The window's status line: what is wrong with the link first, then what
// the link reaches ("bez spojení – COM 2"). It takes as many lines as its
// words need at the width it has, so that no word is cut; the window grows
// by them. Screen readers read all of it.
class StatusLine : public QFrame
{
    Q_OBJECT

public:
    explicit StatusLine(QWidget *parent = nullptr);

    // where: what the link reaches; problem: what is wrong, empty when nothing.
    void setStatus(const QString &where, const QString &problem);
    // As the caption says it after "Kavlet – ": "COM 2 – bez spojení".
    QString status() const;
    // As the line shows it: "bez spojení – COM 2".
    QString text() const { return m_text; }
    // The lines as drawn at the present width.
    QStringList lines() const { return m_lines; }
    // The height that shows every line at this width: the designed one for
    // a single line.
    int heightFor(int width) const;

    static constexpr int kDesignedHeight = 16;

signals:
    // The number of lines changed: the window makes room for them.
    void linesChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList breakLines(int width) const;
    int room(int width) const;
    void relayout();

    QString m_where;
    QString m_problem;
    QString m_text;
    QStringList m_lines;
};
