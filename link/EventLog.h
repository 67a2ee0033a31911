#pragma once

#include "ChannelEvent.h"

#include <QList>

#include <deque>

// The last events of a session, at most a capacity of them: the oldest go
// first, so that a flood of reports keeps memory flat.
class EventLog
{
public:
    static constexpr int kDefaultCapacity = 500;

    explicit EventLog(int capacity = kDefaultCapacity) : m_capacity(capacity) {}

    void add(const ChannelEvent &event);
    int size() const { return int(m_events.size()); }
    int capacity() const { return m_capacity; }
    // 0 is the newest.
    const ChannelEvent &newest(int index) const { return m_events[m_events.size() - 1 - index]; }
    // The channel's last event; null when it has none here.
    const ChannelEvent *lastOf(const Channel &channel) const;

private:
    int m_capacity;
    std::deque<ChannelEvent> m_events;
};
