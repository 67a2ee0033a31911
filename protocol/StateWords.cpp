/*
 * Turns an optional state into a fixed word and a typed word back; "unknown" parses to empty,
 * which is the same state.
 */
#include "StateWords.h"

QString StateName(std::optional<bool> state)
{
    if (!state)
        return QStringLiteral("unknown");
    return *state ? QStringLiteral("on") : QStringLiteral("off");
}

std::optional<bool> ParseOnOff(QStringView text)
{
    const QStringView word = text.trimmed();
    if (word.compare(u"on", Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(u"off", Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}
