/*
 * On each tick of a 20 ms timer it looks through the application's visible message boxes and hands
 * each new one to onBox, which closes it by default.
 */
#include "BoxWatcher.h"

#include <QApplication>

BoxWatcher::BoxWatcher()
{
    connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::look);
    m_timer.start(20);
}

QList<QPointer<QMessageBox>> BoxWatcher::open() const
{
    QList<QPointer<QMessageBox>> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

void BoxWatcher::look()
{
    for (const QPointer<QMessageBox> &box : open()) {
        // Marked on the box itself: a later box may be built at the same address.
        if (box->property("seenByWatcher").toBool())
            continue;
        // Marked and noted before onBox runs, so a handler that spins the event loop cannot meet
        // the same box again.
        box->setProperty("seenByWatcher", true);
        seen << Seen{box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        onBox(int(seen.size() - 1), box.data());
    }
}
