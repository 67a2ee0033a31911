#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

// Watches for message boxes while a test runs, notes each one once, and lets
// the test act on it; a box is modal, so this runs inside its event loop.
class BoxWatcher : public QObject
{
    Q_OBJECT

public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    // Called once for each new box; by default the box is closed with OK.
    std::function<void(int index, QMessageBox *box)> onBox = [](int, QMessageBox *box) { box->accept(); };

    BoxWatcher();

    QList<Seen> seen;
    QList<QPointer<QMessageBox>> open() const;

private:
    void look();

    QTimer m_timer;
};
