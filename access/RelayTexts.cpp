/*
 * Words a relay's coming change from the seconds left or from the next planned switch.
 */
#include "RelayTexts.h"

#include <QDate>

QString RelayTexts::timeLeft(std::optional<qint64> seconds)
{
    if (!seconds)
        return {};
    // 59 gives "59 s", 60 gives "1 min 0 s" and 125 gives "2 min 5 s".
    return *seconds < 60 ? tr("Vypne se za %1 s").arg(*seconds)
                         : tr("Vypne se za %1 min %2 s").arg(*seconds / 60).arg(*seconds % 60);
}

QString RelayTexts::nextSwitch(const std::optional<NextSwitch> &next)
{
    if (!next)
        return {};
    // Converted before the dates are compared: 22:30 UTC is already tomorrow two hours to the
    // east.
    const QDateTime at = next->at.toLocalTime();
    const QString time = at.toString(QStringLiteral("HH:mm"));
    if (at.date() == QDate::currentDate())
        return next->on ? tr("Zapne se v %1 (plán)").arg(time) : tr("Vypne se v %1 (plán)").arg(time);
    return next->on ? tr("Zapne se %1 v %2 (plán)").arg(at.date().toString(Qt::ISODate), time)
                    : tr("Vypne se %1 v %2 (plán)").arg(at.date().toString(Qt::ISODate), time);
}
