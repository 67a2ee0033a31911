#pragma once

#include "ChannelEvent.h"

#include <QDialog>

#include <functional>

class EventLog;
class QTreeWidget;

// This session's last events, newest first: what switched each channel or
// what it reported, when, and who asked. As many as the event log keeps.
class HistoryWindow : public QDialog
{
    Q_OBJECT

public:
    // names: how the window names a channel without a name of its own.
    HistoryWindow(const EventLog &events, std::function<QString(const Channel &)> defaultName,
                  QWidget *parent = nullptr);

    // The newest event, at the top; the oldest goes past the log's capacity.
    void add(const ChannelEvent &event);
    QTreeWidget *list() const { return m_list; }

private:
    void insert(int row, const ChannelEvent &event);

    QTreeWidget *m_list;
    std::function<QString(const Channel &)> m_defaultName;
    int m_capacity;
};
