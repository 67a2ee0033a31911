#pragma once

// A port's owner and its module driven by a script, as the tests of the
// account and of events write one: what people and rules ask, what the
// module does, and time passing on a clock of the test's own. Header only,
// as PortOwner.h: the suites that use it link the link layer.
//
// Steps, joined by "; ":
//   click rN on|off     a switch, as the window asks it
//   pulse rN MS         a pulse of MS milliseconds
//   by KIND CLIENT      the switches after it are asked by this requester
//                       ("by kavletctl alice (pid 42)")
//   silent, answers     the module goes quiet, and answers again
//   powercut            the module loses its power for a moment
//   input N on|off      the module reports an input
//   module rN on|off    a relay changed on the module, unseen
//   behind rN on|off    a relay changed on the module, and read by the owner
//   read rN [STATE]     the owner asks the module for the relay; with a
//                       state (on, off, unknown, known), what it must find
//   refresh             the owner's refresh
//   brokerlost          the bridge's broker gone for too long
//   stop                the owner ends
//   +MS                 time passes, and the owner looks at its clocks
//   at HH:MM:SS         the clocks move to that time of the day
//   heard               time passes until the owner has heard the module
//                       again, or for half a minute when it has no reason
//                       to ask

#include "Clock.h"
#include "FakeModule.h"
#include "SerialLink.h"

#include <QCoreApplication>
#include <QTimeZone>

// Time that passes only when the test moves it.
struct ManualClock
{
    QDateTime wall{QDate(2027, 3, 29), QTime(12, 0, 30), QTimeZone(QByteArrayLiteral("Europe/Prague"))};
    qint64 steady = 1000000;

    Clock clock()
    {
        Clock clock;
        clock.now = [this] { return wall; };
        clock.zone = wall.timeZone();
        clock.steadyMs = [this] { return steady; };
        clock.manual = true;
        return clock;
    }

    // Time passes, and the owner looks at its clocks, as its timers would.
    void pass(SerialLink &link, qint64 ms)
    {
        steady += ms;
        wall = wall.addMSecs(ms);
        link.checkClock();
        settle();
    }

    // What the owner deferred to after the exchange that heard the module.
    static void settle()
    {
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
    }
};

class ModuleScript
{
public:
    ModuleScript(FakeModule &module, SerialLink &link, ManualClock &time) : m_module(module), m_link(link), m_time(time) {}

    // Every step in turn; empty when each could be taken, else why not.
    QString run(const QString &script)
    {
        for (const QString &step : script.split(QStringLiteral("; "), Qt::SkipEmptyParts)) {
            if (const QString problem = take(step.split(u' ')); !problem.isEmpty())
                return QStringLiteral("%1: %2").arg(step, problem);
            ManualClock::settle();
        }
        return {};
    }

private:
    static Channel relay(const QString &word) { return Channel::relay(word.mid(1).toInt()); }
    static bool on(const QString &word) { return word == QStringLiteral("on"); }

    QString take(const QStringList &words)
    {
        const QString &verb = words[0];
        if (words.size() == 1)
            return takeWord(verb);
        if (verb.startsWith(u'+'))
            return QStringLiteral("a time takes no words after it");
        if (verb == QStringLiteral("click") && words.size() == 3)
            m_link.switchRelay(relay(words[1]), on(words[2]));
        else if (verb == QStringLiteral("pulse") && words.size() == 3)
            m_link.pulseRelay(relay(words[1]), words[2].toLongLong());
        else if (verb == QStringLiteral("by") && words.size() >= 3)
            m_link.setRequester(Requester{words[1], words.mid(2).join(u' ')});
        else if (verb == QStringLiteral("input") && words.size() == 3)
            return m_module.setInput(words[1].toInt(), on(words[2])) ? QString() : QStringLiteral("not reported");
        else if ((verb == QStringLiteral("module") || verb == QStringLiteral("behind")) && words.size() == 3)
            changeBehind(relay(words[1]), on(words[2]), verb == QStringLiteral("behind"));
        else if (verb == QStringLiteral("read") && words.size() <= 3)
            return read(relay(words[1]), words.value(2));
        else if (verb == QStringLiteral("at") && words.size() == 2)
            moveTo(QTime::fromString(words[1], QStringLiteral("HH:mm:ss")));
        else
            return QStringLiteral("no such step");
        return {};
    }

    QString takeWord(const QString &word)
    {
        if (word.startsWith(u'+'))
            m_time.pass(m_link, word.mid(1).toLongLong());
        else if (word == QStringLiteral("silent"))
            m_module.setSilent(true);
        else if (word == QStringLiteral("answers"))
            m_module.setSilent(false);
        else if (word == QStringLiteral("powercut"))
            m_module.powerCut();
        else if (word == QStringLiteral("refresh"))
            m_link.refresh();
        else if (word == QStringLiteral("brokerlost"))
            m_link.applyBrokerLost();
        else if (word == QStringLiteral("stop"))
            m_link.stop();
        else if (word == QStringLiteral("heard"))
            awaitHeard();
        else
            return QStringLiteral("no such step");
        return {};
    }

    QString read(const Channel &relay, const QString &expected)
    {
        const std::optional<bool> state = m_link.state(relay);
        const QString found = state ? (*state ? QStringLiteral("on") : QStringLiteral("off")) : QStringLiteral("unknown");
        if (expected.isEmpty() || expected == found || (expected == QStringLiteral("known") && state))
            return {};
        return QStringLiteral("found %1").arg(found);
    }

    void changeBehind(const Channel &relay, bool state, bool read)
    {
        m_module.setRelay(relay.number, state);
        if (read)
            m_link.readAll();
    }

    void moveTo(const QTime &time)
    {
        const QDateTime then(m_time.wall.date(), time, m_time.wall.timeZone());
        m_time.steady += m_time.wall.msecsTo(then);
        m_time.wall = then;
        m_link.checkClock();
    }

    // Heard at the owner's next question, a second later; on a busy machine
    // an answer may come after the question's time, so it asks again a
    // second later, as its own timer would.
    void awaitHeard()
    {
        for (int probe = 0; probe < 30 && !m_link.report().isUp(); ++probe)
            m_time.pass(m_link, SerialLink::kReturnProbeMs);
    }

    FakeModule &m_module;
    SerialLink &m_link;
    ManualClock &m_time;
};
