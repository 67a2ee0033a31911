#pragma once

#include "ChannelEvent.h"
#include "ChannelSetup.h"
#include "Clock.h"

// The events a port's owner makes, stamped by its clock in its zone and
// named as its setup names the channel.
namespace LinkEvents {

// The channel changed: before (empty: not known) to state.
ChannelEvent change(const Clock &clock, const ChannelSetup &setup, const Channel &channel, bool state,
                    std::optional<bool> before, const QString &source, const QString &client);
// The relay stopped doing as it is told, or does so again (ended), with
// the state it is in: the one it would not leave, or the one it reached.
ChannelEvent fault(const Clock &clock, const ChannelSetup &setup, const Channel &relay, RelayFault fault, bool ended,
                   const QString &source, const QString &client);

} // namespace LinkEvents
