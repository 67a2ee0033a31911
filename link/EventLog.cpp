#include "EventLog.h"

void EventLog::add(const ChannelEvent &event)
{
    if (m_capacity <= 0)
        return;
    if (int(m_events.size()) >= m_capacity)
        m_events.pop_front();
    m_events.push_back(event);
}

const ChannelEvent *EventLog::lastOf(const Channel &channel) const
{
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
        if (it->channel == channel)
            return &*it;
    }
    return nullptr;
}
