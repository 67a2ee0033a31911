#pragma once

#include <QString>

#include <optional>

// A relay that does not do as it is told: the module heard the switch and
// answered, and the relay stayed as it was (a welded contact), or the
// module refused the command, try after try.
enum class RelayFault {
    None,
    StuckOn,  // does not go off
    StuckOff, // does not go on
};

// As topics, JSON and events carry it: "stuck-on", "stuck-off"; empty for none.
QString FaultName(RelayFault fault);
// Empty for a text that names no fault; None for an empty text.
std::optional<RelayFault> ParseFault(const QString &text);
// The fault of a relay that does not go to the state asked.
inline RelayFault FaultOf(bool asked)
{
    return asked ? RelayFault::StuckOff : RelayFault::StuckOn;
}
