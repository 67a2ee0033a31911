#pragma once

#include "ModuleLink.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

// What a relay is about to do, in the panels' words: the time left of a
// timed relay and the schedule's next switch.
class RelayTexts
{
    Q_DECLARE_TR_FUNCTIONS(RelayTexts)

public:
    // "Vypne se za 12 s"; empty when the relay does not wait to go off.
    static QString timeLeft(std::optional<qint64> seconds);
    // "Zapne se v 22:00 (plán)", with the date for another day; empty for none.
    static QString nextSwitch(const std::optional<NextSwitch> &next);
};
