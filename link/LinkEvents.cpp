#include "LinkEvents.h"

namespace LinkEvents {

ChannelEvent change(const Clock &clock, const ChannelSetup &setup, const Channel &channel, bool state,
                    std::optional<bool> before, const QString &source, const QString &client)
{
    ChannelEvent event;
    event.time = clock.now().toTimeZone(clock.zone);
    event.channel = channel;
    event.name = setup.name(channel);
    event.state = state;
    event.previous = before;
    event.source = source;
    event.client = client;
    return event;
}

ChannelEvent fault(const Clock &clock, const ChannelSetup &setup, const Channel &relay, RelayFault fault, bool ended,
                   const QString &source, const QString &client)
{
    const bool stuckOn = fault == RelayFault::StuckOn;
    const bool state = ended ? !stuckOn : stuckOn;
    ChannelEvent event = change(clock, setup, relay, state, ended ? !state : state, source, client);
    event.fault = fault;
    event.faultEnded = ended;
    return event;
}

} // namespace LinkEvents
