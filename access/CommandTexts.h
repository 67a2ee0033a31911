#pragma once

#include "Channel.h"

#include <QString>

class ModuleLink;

// The words kavletctl and the bridge's log share, in English.
namespace CommandTexts {

// An on an interlock kept from the relay: "relay 2 not switched on: relay 1
// of its interlock is on and did not go off", or did not answer.
QString blocked(const ModuleLink &link, const Channel &relay, const Channel &by);

} // namespace CommandTexts
