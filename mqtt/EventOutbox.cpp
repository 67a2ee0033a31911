/*
 * Passes events straight on or queues them in order, dropping the oldest when full.
 */
#include "EventOutbox.h"

#include <utility>

void EventOutbox::add(const ChannelEvent &event, bool sendable)
{
    if (sendable) {
        m_send(event);
        return;
    }
    if (m_kept.size() >= m_capacity)
        m_kept.removeFirst();
    m_kept.append(event);
}

void EventOutbox::sendKept()
{
    // The list is emptied first, so an event added during m_send is not lost.
    for (const ChannelEvent &event : std::exchange(m_kept, {}))
        m_send(event);
}
