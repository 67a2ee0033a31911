#pragma once

#include <QMetaType>

// Who or what made a relay switch: the program that asked for it, or one of
// the rules its owner keeps.
enum class SwitchSource {
    Asked,       // asked by whoever uses the link: a click, a command
    Refresh,     // the window's refresh sending back a state it read
    Interlock,   // off, so that another relay of its group may go on
    Pulse,       // the off that ends a pulse
    AutoOff,     // the off of an automatic off
    AfterReturn, // what a relay does when the module answers again
    Stop,        // the off of a pending relay as its owner ends
    Schedule,    // an entry of the relay's schedule
    Input,       // a rule that ties the relay to an input
    BrokerLost,  // the bridge has been without its broker for too long
    Pending,     // an off that an owner before this one left due
};
