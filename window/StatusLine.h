#pragma once

#include <QLabel>

// The window's status line: the link's state in words, cut in the middle
// when the window is too narrow for it, whole in its tooltip and for screen
// readers.
class StatusLine : public QLabel
{
    Q_OBJECT

public:
    explicit StatusLine(QWidget *parent = nullptr);

    void setStatus(const QString &text);
    QString status() const { return m_status; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_status;
};
