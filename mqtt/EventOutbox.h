#pragma once

#include "ChannelEvent.h"

#include <QList>

#include <functional>
#include <utility>

// A bridge's events on their way to the broker: sent at once while the
// bridge may publish, else kept (the newest, up to a capacity) and sent in
// their order, with their times, once it may again.
class EventOutbox
{
public:
    using Send = std::function<void(const ChannelEvent &)>;

    EventOutbox(int capacity, Send send) : m_capacity(capacity), m_send(std::move(send)) {}

    void add(const ChannelEvent &event, bool sendable);
    // The broker has the bridge again: what waited goes first.
    void sendKept();

private:
    int m_capacity;
    Send m_send;
    QList<ChannelEvent> m_kept;
};
