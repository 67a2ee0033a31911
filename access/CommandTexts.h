#pragma once

#include "Channel.h"
#include "ChannelEvent.h"
#include "ChannelSetup.h"

#include <QString>

class ModuleLink;

// The words kavletctl and the bridge's log share, in English.
namespace CommandTexts {

// An on an interlock kept from the relay: "relay 2 not switched on: relay 1
// of its interlock is on and did not go off", or did not answer.
QString blocked(const ModuleLink &link, const Channel &relay, const Channel &by);

// An event as a log line: "Čerpadlo on (was off), by modbus: 192.168.1.20".
// Empty for a relay that stops doing as it is told or does so again, which
// its owner says itself, once.
QString eventLine(const ChannelSetup &setup, const ChannelEvent &event);

} // namespace CommandTexts
