// Schedules as the rules read and keep them: the entries as written, when
// they fire across the daylight-saving changes, sunrise and sunset against
// published almanacs, and the wall clock kept when it jumps.
#include "Schedule.h"
#include "Scheduler.h"
#include "SunTimes.h"
#include "Waits.h"

#include <QSignalSpy>
#include <QTest>

// Runs Qt Test checks on parsing schedule text, working out firing instants, computing sun times
// and driving a scheduler by hand. Table-driven tests take their rows from the method of the same
// name ending in _data, and declaring Location as a metatype lets it be a column in such a table.
// Expected instants are mostly written in UTC and the zones are named outright, so results don't
// depend on the machine's own time zone. The scheduler tests never wait: they move a local
// variable that serves as the clock, then call check() and look at which signals came out.
Q_DECLARE_METATYPE(Location)

namespace {

const QTimeZone kPrague(QByteArrayLiteral("Europe/Prague"));

// The text must end in Z, as it does at each call here. Without it, Qt would read the text as the
// machine's local time and shift it on the way to UTC.
QDateTime utc(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// Date and time are cut apart at the T and joined again with kPrague, because parsing the whole
// text at once would give the machine's local time. The seconds are required by the format.
QDateTime prague(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate), QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss")),
                     kPrague);
}

// For text that has to parse. qFatal ends the whole run, not just one row, so texts meant to be
// refused go to ParseSchedule directly instead.
Schedule parsed(const QString &text)
{
    QString why;
    const std::optional<Schedule> schedule = ParseSchedule(text, &why);
    if (!schedule)
        qFatal("%s: %s", qPrintable(text), qPrintable(why));
    return *schedule;
}

// UTC text tells apart two firings that share a local time: on the autumn night 02:30 in Prague is
// either 00:30Z or 01:30Z.
QStringList utcTimes(const QList<Firing> &firings)
{
    QStringList times;
    for (const Firing &firing : firings)
        times << firing.at.toUTC().toString(Qt::ISODate) + (firing.entry.on ? " on" : " off");
    return times;
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs each _data slot with its test
// by name, so renaming one means renaming the other.
class TestSchedule : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void firesAcrossDaylightSaving_data();
    void firesAcrossDaylightSaving();
    void sunAgainstAlmanacs_data();
    void sunAgainstAlmanacs();
    void polarDayAndNight();
    void sunEntriesSkipPolarDays();
    void keepsTheWallClock();
};

void TestSchedule::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries"); // days as 7 bits Mon..Sun, at, minutes, on

    // A comma both separates entries and joins days, so "Sat,Sun" has to stay one entry here.
    // Clock times count minutes from midnight (06:30 is 6 * 60 + 30 = 390), sun times the offset
    // from the event.
    QTest::newRow("the example") << "Mon-Fri 06:30 on, Mon-Fri 22:00 off, Sat,Sun sunset+0:15 on, daily 23:30 off"
                                 << QStringList{"1111100 clock 390 on", "1111100 clock 1320 off",
                                                "0000011 sunset 15 on", "1111111 clock 1410 off"};
    QTest::newRow("a day list with blanks") << "Sat, Sun 08:00 on" << QStringList{"0000011 clock 480 on"};
    QTest::newRow("names and case") << "monday 7:05 ON, Tuesday 00:00 Off"
                                    << QStringList{"1000000 clock 425 on", "0100000 clock 0 off"};
    // The range wraps past the end of the week: Friday, Saturday, Sunday and Monday, hence
    // 1000111.
    QTest::newRow("over the weekend") << "Fri-Mon 12:00 on" << QStringList{"1000111 clock 720 on"};
    // The minus covers hours and minutes together: -(60 + 30) = -90.
    QTest::newRow("before sunrise") << "daily sunrise-1:30 off" << QStringList{"1111111 sunrise -90 off"};
    QTest::newRow("lists and ranges") << "Mon,Wed-Thu,Sun 23:59 off" << QStringList{"1011001 clock 1439 off"};
}

// Each entry is flattened to one line of text, so a single comparison covers count, order and all
// fields. The input is then compared with schedule.text(), so its case and blanks, as in "ON" or
// "Sat, Sun", have to survive parsing.
void TestSchedule::reads()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    const Schedule schedule = parsed(text);
    QStringList read;
    for (const ScheduleEntry &entry : schedule.entries) {
        QString days;
        // Bit 0 is Monday and is written first, so the text reads Monday to Sunday from left to
        // right, the reverse of the usual way to write a binary number.
        for (int day = 0; day < 7; ++day)
            days += (entry.days & (1 << day)) ? u'1' : u'0';
        const char *at = entry.at == ScheduleEntry::At::Clock     ? "clock"
                         : entry.at == ScheduleEntry::At::Sunrise ? "sunrise"
                                                                  : "sunset";
        read << QStringLiteral("%1 %2 %3 %4").arg(days, QLatin1String(at)).arg(entry.minutes).arg(entry.on ? "on" : "off");
    }
    QCOMPARE(read, entries);
    // Each entry keeps its own words, for a person reading what fired.
    QCOMPARE(schedule.text(), text);
}

// The second column is a fragment the message has to contain, not the whole message, so the
// wording around it can change freely.
void TestSchedule::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("hour 25") << "Mon-Fri 25:00 on" << "'25:00'";
    QTest::newRow("no such day") << "Funday 06:30 on" << "days are daily";
    QTest::newRow("no action") << "Mon-Fri 06:30" << "an entry is days, a time and on or off";
    QTest::newRow("an action of its own") << "Mon-Fri 06:30 maybe" << "ends with on or off";
    QTest::newRow("empty") << "" << "entries such as";
    QTest::newRow("no days") << "06:30 on" << "days are daily";
    QTest::newRow("an offset over twelve hours") << "daily sunset+13:00 on" << "a time is";
    QTest::newRow("a comment after it") << "daily 06:30 on ; morning" << "';'";
}

void TestSchedule::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    QString said;
    QVERIFY(!ParseSchedule(text, &said));
    QVERIFY2(said.contains(why), qPrintable(said));
}

void TestSchedule::firesAcrossDaylightSaving_data()
{
    QTest::addColumn<QString>("schedule");
    QTest::addColumn<QString>("from"); // Prague's local time
    QTest::addColumn<QStringList>("firings");

    // 2027-03-28: 02:00 CET becomes 03:00 CEST. 2027-10-31: 03:00 CEST becomes 02:00 CET.
    QTest::newRow("an hour that does not exist fires when the clocks went forward")
        << "daily 02:30 on" << "2027-03-27T00:00:00"
        << QStringList{"2027-03-27T01:30:00Z on", "2027-03-28T01:00:00Z on", "2027-03-29T00:30:00Z on"};
    // 02:00 is the first minute skipped on 28 March. Like 02:30 in the row above, it moves to
    // 03:00 CEST, which is 01:00Z, and a day later it is back at its own time, 00:00Z.
    QTest::newRow("its first minute too") << "daily 02:00 on" << "2027-03-27T12:00:00"
                                          << QStringList{"2027-03-28T01:00:00Z on", "2027-03-29T00:00:00Z on"};
    // On 31 October the first 02:30, still CEST, counts: 00:30Z. The second would be 01:30Z and
    // must not appear.
    QTest::newRow("an hour that happens twice fires once")
        << "daily 02:30 off" << "2027-10-30T00:00:00"
        << QStringList{"2027-10-30T00:30:00Z off", "2027-10-31T00:30:00Z off", "2027-11-01T01:30:00Z off"};
    // Starts on a Friday after 06:30, so the next firing is Monday's, with the change in between:
    // 06:30 CEST is 04:30Z, where CET would give 05:30Z.
    QTest::newRow("the offset follows the zone")
        << "Mon-Fri 06:30 on" << "2027-03-26T12:00:00"
        << QStringList{"2027-03-29T04:30:00Z on", "2027-03-30T04:30:00Z on"};
    QTest::newRow("and back in autumn") << "Mon-Fri 06:30 on" << "2027-10-29T12:00:00"
                                        << QStringList{"2027-11-01T05:30:00Z on"};
    // Three entries merge into one list in time order. The daily 23:30 goes from 22:30Z on
    // Saturday to 21:30Z on Sunday, as the clocks changed that morning.
    QTest::newRow("on, off, and a weekend") << "Mon-Fri 06:30 on, Mon-Fri 22:00 off, daily 23:30 off"
                                           << "2027-03-26T21:00:00"
                                           << QStringList{"2027-03-26T21:00:00Z off", "2027-03-26T22:30:00Z off",
                                                          "2027-03-27T22:30:00Z off", "2027-03-28T21:30:00Z off",
                                                          "2027-03-29T04:30:00Z on"};
}

void TestSchedule::firesAcrossDaylightSaving()
{
    QFETCH(QString, schedule);
    QFETCH(QString, from);
    QFETCH(QStringList, firings);
    // Asks for as many firings as the row lists, so a row checks the first few and says nothing
    // about later ones. No place is passed, since these rows hold clock entries only.
    QCOMPARE(utcTimes(parsed(schedule).firingsAfter(prague(from), int(firings.size()), kPrague, std::nullopt)), firings);
}

// Latitude comes first, with north and east positive. The date is the day at the place, so a
// sunset in the west can fall on the next UTC day: Hawaii's for 15 July is 05:04Z on the 16th,
// 19:04 local time on the 15th.
void TestSchedule::sunAgainstAlmanacs_data()
{
    QTest::addColumn<Location>("place");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QDateTime>("sunrise");
    QTest::addColumn<QDateTime>("sunset");

    // Paul Schlyter's tables for Sundsvall, 2001 (CET, given here in UTC).
    QTest::newRow("Sundsvall, New Year") << Location{62.392, 17.290} << QDate(2001, 1, 1)
                                         << utc("2001-01-01T08:18:00Z") << utc("2001-01-01T13:31:00Z");
    QTest::newRow("Sundsvall, mid January") << Location{62.392, 17.290} << QDate(2001, 1, 15)
                                            << utc("2001-01-15T07:59:00Z") << utc("2001-01-15T14:02:00Z");
    // The US Naval Observatory for Mauna Kea (19°49'N, 155°29'W; HST, UTC-10).
    QTest::newRow("Hawaii, July") << Location{19.8167, -155.4833} << QDate(2003, 7, 15)
                                  << utc("2003-07-15T15:51:00Z") << utc("2003-07-16T05:04:00Z");
    // Sunrise tables after the same almanac's algorithm: the prime meridian,
    // near the Arctic circle at midsummer, the equator at the equinox.
    QTest::newRow("Greenwich, New Year") << Location{51.4667, 0} << QDate(2013, 1, 1) << utc("2013-01-01T08:05:00Z")
                                         << utc("2013-01-01T16:02:00Z");
    QTest::newRow("Reykjavik, midsummer") << Location{64.0667, -21.9667} << QDate(2013, 6, 21)
                                          << utc("2013-06-21T02:57:00Z") << utc("2013-06-22T00:02:00Z");
    QTest::newRow("Quito, equinox") << Location{-0.25, -78.5833} << QDate(2013, 3, 21) << utc("2013-03-21T11:18:00Z")
                                    << utc("2013-03-21T23:25:00Z");
}

void TestSchedule::sunAgainstAlmanacs()
{
    QFETCH(Location, place);
    QFETCH(QDate, date);
    QFETCH(QDateTime, sunrise);
    QFETCH(QDateTime, sunset);
    const SunTimes sun = SunTimesOn(date, place);
    // Both times are optional and dereferenced below, so this has to come first.
    QVERIFY(sun.sunrise && sun.sunset);
    // Within a minute of the almanac, which gives whole minutes.
    QVERIFY2(qAbs(sun.sunrise->secsTo(sunrise)) <= 60, qPrintable(sun.sunrise->toString(Qt::ISODate)));
    QVERIFY2(qAbs(sun.sunset->secsTo(sunset)) <= 60, qPrintable(sun.sunset->toString(Qt::ISODate)));
}

void TestSchedule::polarDayAndNight()
{
    const Location longyearbyen{78.22, 15.65};
    const SunTimes midsummer = SunTimesOn(QDate(2026, 6, 21), longyearbyen);
    QVERIFY(!midsummer.sunrise && !midsummer.sunset);
    // With both times empty, only the flags tell a day of constant light from one of constant
    // dark.
    QVERIFY(midsummer.alwaysUp);
    const SunTimes midwinter = SunTimesOn(QDate(2026, 12, 21), longyearbyen);
    QVERIFY(!midwinter.sunrise && !midwinter.sunset);
    QVERIFY(midwinter.alwaysDown);
    // Prague has both every day.
    const SunTimes prague = SunTimesOn(QDate(2026, 6, 21), Location{50.0755, 14.4378});
    QVERIFY(prague.sunrise && prague.sunset && !prague.alwaysUp && !prague.alwaysDown);
}

void TestSchedule::sunEntriesSkipPolarDays()
{
    // Tromsø: no sunset from late May; the first one again in late July.
    const Location tromso{69.65, 18.96};
    const QTimeZone oslo(QByteArrayLiteral("Europe/Oslo"));
    // Asks for one firing from mid-June, so the search has to go on over weeks without a sunset
    // instead of stopping at the first empty day.
    const QList<Firing> firings = parsed("daily sunset off").firingsAfter(utc("2026-06-15T12:00:00Z"), 1, oslo, tromso);
    QCOMPARE(firings.size(), 1);
    QVERIFY2(firings.first().at > utc("2026-07-20T00:00:00Z") && firings.first().at < utc("2026-08-01T00:00:00Z"),
             qPrintable(firings.first().at.toString(Qt::ISODate)));

    // The scheduler says the day it skips, once.
    Scheduler scheduler;
    QDateTime now = utc("2026-06-15T10:00:00Z");
    // The lambda holds now by reference, so assigning to now is what moves the scheduler's time.
    scheduler.setClock(Clock{[&now] { return now; }, oslo});
    std::array<Schedule, 4> schedules;
    schedules[1] = parsed("daily sunset off");
    scheduler.setSchedules(schedules, tromso);
    // The spy has to be attached before start(), which already reports the first sunless day.
    QSignalSpy sunless(&scheduler, &Scheduler::sunless);
    scheduler.start();
    QCOMPARE(sunless.size(), 1);
    QCOMPARE(sunless[0][2].toDate(), QDate(2026, 6, 15));
    scheduler.check();
    QCOMPARE(sunless.size(), 1);
    // A new day brings a new report, so the count grows by one per day and not per check().
    now = now.addDays(1);
    scheduler.check();
    QCOMPARE(sunless.size(), 2);
    QCOMPARE(sunless[1][2].toDate(), QDate(2026, 6, 16));
}

void TestSchedule::keepsTheWallClock()
{
    QDateTime now = prague("2027-03-26T06:29:30");
    Scheduler scheduler;
    scheduler.setClock(Clock{[&now] { return now; }, kPrague});
    std::array<Schedule, 4> schedules;
    schedules[0] = parsed("daily 06:30 on, daily 22:00 off");
    scheduler.setSchedules(schedules, std::nullopt);
    QStringList said;
    // Both signals write to the same list, so comparing it also checks the order in which due and
    // missed arrive.
    connect(&scheduler, &Scheduler::due, this, [&](const Channel &relay, const Firing &firing) {
        said << QStringLiteral("due relay %1 %2").arg(relay.number).arg(firing.entry.text);
    });
    connect(&scheduler, &Scheduler::missed, this,
            [&](const Channel &, const Firing &firing) { said << "missed " + firing.entry.text; });
    scheduler.start();
    // The clock stands 30 seconds before 06:30, so today's entry is still ahead. The schedule at
    // index 0 belongs to relay number 1.
    QCOMPARE(scheduler.next(Channel{Channel::Kind::Relay, 1})->at, prague("2027-03-26T06:30:00"));

    // Its time: once, however often the clock is looked at.
    now = prague("2027-03-26T06:30:01");
    scheduler.check();
    scheduler.check();
    QCOMPARE(said, QStringList{"due relay 1 daily 06:30 on"});

    // Woken 45 s late: still done; two minutes late: missed, and said.
    now = prague("2027-03-26T22:00:45");
    scheduler.check();
    now = prague("2027-03-27T06:32:00");
    scheduler.check();
    // mid(1) leaves out the firing already compared above. Together the two cases put the limit
    // for being late somewhere between 45 and 120 seconds.
    QCOMPARE(said.mid(1), QStringList({"due relay 1 daily 22:00 off", "missed daily 06:30 on"}));

    // The clock set back an hour: nothing between fires a second time, and
    // the next firing follows the clock.
    said.clear();
    now = prague("2027-03-27T05:40:00");
    scheduler.check();
    QCOMPARE(said, QStringList());
    // 06:30 was already reported as missed before the clock went back, yet it lies ahead again and
    // so becomes the next firing.
    QCOMPARE(scheduler.next(Channel{Channel::Kind::Relay, 1})->at, prague("2027-03-27T06:30:00"));
    // Exactly on the minute counts as due.
    now = prague("2027-03-27T06:30:00");
    scheduler.check();
    QCOMPARE(said, QStringList{"due relay 1 daily 06:30 on"});

    // Across the change to summer time the next firing keeps its local time.
    now = prague("2027-03-27T23:00:00");
    scheduler.check();
    // 06:30 on the 28th is already CEST, so 04:30Z. Adding 24 hours to the previous firing would
    // give 05:30Z.
    QCOMPARE(scheduler.next(Channel{Channel::Kind::Relay, 1})->at, utc("2027-03-28T04:30:00Z"));
    // The last entry before a moment, for a start that sets the relay to it.
    QCOMPARE(scheduler.last(Channel{Channel::Kind::Relay, 1})->entry.text, QStringLiteral("daily 22:00 off"));
}

// Needs no display, as this main sets up a core application without a GUI. The moc file has to be
// included below because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
