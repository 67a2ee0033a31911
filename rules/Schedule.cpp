/*
 * Parses weekly schedules and works out the moments, in UTC, at which their entries fire.
 * ParseSchedule() reads words in the order days, time, action and keeps each entry's own text.
 * firingsBetween() tries each entry on each local day around a span; firingOn() turns such a pair
 * into a moment, through LocalMoments() for clock times and through the Sun's times at the
 * location otherwise. firingsAfter() and lastFiring() are built on firingsBetween().
 */
#include "Schedule.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The position is also the day's bit in the mask that daysOf() builds: mon is bit 0, sun is bit 6.
const QStringList kDayNames{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::optional<int> dayIndex(const QString &word)
{
    // Takes three letters or more as long as they begin the full name: "Tues" is 1, while "Mo" is
    // too short. The test against the full name keeps "sunset" from passing as Sunday.
    const QString lower = word.toLower();
    for (int i = 0; i < 7; ++i) {
        // "Mon", "Monday"
        if (lower.size() >= 3 && kDayNames[i] == lower.left(3)
            && QStringList{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}[i].startsWith(lower))
            return i;
    }
    return std::nullopt;
}

// "Mon-Fri", "Sat", "daily"; 0 when no such days.
quint8 daysOf(const QString &spec)
{
    // 0x7f has the bits of all seven days set.
    if (spec.compare(QStringLiteral("daily"), Qt::CaseInsensitive) == 0)
        return 0x7f;
    const QStringList ends = spec.split(u'-');
    if (ends.size() == 1) {
        const auto day = dayIndex(ends[0]);
        return day ? quint8(1 << *day) : 0;
    }
    if (ends.size() != 2)
        return 0;
    const auto first = dayIndex(ends[0]);
    const auto last = dayIndex(ends[1]);
    if (!first || !last)
        return 0;
    quint8 days = 0;
    // Fri-Mon goes over the weekend.
    for (int day = *first;; day = (day + 1) % 7) {
        // The bit is set before the test for the end, so Mon-Mon is one day. Fri-Mon sets bits 4,
        // 5, 6 and 0, which is 0x71.
        days |= quint8(1 << day);
        if (day == *last)
            break;
    }
    return days;
}

// "06:30" as minutes; also "6:30".
std::optional<int> clockMinutes(const QString &text, int highestHour)
{
    static const QRegularExpression clock(QStringLiteral("^([0-9]{1,2}):([0-5][0-9])$"));
    const auto match = clock.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern admits hours up to 99; the caller sets the limit, 23 for a time of day and 12
    // for an offset. "6:30" gives 390.
    const int hours = match.captured(1).toInt();
    if (hours > highestHour)
        return std::nullopt;
    return hours * 60 + match.captured(2).toInt();
}

// Reads the time of an entry into it; false when it is none.
bool readTime(const QString &word, ScheduleEntry &entry)
{
    static const QRegularExpression sun(QStringLiteral("^(sunrise|sunset)(?:([+-])([0-9:]+))?$"),
                                        QRegularExpression::CaseInsensitiveOption);
    // For a clock entry, minutes count from midnight; for the Sun's entries they are an offset
    // from the event, negative before it.
    if (const auto minutes = clockMinutes(word, 23)) {
        entry.at = ScheduleEntry::At::Clock;
        entry.minutes = *minutes;
        return true;
    }
    const auto match = sun.match(word);
    if (!match.hasMatch())
        return false;
    entry.at = match.captured(1).compare(QStringLiteral("sunrise"), Qt::CaseInsensitive) == 0
                   ? ScheduleEntry::At::Sunrise
                   : ScheduleEntry::At::Sunset;
    entry.minutes = 0;
    if (match.hasCaptured(2)) {
        // An offset of up to twelve hours either way.
        const auto offset = clockMinutes(match.captured(3), 12);
        // The hour limit alone would let 12:59 through, so the total is held to 720 minutes as
        // well.
        if (!offset || *offset > 12 * 60)
            return false;
        // "sunset+0:15" gives 15 and "sunrise-1:30" gives -90.
        entry.minutes = match.captured(2) == u'-' ? -*offset : *offset;
    }
    return true;
}

QDateTime localMidnightAsUtc(const QDate &date)
{
    // Not the real moment of local midnight but its date and time labelled as UTC, a base for
    // arithmetic from which a zone's offset is still to be subtracted.
    return QDateTime(date, QTime(0, 0), QTimeZone::utc());
}

// Where the entry fires on the local date, in UTC; empty when it does not.
std::optional<QDateTime> firingOn(const ScheduleEntry &entry, const QDate &date, const QTimeZone &zone,
                                  const std::optional<Location> &where)
{
    if (!entry.isOnDay(date))
        return std::nullopt;
    if (entry.at == ScheduleEntry::At::Clock) {
        const QList<QDateTime> moments = LocalMoments(date, entry.minutes, zone);
        // When the clocks go back, a local time can occur twice. Taking the earlier moment makes
        // the entry fire once on that day.
        if (!moments.isEmpty())
            return moments.first();
        // Skipped by the clocks going forward: at the moment they did.
        const QDateTime guess = localMidnightAsUtc(date).addSecs(qint64(entry.minutes) * 60
                                                                 - zone.offsetFromUtc(localMidnightAsUtc(date)));
        // The search starts two hours before the guess so that the change itself lies ahead of it.
        // For 02:30 on a Central European spring night the guess is 01:30 UTC, the search starts
        // at 23:30 UTC and finds the change at 01:00 UTC: the entry fires when the clocks show
        // 03:00.
        const QTimeZone::OffsetData change = zone.nextTransition(guess.addSecs(-2 * 3600));
        if (change.atUtc.isValid())
            return change.atUtc.toUTC();
        return std::nullopt;
    }
    // Without a location an entry of the Sun does not fire, and no error is raised.
    if (!where)
        return std::nullopt;
    const SunTimes sun = SunTimesOn(date, *where);
    const std::optional<QDateTime> &event = entry.at == ScheduleEntry::At::Sunrise ? sun.sunrise : sun.sunset;
    // On such a date the Sun does not rise, or does not set, at that place.
    if (!event)
        return std::nullopt;
    // To the nearest minute, as an almanac gives it.
    const QDateTime rounded = QDateTime::fromSecsSinceEpoch((event->toSecsSinceEpoch() + 30) / 60 * 60, QTimeZone::utc());
    // The offset is added after the rounding and is in whole minutes, so the result stays on a
    // full minute.
    return rounded.addSecs(qint64(entry.minutes) * 60);
}

} // namespace

// Gives the UTC moments at which the zone's clocks show this time: normally one, none when the
// clocks skip it, two when it is repeated.
QList<QDateTime> LocalMoments(const QDate &date, int minutes, const QTimeZone &zone)
{
    // The local time as if it were UTC, less each offset the zone has near it.
    const QDateTime asUtc = localMidnightAsUtc(date).addSecs(qint64(minutes) * 60);
    QList<QDateTime> moments;
    // The probes on both sides catch the offsets before and after a nearby change. Where there is
    // none, both give the same moment and contains() drops the second.
    for (const qint64 probeHours : {-26, 26}) {
        const int offset = zone.offsetFromUtc(asUtc.addSecs(probeHours * 3600));
        const QDateTime moment = asUtc.addSecs(-offset);
        // An offset counts if the zone really has it at the moment it leads to. With Central
        // Europe's autumn change, 02:30 passes with two hours (00:30 UTC) and with one (01:30
        // UTC). In spring neither passes: one hour leads to 01:30 UTC, where two already hold, and
        // two hours lead to 00:30 UTC, where one still does.
        if (zone.offsetFromUtc(moment) == offset && !moments.contains(moment))
            moments.append(moment);
    }
    // Also an offset that holds only for a few hours around it.
    const int near = zone.offsetFromUtc(asUtc);
    const QDateTime moment = asUtc.addSecs(-near);
    if (zone.offsetFromUtc(moment) == near && !moments.contains(moment))
        moments.append(moment);
    // Callers may take first() as the earlier moment.
    std::sort(moments.begin(), moments.end());
    return moments;
}

QString SunlessText(const QString &relayLabel, const ScheduleEntry &entry, const QDate &first, const QDate &last)
{
    // One day reads "on" and a longer stretch "from ... to", with ISO dates that do not depend on
    // the locale.
    const QString when = first == last ? QStringLiteral("on %1").arg(first.toString(Qt::ISODate))
                                       : QStringLiteral("from %1 to %2").arg(first.toString(Qt::ISODate),
                                                                            last.toString(Qt::ISODate));
    return QStringLiteral("%1: '%2' does not fire %3: the Sun does not %4 there")
        .arg(relayLabel, entry.text, when,
             entry.at == ScheduleEntry::At::Sunrise ? QStringLiteral("rise") : QStringLiteral("set"));
}

bool Schedule::usesTheSun() const
{
    return std::any_of(entries.begin(), entries.end(),
                       [](const ScheduleEntry &entry) { return entry.at != ScheduleEntry::At::Clock; });
}

QString Schedule::text() const
{
    QStringList parts;
    // Joins the entries as they were written, without their closing commas, so ParseSchedule() can
    // read the result again, as a panel does with the bridge's JSON.
    for (const ScheduleEntry &entry : entries)
        parts << entry.text;
    return parts.join(QStringLiteral(", "));
}

QList<Firing> Schedule::firingsBetween(const QDateTime &from, const QDateTime &to, const QTimeZone &zone,
                                       const std::optional<Location> &where) const
{
    QList<Firing> firings;
    // An empty or reversed span has no firings.
    if (entries.isEmpty() || to <= from)
        return firings;
    // Local days that can hold a firing in the span; a sunset with an
    // offset of twelve hours may fall on the next day.
    const QDate first = from.toTimeZone(zone).date().addDays(-1);
    const QDate last = to.toTimeZone(zone).date().addDays(1);
    for (QDate date = first; date <= last; date = date.addDays(1)) {
        for (const ScheduleEntry &entry : entries) {
            // The span excludes from and includes to, so spans laid end to end neither lose nor
            // repeat a firing on their border.
            if (const auto at = firingOn(entry, date, zone, where); at && *at > from && *at <= to)
                firings.append({*at, entry});
        }
    }
    // Entries of one day come in written order, not by time, so sorting is needed. It is stable so
    // that firings at the same moment keep that order: with "daily 22:00 on, daily 22:00 off" the
    // off comes last and is what lastFiring() returns.
    std::stable_sort(firings.begin(), firings.end(), [](const Firing &a, const Firing &b) { return a.at < b.at; });
    return firings;
}

QList<Firing> Schedule::firingsAfter(const QDateTime &after, int count, const QTimeZone &zone,
                                     const std::optional<Location> &where) const
{
    QList<Firing> firings;
    QDateTime from = after;
    // A week at a time; a schedule of the Sun alone may fire on no day for
    // months in the far north, so the search ends after a year.
    for (int week = 0; week < 53 && firings.size() < count; ++week) {
        const QDateTime to = from.addDays(7);
        firings += firingsBetween(from, to, zone, where);
        // The next week begins exactly where this one ended, which the half-open span allows.
        from = to;
    }
    // The last week searched may bring more than was asked for. Fewer than count come back when 53
    // weeks do not hold enough.
    return firings.mid(0, count);
}

std::optional<Firing> Schedule::lastFiring(const QDateTime &atOrBefore, const QTimeZone &zone,
                                           const std::optional<Location> &where) const
{
    // Eight days reach past a full week, so an entry for a single weekday is found even if a clock
    // change made that week longer than 168 hours. A firing exactly at atOrBefore counts.
    const QList<Firing> firings = firingsBetween(atOrBefore.addDays(-8), atOrBefore, zone, where);
    if (firings.isEmpty())
        return std::nullopt;
    return firings.last();
}

std::optional<Schedule> ParseSchedule(const QString &text, QString *why)
{
    // why may be null for a caller that does not want the reason.
    const auto fail = [why](const QString &reason) -> std::optional<Schedule> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    Schedule schedule;
    // Entries end with their action; a comma after it parts them, a comma
    // between days lists them.
    const QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    // The entry being read. haveDays and haveTime say which part comes next: days, then a time,
    // then the action, after which all three start afresh.
    ScheduleEntry entry;
    QStringList written;
    bool haveDays = false;
    bool haveTime = false;
    for (QString word : words) {
        // Kept with its comma, both for the entry's own text and for quoting an unfinished entry
        // in an error.
        written << word;
        const bool endsEntry = word.endsWith(u',');
        if (haveTime) {
            // The comma after an action is taken off but not required; the action itself ends the
            // entry.
            if (endsEntry)
                word.chop(1);
            const QString action = word.toLower();
            if (action != QStringLiteral("on") && action != QStringLiteral("off"))
                return fail(QStringLiteral("'%1': an entry ends with on or off").arg(written.join(u' ')));
            entry.on = action == QStringLiteral("on");
            QString own = written.join(u' ');
            if (own.endsWith(u','))
                own.chop(1);
            entry.text = own;
            schedule.entries.append(entry);
            entry = ScheduleEntry();
            written.clear();
            haveDays = haveTime = false;
            continue;
        }
        // A time is looked for once there are days. A word that is no time is then tried as
        // further days, so "Sat, Sun 8:00 on" works although a blank splits its list.
        if (haveDays && readTime(word, entry)) {
            haveTime = true;
            continue;
        }
        for (const QString &spec : word.split(u',', Qt::SkipEmptyParts)) {
            const quint8 days = daysOf(spec);
            // After the first days, a word that fits nothing was more likely meant as a time, so
            // the message explains times instead of days.
            if (days == 0)
                return fail(haveDays ? QStringLiteral("'%1': a time is HH:MM, sunrise or sunset, such as sunset+0:15").arg(spec)
                                     : QStringLiteral("'%1': days are daily, Mon to Sun, ranges such as Mon-Fri and lists such as Sat,Sun")
                                           .arg(spec));
            // Lists add up: "Sat,Sun" sets bits 5 and 6, and a day named twice changes nothing.
            entry.days |= days;
        }
        haveDays = true;
    }
    // Words left over belong to an entry that did not reach its action, such as "Mon 06:30".
    if (!written.isEmpty())
        return fail(QStringLiteral("'%1': an entry is days, a time and on or off, such as Mon-Fri 06:30 on")
                        .arg(written.join(u' ')));
    // Empty or blank text is an error here; a caller that takes it for "no schedule" must see to
    // that itself.
    if (schedule.entries.isEmpty())
        return fail(QStringLiteral("entries such as Mon-Fri 06:30 on, daily 22:00 off"));
    return schedule;
}

std::optional<Location> ParseLocation(const QString &text, QString *why)
{
    const QStringList parts = text.split(u',');
    bool latitudeOk = false;
    bool longitudeOk = false;
    // value() gives an empty string for a part that is not there, so the conversion fails instead
    // of indexing past the end.
    const double latitude = parts.value(0).trimmed().toDouble(&latitudeOk);
    const double longitude = parts.value(1).trimmed().toDouble(&longitudeOk);
    // Splitting at commas means a decimal comma makes too many parts: "50,1,14,4" has four and is
    // refused. The limits themselves, 90 and 180 degrees, are allowed.
    if (parts.size() != 2 || !latitudeOk || !longitudeOk || latitude < -90 || latitude > 90 || longitude < -180
        || longitude > 180) {
        if (why)
            *why = QStringLiteral("latitude,longitude in degrees, such as 50.0755,14.4378");
        return std::nullopt;
    }
    return Location{latitude, longitude};
}
