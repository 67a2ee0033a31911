#include "ScheduleListing.h"

#include "Arguments.h"
#include "ChannelSetup.h"
#include "ExitStatus.h"
#include "JsonLine.h"
#include "Output.h"
#include "Schedule.h"
#include "StateWords.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

// "+02:00"
QString offsetText(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(QLatin1Char(offset < 0 ? '-' : '+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The days from first to last on which a sunrise or sunset entry of the
// relay does not fire, said as spans on standard error.
void saySunlessDays(const ChannelSetup &setup, const Channel &relay, QDate first, QDate last)
{
    for (const ScheduleEntry &entry : setup.scheduleOf(relay).entries) {
        if (entry.at == ScheduleEntry::At::Clock || !setup.location)
            continue;
        QDate spanStart;
        QDate spanEnd;
        const auto say = [&] {
            if (spanStart.isValid())
                PrintError(SunlessText(setup.label(relay), entry, spanStart, spanEnd));
            spanStart = QDate();
        };
        for (QDate date = first; date <= last; date = date.addDays(1)) {
            const SunTimes sun = SunTimesOn(date, *setup.location);
            const bool missing = entry.isOnDay(date) && !(entry.at == ScheduleEntry::At::Sunrise ? sun.sunrise : sun.sunset);
            if (missing) {
                if (!spanStart.isValid())
                    spanStart = date;
                spanEnd = date;
            } else {
                say();
            }
        }
        say();
    }
}

} // namespace

// The next firings of every scheduled relay, from the moment given (local
// time) or now, in this machine's time zone; the port is not opened.
int ListSchedule(const ChannelSetup &setup, const Options &options)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QDateTime from = QDateTime::currentDateTimeUtc();
    if (!options.fromText.isEmpty()) {
        const QDateTime typed = QDateTime::fromString(options.fromText, QStringLiteral("yyyy-MM-dd HH:mm"));
        const QList<QDateTime> moments = LocalMoments(typed.date(), typed.time().msecsSinceStartOfDay() / 60000, zone);
        // A time the clocks skip stands for the moment they went forward.
        from = moments.isEmpty() ? QDateTime(typed.date(), typed.time(), zone).toUTC() : moments.first();
    }
    bool any = false;
    for (const Channel &relay : Channel::relays()) {
        const Schedule &schedule = setup.scheduleOf(relay);
        if (schedule.isEmpty())
            continue;
        any = true;
        // What fires at the moment given is listed too.
        const QList<Firing> firings = schedule.firingsAfter(from.addMSecs(-1), options.next, zone, setup.location);
        for (const Firing &firing : firings) {
            const QDateTime local = firing.at.toTimeZone(zone);
            if (options.json) {
                JsonLine line;
                line.add("relay", relay.number);
                if (!setup.name(relay).isEmpty())
                    line.add("name", setup.name(relay));
                PrintData(line.add("time", local.toString(Qt::ISODate))
                              .add("action", StateName(firing.entry.on))
                              .add("entry", firing.entry.text)
                              .toString());
            } else {
                PrintData(QStringLiteral("%1 %2 %3 %4  %5")
                              .arg(setup.label(relay), StateName(firing.entry.on),
                                   local.toString(QStringLiteral("yyyy-MM-dd HH:mm")), offsetText(local),
                                   firing.entry.text));
            }
        }
        // Days a sunrise or sunset entry skips, said as spans.
        const QDate first = from.toTimeZone(zone).date();
        const QDate last = firings.isEmpty() ? first.addDays(366) : firings.last().at.toTimeZone(zone).date();
        saySunlessDays(setup, relay, first, last);
    }
    if (!any)
        PrintError(QStringLiteral("no relay has a schedule ([Channels] Relay<n>Schedule)"));
    return kExitDone;
}

