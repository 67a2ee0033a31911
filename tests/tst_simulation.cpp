// A seeded random world for the owner of a port: the real link and its
// TKavlet against a scripted module on a pseudo-terminal, with clocks of the
// test's own. Each step does one thing (a click, a pulse, time passing, an
// input, a refresh, silence, a power cut, the adapter pulled and put back,
// the broker lost and back, a relay that will not go off, one channel
// refused or answered late, garbage on the line, the owner stopped or
// killed and started again by another name of the device) and then checks
// what the owner promises:
//   - no relay is on past an off it is owed while the module answers,
//     unless it does not go off, and then the account says so;
//   - every switch the module was sent has its notice and a cause;
//   - a switch the rules make is never sent again for a want or an owed
//     off already done, and a try that did not go as asked waits for its
//     pace: never more than two in a row at one moment;
//   - what is shown is what the module last said of that channel, or
//     unknown with a reason in the report and evidence for it (about that
//     channel, or the whole link), and nothing stays unknown once the
//     module has answered about it;
//   - the state file lists exactly the offs owed.
// A step whose answers the owner did not all wait for (a busy machine) is
// not judged on timing; such steps are counted, and a run with too many of
// them fails. A failing seed is printed with its replay line and last
// steps; KAVLET_SIMULATION_SEEDS=N runs more, KAVLET_SIMULATION_SEED=S one,
// KAVLET_SIMULATION_STEPS=N steps each, KAVLET_SIMULATION_FRAMES=1 prints
// each step's frames.

#include "FakeModule.h"
#include "PendingOffs.h"
#include "SerialDevice.h"
#include "LinkTexts.h"
#include "PortOwner.h"
#include "StateWords.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <random>

namespace {

constexpr quint16 kPort = 3;
constexpr qint64 kPulseMs = 1500;
constexpr qint64 kAutoOffMs = 3000;
// A scripted module answers at once; a shorter wait keeps silence cheap.
constexpr int kAnswerMs = 30;
constexpr int kDefaultSeeds = 10;
constexpr int kSteps = 50;

// Relay 1 pulses, relay 2 is a motion light with its own automatic off,
// relay 3 keeps a schedule and goes off when the broker is lost, relay 4
// comes back as commanded and goes on when the broker is lost; 3 and 4 are
// interlocked, and input 2 is wired the other way round.
QStringList rules()
{
    QStringList schedule;
    for (int minute = 1; minute < 40; ++minute)
        schedule << QStringLiteral("daily 12:%1 %2").arg(minute, 2, 10, QLatin1Char('0')).arg(minute % 2 ? "on" : "off");
    return {"Relay1PulseMs=1500",
            "Relay2AutoOffSeconds=3",
            "Relay2Input=1 on",
            "Relay3Schedule=" + schedule.join(QStringLiteral(", ")),
            "Relay3ScheduleAtStart=1",
            "Relay3WhenBrokerLost=off",
            "Relay4AfterReturn=restore",
            "Relay4WhenBrokerLost=on",
            "Interlocks=3+4",
            "Input2Inverted=1"};
}

Channel relay(int number)
{
    return Channel{Channel::Kind::Relay, number};
}

// A frame on the line as the owner's trace gives it, or a mark of the link
// going down.
struct Frame
{
    bool tx = false;
    char head = 0; // '*', '+', '#'; 0 for the link going down
    char letter = 0;
    char value = 0; // '0', '1', or 'Q' for a query
    // An answer that came after its exchange gave up: the owner dropped it.
    bool late = false;
};

struct Notice
{
    Channel relay;
    bool asked = false;
    std::optional<bool> state;
    bool confirmed = false;
    SwitchSource source = SwitchSource::Asked;
};

enum class Step {
    Click, Pulse, Time, Input, Refresh, Silence, PowerCut, Unplug, Broker, Behind,
    Stuck, RefuseOne, LateOne, Garbage, Restart, Count
};

const char *stepName(Step step)
{
    static const char *names[] = {"click",  "pulse",      "time",     "input",   "refresh",
                                  "silence", "power cut", "unplug",   "broker",  "behind",
                                  "stuck",  "refuse one", "late one", "garbage", "restart"};
    return names[int(step)];
}

// How long the bridge's owner waits without its broker before WhenBrokerLost.
constexpr qint64 kBrokerLostAfterMs = 5000;
// Steps whose timing is not judged, at most, of a run's.
constexpr int kMostExcusedPercent = 20;

class World
{
public:
    World(PortMap &map, quint32 seed)
        : m_map(map), m_random(seed), m_device(map.directory() + QStringLiteral("/module")),
          m_stableNames(map.directory() + QStringLiteral("/by-id")),
          m_otherName(m_stableNames + QStringLiteral("/usb-Kavlet_simulated-if00")),
          m_wall(QDateTime(QDate(2027, 3, 29), QTime(12, 0, 30), QTimeZone("Europe/Prague")))
    {
        plugModule(QStringLiteral("0000"), QStringLiteral("0000"));
        m_map.map(kPort, m_device);
        const ChannelSetupRead read = ReadChannelLines(map.directory(), rules());
        if (!read.errors.isEmpty())
            qFatal("%s", qPrintable(read.errors.join(u'\n')));
        m_setup = read.setup;
        startOwner(false);
        settleDown();
        absorbFrames();
        collectSwitches();
    }

    ~World()
    {
        m_link.reset();
        m_kavlet.reset();
        m_module.reset();
        QFile::remove(m_device);
        QFile::remove(m_otherName);
    }

    int excused() const { return m_excused; }

    // One random step and its checks; empty when all held.
    QString step(int index)
    {
        m_step = index;
        m_notices.clear();
        m_frames.clear();
        m_blocked = 0;
        m_cameBack = false;
        m_pacedTries.fill(0);
        m_paceProblem.clear();
        const qint64 answersBefore = m_module ? m_module->peer.answersSent() : 0;
        const Step kind = pick();
        QElapsedTimer took;
        took.start();
        QString what = act(kind);
        settleDown();
        // A module that said nothing leaves what it was asked unanswered.
        if (!moduleAnswers())
            m_disturbed.fill(true);
        if (qEnvironmentVariableIsSet("KAVLET_SIMULATION_TIMES"))
            qInfo("%s %lld", stepName(kind), took.elapsed());
        collectSwitches();
        // KAVLET_SIMULATION_FRAMES: each step's frames, for a replay.
        if (qEnvironmentVariableIsSet("KAVLET_SIMULATION_FRAMES"))
            qInfo("%d %s: %s", index, stepName(kind), qPrintable(framesText()));
        QString owed;
        for (int r = 1; r <= 4; ++r) {
            owed += m_link->account().relay(relay(r)).owedOff ? u'o' : u'-';
            owed += m_deadline[r - 1] ? u'd' : u'-';
        }
        m_history.push_back(QStringLiteral("%1 %2  [module %3, link %4, owed %5]")
                                .arg(index)
                                .arg(what, m_module ? m_module->relays() + (m_module->isSilent() ? " silent" : "") : "unplugged",
                                     LinkTexts::status(m_link->report()), owed));
        if (m_history.size() > 25)
            m_history.pop_front();
        // An answer the module gave but the owner did not wait for (a busy
        // machine): what depends on timing is not judged for this step, and
        // the step is counted. A late answer the world asked for is no excuse.
        // Every command of the step answered first, however late.
        if (m_module)
            (void)QTest::qWaitFor([this] { return m_module->peer.idle(); }, kWaitMs);
        const bool late = m_module && m_module->peer.answersSent() - answersBefore > rxAnswers() && kind != Step::LateOne;
        m_excused += late ? 1 : 0;
        return check(kind, late);
    }

    // The owner ends: every off it owes goes off, unless it does not go off.
    QString stop()
    {
        m_notices.clear();
        m_frames.clear();
        m_link->stop();
        settleDown();
        collectSwitches();
        if (!moduleAnswers())
            return {};
        for (int r = 1; r <= 4; ++r) {
            if (m_deadline[r - 1] && m_module->relays()[r - 1] == u'1' && m_stuck != r)
                return QStringLiteral("relay %1 owed an off and still on after the owner's stop").arg(r);
        }
        return {};
    }

    QString history() const { return QStringList(m_history.begin(), m_history.end()).join(u'\n'); }

private:
    // An owner opens the port, as a front end's way in opens it: by its COM
    // number, or by another name of the same device; it takes over what an
    // owner before it left owed, and reads the module.
    void startOwner(bool byOtherName)
    {
        Clock clock;
        clock.now = [this] { return m_wall; };
        clock.zone = QTimeZone("Europe/Prague");
        clock.steadyMs = [this] { return m_steady.load(); };
        clock.manual = true;
        m_kavlet = std::make_unique<TKavlet>();
        m_kavlet->setAnswerTimeoutMs(kAnswerMs);
        m_kavlet->OnFrame = [this](const std::string &text) { m_frames.push_back(frameOf(text)); };
        m_link = std::make_unique<SerialLink>(m_kavlet.get());
        // A new owner, a new account: nothing it tries waits for an earlier one's pace.
        m_pace.fill(RetryPace());
        m_pacedTries.fill(0);
        QObject::connect(m_link.get(), &ModuleLink::switched, [this](const Channel &r, bool asked, std::optional<bool> state, bool confirmed, SwitchSource source) {
            m_notices.push_back({r, asked, state, confirmed, source});
            notePace(r, source, confirmed);
        });
        const auto seen = [this](const Channel &channel) {
            if (channel.kind == Channel::Kind::Relay)
                m_pace[channel.number - 1] = m_link->account().relay(channel).pace;
        };
        QObject::connect(m_link.get(), &ModuleLink::stateRead, seen);
        QObject::connect(m_link.get(), &ModuleLink::stateReported, seen);
        QObject::connect(m_link.get(), &ModuleLink::blocked, [this] { ++m_blocked; });
        QObject::connect(m_link.get(), &ModuleLink::linkChanged, [this] {
            const bool answers = answering();
            if (m_answered && !answers)
                m_frames.push_back(Frame{});
            if (!m_answered && answers) {
                m_cameBack = true;
                // Back: the account starts every pace afresh.
                for (int r = 1; r <= 4; ++r)
                    m_pace[r - 1] = m_link->account().relay(relay(r)).pace;
            }
            m_answered = answers;
        });
        m_link->setClock(clock);
        m_link->setPendingOffs(PendingOffs(m_map.stateFolder()));
        m_link->setStableNameFolder(m_stableNames);
        m_link->setSetup(m_setup);
        m_link->setAutomation(true);
        m_link->setBrokerLostAfterMs(kBrokerLostAfterMs);
        m_link->setBrokerConnected(m_brokerConnected);
        // A new owner without its broker counts its loss from its own start.
        if (!m_brokerConnected) {
            m_brokerGoneAt = m_steady;
            m_lossCounted = false;
        }
        m_byOtherName = byOtherName;
        m_tookOver = false;
        if (byOtherName)
            m_kavlet->OpenDevice(m_otherName);
        else
            m_kavlet->OpenPort(kPort);
        m_link->takeOverPendingOffs();
        // The offs are kept under the device's stable name.
        m_identity = m_otherName;
        m_answered = answering();
        m_link->readAll();
        for (int r = 1; r <= 4; ++r)
            m_pace[r - 1] = m_link->account().relay(relay(r)).pace;
    }

    // A try of a rule's switch waits for the pace the account set after the
    // last: never sooner, and never more than two at one moment.
    void notePace(const Channel &relay, SwitchSource source, bool confirmed)
    {
        const int r = relay.number - 1;
        // What a click does at once (the off owed after an on not heard, of
        // whatever it was owed for) belongs to the click; nothing goes on
        // the line of a closed port.
        const bool ofAClick = m_asked == relay.number;
        const bool paced = source != SwitchSource::Asked && source != SwitchSource::Refresh
                           && source != SwitchSource::Interlock && source != SwitchSource::Stop && !ofAClick
                           && m_kavlet->isOpen();
        if (paced && m_paceProblem.isEmpty()) {
            if (!m_pace[r].mayTry(m_steady))
                m_paceProblem = QStringLiteral("relay %1 tried again by %2 at %3, its pace allowed it at %4")
                                    .arg(relay.number)
                                    .arg(ChannelEvent::sourceOf(source, Requester()))
                                    .arg(m_steady.load())
                                    .arg(m_pace[r].nextTryMs().value_or(0));
            if (!confirmed && ++m_pacedTries[r] > 2)
                m_paceProblem = QStringLiteral("relay %1 tried %2 times at one moment").arg(relay.number).arg(m_pacedTries[r]);
        }
        if (confirmed)
            m_pacedTries[r] = 0;
        m_pace[r] = m_link->account().relay(relay).pace;
    }

    static Frame frameOf(const std::string &text)
    {
        // "tx *R1", "tx *QA", "rx +R1", "rx #A0", "rx +R1 late"
        Frame frame;
        frame.tx = text[0] == 't';
        frame.late = text.size() > 6;
        frame.head = text[3];
        if (frame.tx && text[4] == 'Q') {
            frame.letter = text[5];
            frame.value = 'Q';
        } else {
            frame.letter = text[4];
            frame.value = text[5];
        }
        return frame;
    }

    bool answering() const
    {
        const LinkState state = m_link->linkState();
        return state == LinkState::Open || state == LinkState::BadData;
    }

    bool moduleAnswers() const { return m_module && !m_module->isSilent(); }

    void plugModule(const QString &relays, const QString &inputs)
    {
        m_module = std::make_unique<FakeModule>(relays, inputs);
        QFile::remove(m_device);
        QFile::link(m_module->peer.path(), m_device);
        QDir().mkpath(m_stableNames);
        QFile::remove(m_otherName);
        QFile::link(m_module->peer.path(), m_otherName);
    }

    // What the owner does after the step: what it deferred, and the reports
    // that came meanwhile.
    void settleDown()
    {
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    QString framesText() const
    {
        QStringList seen;
        for (const Frame &frame : m_frames) {
            seen << (frame.head ? QStringLiteral("%1 %2%3%4")
                                      .arg(frame.tx ? "tx" : "rx")
                                      .arg(QChar(frame.head), QChar(frame.letter), QChar(frame.value))
                                : QStringLiteral("down"));
        }
        return seen.join(u' ');
    }

    int rxAnswers() const
    {
        int count = 0;
        for (const Frame &frame : m_frames)
            count += !frame.tx && frame.head == '+' && !frame.late;
        return count;
    }

    Step pick()
    {
        // A silent module speaks again soon: silence is the dear part of a
        // run (each exchange waits out its time), and a little of it goes far.
        if (m_module && m_module->isSilent() && below(4) == 0)
            return Step::Silence;
        static const int weights[] = {16, 6, 30, 10, 5, 7, 4, 5, 3, 3, 3, 3, 3, 2, 2};
        std::discrete_distribution<int> choose(std::begin(weights), std::end(weights));
        return Step(choose(m_random));
    }

    int below(int n) { return int(m_random() % quint32(n)); }

    QString act(Step kind)
    {
        switch (kind) {
        case Step::Click:
            return click();
        case Step::Pulse:
            return pulse();
        case Step::Time:
            return passTime();
        case Step::Input:
            return pressInput();
        case Step::Refresh:
            return refresh();
        case Step::Silence:
            return silenceOrSpeak();
        case Step::PowerCut:
            return cutPower();
        case Step::Unplug:
            return unplugOrPlugBack();
        case Step::Broker:
            return loseOrRegainBroker();
        case Step::Behind:
            return switchBehind();
        case Step::Stuck:
            return weldOrFree();
        case Step::RefuseOne:
        case Step::LateOne:
            return disturbOneChannel(kind);
        case Step::Garbage:
            return sendGarbage();
        case Step::Restart:
            return restartOwner();
        case Step::Count:
            break;
        }
        return {};
    }

    QString click()
    {
        const int r = 1 + below(4);
        const bool on = below(3) != 0;
        m_asked = r;
        // Asked on, it is owed its off anew, whether the on reaches the line or not.
        if (on)
            m_timedOffDone[r - 1] = false;
        m_link->switchRelay(relay(r), on);
        return QStringLiteral("click relay %1 %2").arg(r).arg(on ? "on" : "off");
    }

    QString pulse()
    {
        const int r = 1 + below(4);
        const qint64 ms = 200 + below(2800);
        m_asked = r;
        m_timedOffDone[r - 1] = false;
        m_pulseMs[r - 1] = ms;
        m_link->pulseRelay(relay(r), ms);
        return QStringLiteral("pulse relay %1 %2 ms").arg(r).arg(ms);
    }

    QString passTime()
    {
        const qint64 ms = 100 + below(12000);
        m_steady += ms;
        m_wall = m_wall.addMSecs(ms);
        m_link->checkClock();
        return QStringLiteral("time +%1 ms").arg(ms);
    }

    QString pressInput()
    {
        if (!moduleAnswers())
            return QStringLiteral("input (no module to press)");
        const int n = 1 + below(2);
        const bool on = m_module->inputs()[n - 1] != u'1';
        const int reportsBefore = reports();
        m_module->setInput(n, on);
        if (!QTest::qWaitFor([&] { return reports() > reportsBefore || !answering(); }, kWaitMs))
            return QStringLiteral("input %1 %2, never heard").arg(n).arg(on ? "on" : "off");
        return QStringLiteral("input %1 %2").arg(n).arg(on ? "on" : "off");
    }

    QString refresh()
    {
        m_link->refresh();
        return QStringLiteral("refresh");
    }

    QString silenceOrSpeak()
    {
        if (!m_module)
            return QStringLiteral("silence (unplugged)");
        m_module->setSilent(!m_module->isSilent());
        return m_module->isSilent() ? QStringLiteral("silence, relays kept") : QStringLiteral("the module speaks again");
    }

    QString cutPower()
    {
        if (!m_module || m_module->isSilent())
            return QStringLiteral("power cut (nothing to cut)");
        m_module->powerCut();
        for (std::optional<qint64> &deadline : m_deadline)
            deadline.reset();
        return QStringLiteral("power cut");
    }

    QString unplugOrPlugBack()
    {
        if (m_module) {
            // Pulled: the relays keep their state, and so does the module.
            m_keptRelays = m_module->relays();
            m_keptInputs = m_module->inputs();
            m_keptSilent = m_module->isSilent();
            m_module->peer.hangUp();
            (void)QTest::qWaitFor([&] { return m_link->linkState() == LinkState::Lost || m_link->linkState() == LinkState::Closed; },
                            kWaitMs);
            m_module.reset();
            return QStringLiteral("unplugged");
        }
        plugModule(m_keptRelays, m_keptInputs);
        m_module->setSilent(m_keptSilent);
        m_module->refuseOff(m_stuck ? char('R' + m_stuck - 1) : 0);
        // As the device watcher does once the device is back: the port
        // opened again, and what was owed on the device taken over.
        if (m_byOtherName)
            m_kavlet->OpenDevice(m_otherName);
        else
            m_kavlet->OpenPort(kPort);
        m_link->takeOverPendingOffs();
        return QStringLiteral("plugged back");
    }

    QString loseOrRegainBroker()
    {
        // The bridge's broker goes, or comes back: its loss is the link's
        // to count, on its own clock.
        m_brokerConnected = !m_brokerConnected;
        if (!m_brokerConnected) {
            m_brokerGoneAt = m_steady;
            m_lossCounted = false;
        }
        m_link->setBrokerConnected(m_brokerConnected);
        return m_brokerConnected ? QStringLiteral("the broker back") : QStringLiteral("the broker gone");
    }

    QString switchBehind()
    {
        if (!m_module)
            return QStringLiteral("behind (unplugged)");
        const int r = 1 + below(4);
        const bool on = m_module->relays()[r - 1] != u'1';
        m_module->setRelay(r, on);
        if (!on)
            m_deadline[r - 1].reset();
        return QStringLiteral("relay %1 %2 behind the owner's back").arg(r).arg(on ? "on" : "off");
    }

    QString weldOrFree()
    {
        if (!m_module)
            return QStringLiteral("stuck (unplugged)");
        // A contact welds (its offs answered "still on") or frees itself.
        const int r = m_stuck ? 0 : 1 + below(4);
        m_stuck = r;
        m_offsSinceStuck = 0;
        m_module->refuseOff(r ? char('R' + r - 1) : 0);
        return r ? QStringLiteral("relay %1's contact welds").arg(r) : QStringLiteral("the welded contact frees itself");
    }

    QString disturbOneChannel(Step kind)
    {
        if (!m_module)
            return QStringLiteral("one channel (unplugged)");
        const Channel channel = Channel::all()[below(8)];
        if (kind == Step::RefuseOne)
            m_module->refuseNext(channel.letter());
        else
            m_module->ignoreNext(channel.letter());
        m_disturbed[ChannelIndex(channel)] = true;
        // Asked about it now: what the account makes of it is checked.
        m_link->state(channel);
        return QStringLiteral("%1 %2 once").arg(channel.name(), kind == Step::RefuseOne ? "refused" : "late");
    }

    QString sendGarbage()
    {
        if (!moduleAnswers())
            return QStringLiteral("garbage (nobody to send it)");
        m_disturbed.fill(true);
        m_module->peer.send("\x15Z9\r#Q");
        return QStringLiteral("garbage on the line");
    }

    QString restartOwner()
    {
        // Stopped cleanly or killed, and started again by another name
        // of the same device.
        const bool clean = below(2) == 0;
        if (clean)
            m_link->stop();
        settleDown();
        collectSwitches();
        m_link.reset();
        m_kavlet.reset();
        m_restarts++;
        startOwner(true);
        m_disturbed.fill(true);
        return clean ? QStringLiteral("owner stopped, started again by another name")
                     : QStringLiteral("owner killed, started again by another name");
    }

    int reports()
    {
        int count = 0;
        for (const Frame &frame : m_frames)
            count += !frame.tx && frame.head == '#';
        return count;
    }

    // The module's switches of this step, as the line shows them (a switch
    // it answered was carried out), and the deadlines they make; a relay
    // the owner learns is on with an automatic off is owed one too.
    void collectSwitches()
    {
        // The notice of each switch on the line, in order: the refresh's echo
        // sends what it read, and owes nothing.
        size_t next = 0;
        const auto sourceOf = [&](int r, bool on) {
            while (next < m_notices.size() && !(m_notices[next].relay == relay(r) && m_notices[next].asked == on))
                ++next;
            return next < m_notices.size() ? m_notices[next++].source : SwitchSource::Asked;
        };
        for (const Frame &frame : m_frames) {
            if (frame.head == 0 || frame.letter < 'R')
                continue;
            const int r = frame.letter - 'R' + 1;
            if (frame.tx) {
                if (frame.value == '0' && m_stuck == r)
                    ++m_offsSinceStuck;
                if (frame.value != 'Q') {
                    m_sent[r - 1] = frame.value == '1';
                    m_echo[r - 1] = sourceOf(r, frame.value == '1') == SwitchSource::Refresh;
                }
                // An on sent, answered or not, is owed its off once more.
                if (frame.value == '1')
                    m_timedOffDone[r - 1] = false;
                continue;
            }
            const std::optional<bool> on = std::exchange(m_sent[r - 1], std::nullopt);
            if (on == true && !m_echo[r - 1]) {
                std::optional<qint64> ms;
                if (m_pulseMs[r - 1])
                    ms = m_pulseMs[r - 1];
                else if (r == 1)
                    ms = kPulseMs;
                else if (r == 2)
                    ms = kAutoOffMs;
                m_deadline[r - 1].reset();
                if (ms)
                    m_deadline[r - 1] = m_steady + *ms;
                m_timedOffDone[r - 1] = false;
            }
            if (frame.value != '1')
                m_deadline[r - 1].reset();
            else if (r == 2 && !m_deadline[1]) {
                // Found on: owed its automatic off, a new one.
                m_deadline[1] = m_steady + kAutoOffMs;
                m_timedOffDone[1] = false;
            }
        }
        m_pulseMs.fill(0);
    }

    QString check(Step kind, bool late)
    {
        if (!m_paceProblem.isEmpty())
            return m_paceProblem;
        if (QString problem = checkOwed(late); !problem.isEmpty())
            return problem;
        if (QString problem = checkCauses(kind); !problem.isEmpty())
            return problem;
        if (QString problem = checkShown(late); !problem.isEmpty())
            return problem;
        return checkStateFile();
    }

    QString checkOwed(bool late)
    {
        if (late || !moduleAnswers() || !answering())
            return {};
        const QString relays = m_module->relays();
        for (int r = 1; r <= 4; ++r) {
            if (!m_deadline[r - 1] || m_steady <= *m_deadline[r - 1] || relays[r - 1] != u'1')
                continue;
            // Said not to go off: tried again at its pace (see notePace).
            if (m_link->fault(relay(r)) == RelayFault::StuckOn)
                continue;
            if (m_stuck == r) {
                if (m_offsSinceStuck < SerialLink::kTriesBeforeFault)
                    continue;
                return QStringLiteral("relay %1 told off %2 times and still on, and not said to be stuck")
                    .arg(r)
                    .arg(m_offsSinceStuck);
            }
            return QStringLiteral("relay %1 still on %2 ms past its owed off, the module answering")
                .arg(r)
                .arg(m_steady - *m_deadline[r - 1]);
        }
        return {};
    }

    QString checkCauses(Step kind)
    {
        if (QString problem = eachSwitchHasItsNotice(); !problem.isEmpty())
            return problem;
        noteWhatHappened();
        for (const Notice &notice : m_notices) {
            QString problem;
            const bool allowed = hasItsCause(notice, kind, problem);
            if (!problem.isEmpty())
                return problem;
            if (QString twice = doneTwice(notice, kind); !twice.isEmpty())
                return twice;
            if (!allowed)
                return QStringLiteral("relay %1 switched %2 by %3 without a cause")
                    .arg(notice.relay.number)
                    .arg(notice.asked ? "on" : "off")
                    .arg(ChannelEvent::sourceOf(notice.source, Requester()));
        }
        m_asked = 0;
        return {};
    }

    // Each switch on the line has its notice, in order; a notice without
    // a switch is one that could not be sent (a closed port, a block).
    QString eachSwitchHasItsNotice() const
    {
        size_t next = 0;
        for (const Frame &frame : m_frames) {
            if (!frame.tx || frame.head != '*' || frame.value == 'Q')
                continue;
            const Channel switched = *Channel::fromLetter(frame.letter);
            while (next < m_notices.size()
                   && !(m_notices[next].relay == switched && m_notices[next].asked == (frame.value == '1')))
                ++next;
            if (next == m_notices.size())
                return QStringLiteral("%1 switched %2 with no notice of it").arg(switched.name(), QChar(frame.value));
            ++next;
        }
        return {};
    }

    // What the rules may act on: input 1's edges, the module's returns, the broker's loss.
    void noteWhatHappened()
    {
        const bool inputSeen = std::any_of(m_frames.begin(), m_frames.end(),
                                           [](const Frame &frame) { return !frame.tx && frame.letter == 'A'; });
        m_inputEverSeen = m_inputEverSeen || inputSeen;
        for (const Frame &frame : m_frames) {
            if (frame.tx || frame.letter != 'A')
                continue;
            if (frame.value == '1' && m_lastInput1 != '1')
                ++m_inputEdges;
            m_lastInput1 = frame.value;
        }
        m_everCameBack = m_everCameBack || m_cameBack;
        m_returns += m_cameBack ? 1 : 0;
        if (!m_brokerConnected && m_steady - m_brokerGoneAt >= kBrokerLostAfterMs && !m_lossCounted) {
            m_lossCounted = true;
            m_brokerLossFired = true;
            ++m_brokerLosses;
        }
    }

    // Whether what the notice names could have switched the relay in this step.
    bool hasItsCause(const Notice &notice, Step kind, QString &problem)
    {
        const int r = notice.relay.number;
        switch (notice.source) {
        case SwitchSource::Asked:
            return kind == Step::Click || kind == Step::Pulse;
        case SwitchSource::Interlock:
            return r >= 3;
        case SwitchSource::Refresh:
            return kind == Step::Refresh;
        case SwitchSource::Pulse:
        case SwitchSource::AutoOff: {
            // Its time has come, or it was never seen on.
            const bool allowed = !notice.asked
                                 && (!m_deadlineBefore(r) || m_steady >= *m_deadlineBefore(r) || m_asked == r);
            if (allowed && notice.confirmed && m_timedOffDone[r - 1])
                problem = QStringLiteral("relay %1's timed off done twice").arg(r);
            if (notice.confirmed)
                m_timedOffDone[r - 1] = true;
            return allowed;
        }
        // A rule's switch not made at once is made later, at its pace.
        case SwitchSource::Schedule:
            return r == 3;
        case SwitchSource::Input:
            return r == 2 && m_inputEverSeen;
        case SwitchSource::BrokerLost:
            return m_brokerLossFired && r >= 3;
        case SwitchSource::AfterReturn:
            return r == 4 && m_everCameBack;
        case SwitchSource::Stop:
            return kind == Step::Restart && !notice.asked;
        case SwitchSource::Pending:
            return m_restarts > 0 && !notice.asked;
        }
        return false;
    }

    std::optional<qint64> m_deadlineBefore(int r) const { return m_deadlineAtStart[r - 1]; }

    // A rule's switch done (confirmed) is never sent again for the same cause:
    // the same schedule entry, input edge, loss of the broker, return, or
    // owner taking over.
    QString doneTwice(const Notice &notice, Step kind)
    {
        QString cause;
        const qint64 minute = QDateTime(m_wall.date(), QTime(12, 0), m_wall.timeZone()).secsTo(m_wall) / 60;
        switch (notice.source) {
        case SwitchSource::Schedule:
            cause = QStringLiteral("entry %1, returns %2, owners %3").arg(minute).arg(m_returns).arg(m_restarts);
            break;
        case SwitchSource::Input:
            cause = QStringLiteral("edge %1").arg(m_inputEdges);
            break;
        case SwitchSource::BrokerLost:
            cause = QStringLiteral("loss %1").arg(m_brokerLosses);
            break;
        case SwitchSource::AfterReturn:
            cause = QStringLiteral("return %1").arg(m_returns);
            break;
        case SwitchSource::Pending:
            cause = QStringLiteral("owner %1").arg(m_restarts);
            break;
        default:
            return {};
        }
        Q_UNUSED(kind);
        if (!notice.confirmed)
            return {};
        const QString key = QStringLiteral("relay %1 %2 by %3, %4")
                                .arg(notice.relay.number)
                                .arg(notice.asked ? "on" : "off")
                                .arg(ChannelEvent::sourceOf(notice.source, Requester()), cause);
        if (m_done.contains(key))
            return key + QStringLiteral(": done twice");
        m_done.insert(key);
        return {};
    }

    // What the module said of each channel, from the frames of the step.
    void absorbFrames()
    {
        for (const Frame &frame : m_frames) {
            if (frame.head == 0) {
                m_answeredSinceLoss.fill(false);
                continue;
            }
            if (frame.late)
                continue;
            const std::optional<Channel> channel = Channel::fromLetter(frame.letter);
            if (!channel)
                continue;
            const int i = ChannelIndex(*channel);
            if (frame.tx) {
                m_answeredSinceLoss[i] = false;
            } else {
                m_said[i] = frame.value == '1';
                m_answeredSinceLoss[i] = true;
                // A report of its own does not use up what the module holds
                // for the channel's next command.
                m_disturbed[i] = m_module && m_module->holdsOnce(frame.letter);
            }
        }
    }

    QString checkShown(bool late)
    {
        absorbFrames();
        const LinkReport report = m_link->report();
        const bool up = answering();
        for (const Channel &channel : Channel::all()) {
            const int i = ChannelIndex(channel);
            const std::optional<bool> shown = m_link->knownState(channel);
            const bool inverted = channel == Channel{Channel::Kind::Input, 2};
            const std::optional<bool> expected = m_said[i] ? std::optional<bool>(*m_said[i] != inverted) : std::nullopt;
            if (shown && shown != expected)
                return QStringLiteral("%1 shown %2, the module last said %3")
                    .arg(channel.name(), StateName(shown), StateName(expected));
            if (!shown && up) {
                const bool explained = std::any_of(report.troubles.begin(), report.troubles.end(), [&](const ChannelTrouble &t) {
                    return t.channel == channel && t.unknown != Unknown::Known;
                });
                if (!explained)
                    return QStringLiteral("%1 unknown with no reason said").arg(channel.name());
                if (m_answeredSinceLoss[i] && !late)
                    return QStringLiteral("%1 unknown though the module answered about it").arg(channel.name());
                // Unanswered or refused: only for what was done to that
                // channel, or to the whole line.
                const bool unanswered = std::any_of(report.troubles.begin(), report.troubles.end(), [&](const ChannelTrouble &t) {
                    return t.channel == channel && (t.unknown == Unknown::NoAnswer || t.unknown == Unknown::Refused);
                });
                if (unanswered && !m_disturbed[i] && !late)
                    return QStringLiteral("%1 unknown as unanswered, and nothing kept the module from answering about it")
                        .arg(channel.name());
            }
        }
        return {};
    }

    QString checkStateFile()
    {
        // An owner that could not open its device yet has taken nothing
        // over: what is owed on it is the file's, for the open to come.
        m_tookOver = m_tookOver || m_kavlet->isOpen();
        if (!m_tookOver)
            return {};
        const QList<PendingOffs::Entry> kept = PendingOffs(m_map.stateFolder()).load(m_identity);
        QList<PendingOffs::Entry> owed;
        for (int r = 1; r <= 4; ++r) {
            if (const std::optional<OwedOff> &off = m_link->account().relay(relay(r)).owedOff)
                owed.append({r, off->dueWall, off->pulse});
            const bool on = m_module ? m_module->relays()[r - 1] == u'1' : m_keptRelays[r - 1] == u'1';
            if (on && m_deadline[r - 1] && !m_link->account().relay(relay(r)).owedOff)
                return QStringLiteral("relay %1 is on with a timed off the account does not owe").arg(r);
        }
        if (kept.size() != owed.size())
            return QStringLiteral("the state file keeps %1 offs, %2 are owed").arg(kept.size()).arg(owed.size());
        for (int i = 0; i < kept.size(); ++i) {
            if (kept[i].relay != owed[i].relay || kept[i].due != owed[i].due || kept[i].pulse != owed[i].pulse)
                return QStringLiteral("the state file keeps relay %1's off, relay %2's is owed").arg(kept[i].relay).arg(owed[i].relay);
        }
        for (int r = 0; r < 4; ++r)
            m_deadlineAtStart[r] = m_deadline[r];
        return {};
    }

    PortMap &m_map;
    std::mt19937 m_random;
    QString m_device;
    // The system's stable names of devices, as /dev/serial/by-id has them:
    // the module's is its other name, the same device whatever pseudo-
    // terminal it is on after it was pulled and put back.
    QString m_stableNames;
    QString m_otherName;
    QString m_identity;
    QDateTime m_wall;
    std::atomic<qint64> m_steady{1000000};
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<FakeModule> m_module;
    QString m_keptRelays;
    QString m_keptInputs;
    bool m_keptSilent = false;

    std::unique_ptr<TKavlet> m_kavlet;
    ChannelSetup m_setup;
    bool m_byOtherName = false;
    bool m_tookOver = false;
    int m_restarts = 0;
    bool m_brokerConnected = true;
    qint64 m_brokerGoneAt = 0;
    bool m_lossCounted = true;
    bool m_brokerLossFired = false;
    int m_brokerLosses = 0;
    int m_returns = 0;
    bool m_everCameBack = false;
    int m_inputEdges = 0;
    char m_lastInput1 = 0;
    bool m_inputEverSeen = false;
    // The relay whose contact is welded, 0 for none; offs sent to it since.
    int m_stuck = 0;
    int m_offsSinceStuck = 0;
    // Channels something was done to (refused, late, garbage, silence) and
    // not answered about since.
    std::array<bool, 8> m_disturbed{};
    std::array<RetryPace, 4> m_pace{};
    std::array<int, 4> m_pacedTries{};
    QString m_paceProblem;
    QSet<QString> m_done;
    int m_excused = 0;

    int m_step = 0;
    std::deque<QString> m_history;
    std::vector<Frame> m_frames;
    std::vector<Notice> m_notices;
    int m_blocked = 0;
    bool m_answered = false;
    bool m_cameBack = false;
    int m_asked = 0;
    // A switch sent to each relay, until its answer.
    std::array<std::optional<bool>, 4> m_sent{};
    std::array<bool, 4> m_echo{};
    std::array<qint64, 4> m_pulseMs{};
    // When each relay is owed its off by, as the module's switches say.
    std::array<std::optional<qint64>, 4> m_deadline{};
    std::array<std::optional<qint64>, 4> m_deadlineAtStart{};
    std::array<bool, 4> m_timedOffDone{};
    std::array<std::optional<bool>, 8> m_said{};
    std::array<bool, 8> m_answeredSinceLoss{};
};

} // namespace

class TestSimulation : public QObject
{
    Q_OBJECT

private slots:
    void promisesHold();
};

void TestSimulation::promisesHold()
{
    QList<quint32> seeds;
    if (const QByteArray one = qgetenv("KAVLET_SIMULATION_SEED"); !one.isEmpty()) {
        seeds << one.toUInt();
    } else {
        const int count = qEnvironmentVariableIntValue("KAVLET_SIMULATION_SEEDS");
        for (int i = 0; i < (count > 0 ? count : kDefaultSeeds); ++i)
            seeds << quint32(20261217 + i);
    }
    const int steps = qEnvironmentVariableIsSet("KAVLET_SIMULATION_STEPS")
                          ? qEnvironmentVariableIntValue("KAVLET_SIMULATION_STEPS")
                          : kSteps;
    for (const quint32 seed : std::as_const(seeds)) {
        PortMap map;
        World world(map, seed);
        for (int step = 0; step < steps; ++step) {
            const QString problem = world.step(step);
            if (!problem.isEmpty())
                QFAIL(qPrintable(QStringLiteral("seed %1, step %2: %3\nreplay: KAVLET_SIMULATION_SEED=%1 %4\n%5")
                                     .arg(seed)
                                     .arg(step)
                                     .arg(problem, QCoreApplication::applicationFilePath(), world.history())));
        }
        const QString problem = world.stop();
        if (!problem.isEmpty())
            QFAIL(qPrintable(QStringLiteral("seed %1, at the stop: %2\nreplay: KAVLET_SIMULATION_SEED=%1 %3\n%4")
                                 .arg(seed)
                                 .arg(problem, QCoreApplication::applicationFilePath(), world.history())));
        // A busy machine excuses a step's timing now and then; not most of a run.
        if (world.excused() * 100 > steps * kMostExcusedPercent)
            QFAIL(qPrintable(QStringLiteral("seed %1: %2 of %3 steps excused as late\nreplay: KAVLET_SIMULATION_SEED=%1 %4")
                                 .arg(seed)
                                 .arg(world.excused())
                                 .arg(steps)
                                 .arg(QCoreApplication::applicationFilePath())));
    }
}

QTEST_GUILESS_MAIN(TestSimulation)
#include "tst_simulation.moc"
