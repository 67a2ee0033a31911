/*
 * Turns faults into their texts and back; the two functions must keep the same spellings.
 */
#include "RelayFault.h"

QString FaultName(RelayFault fault)
{
    switch (fault) {
    case RelayFault::StuckOn:
        return QStringLiteral("stuck-on");
    case RelayFault::StuckOff:
        return QStringLiteral("stuck-off");
    case RelayFault::None:
        break;
    }
    return {};
}

std::optional<RelayFault> ParseFault(const QString &text)
{
    if (text.isEmpty())
        return RelayFault::None;
    if (text == QStringLiteral("stuck-on"))
        return RelayFault::StuckOn;
    if (text == QStringLiteral("stuck-off"))
        return RelayFault::StuckOff;
    // An unknown text gives an empty optional, distinct from None, which an empty text gives.
    return std::nullopt;
}
