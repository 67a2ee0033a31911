// A seeded random world for the owner of a port: the real link and its
// TKavlet against a scripted module on a pseudo-terminal, with clocks of the
// test's own. Each step does one thing (a click, a pulse, time passing, an
// input, a refresh, silence, a power cut, the adapter pulled and put back,
// the broker lost) and then checks what the owner promises:
//   - no relay is on past an off it is owed while the module answers;
//   - every switch the module was sent has its notice and a cause;
//   - what is shown is what the module last said of that channel, or
//     unknown with a reason in the report, and nothing stays unknown once
//     the module has answered about it;
//   - the state file lists exactly the offs owed;
//   - nothing owed is done twice.
// A failing seed is printed with its last steps; KAVLET_SIMULATION_SEEDS=N
// runs more, KAVLET_SIMULATION_SEED=S one.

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
};

struct Notice
{
    Channel relay;
    bool asked = false;
    std::optional<bool> state;
    bool confirmed = false;
    SwitchSource source = SwitchSource::Asked;
};

enum class Step { Click, Pulse, Time, Input, Refresh, Silence, PowerCut, Unplug, BrokerLost, Behind, Count };

const char *stepName(Step step)
{
    static const char *names[] = {"click", "pulse", "time", "input", "refresh", "silence", "power cut", "unplug", "broker lost", "behind"};
    return names[int(step)];
}

class World
{
public:
    World(PortMap &map, quint32 seed)
        : m_map(map), m_random(seed), m_device(map.directory() + QStringLiteral("/module")),
          m_wall(QDateTime(QDate(2027, 3, 29), QTime(12, 0, 30), QTimeZone("Europe/Prague")))
    {
        plugModule(QStringLiteral("0000"), QStringLiteral("0000"));
        m_map.map(kPort, m_device);
        Clock clock;
        clock.now = [this] { return m_wall; };
        clock.zone = QTimeZone("Europe/Prague");
        clock.steadyMs = [this] { return m_steady.load(); };
        clock.manual = true;
        m_kavlet.setAnswerTimeoutMs(kAnswerMs);
        m_kavlet.OnFrame = [this](const std::string &text) { m_frames.push_back(frameOf(text)); };
        m_link = std::make_unique<SerialLink>(&m_kavlet);
        QObject::connect(m_link.get(), &ModuleLink::switched, [this](const Channel &r, bool asked, std::optional<bool> state, bool confirmed, SwitchSource source) {
            m_notices.push_back({r, asked, state, confirmed, source});
        });
        QObject::connect(m_link.get(), &ModuleLink::blocked, [this] { ++m_blocked; });
        QObject::connect(m_link.get(), &ModuleLink::linkChanged, [this] {
            const bool answers = answering();
            if (m_answered && !answers)
                m_frames.push_back(Frame{});
            if (!m_answered && answers)
                m_cameBack = true;
            m_answered = answers;
        });
        const ChannelSetupRead read = ReadChannelLines(map.directory(), rules());
        if (!read.errors.isEmpty())
            qFatal("%s", qPrintable(read.errors.join(u'\n')));
        m_link->setClock(clock);
        m_link->setPendingOffs(PendingOffs(map.stateFolder()));
        m_link->setSetup(read.setup);
        m_link->setAutomation(true);
        m_kavlet.OpenPort(kPort);
        m_link->takeOverPendingOffs();
        // The offs are kept under the device the owner took them over from.
        m_identity = SerialDevice::deviceIdentity(m_device);
        m_answered = answering();
        m_link->readAll();
        settleDown();
        absorbFrames();
        collectSwitches();
    }

    ~World()
    {
        m_link.reset();
        m_module.reset();
        QFile::remove(m_device);
    }

    // One random step and its checks; empty when all held.
    QString step(int index)
    {
        m_step = index;
        m_notices.clear();
        m_frames.clear();
        m_blocked = 0;
        m_cameBack = false;
        const qint64 answersBefore = m_module ? m_module->peer.answersSent() : 0;
        const Step kind = pick();
        QElapsedTimer took;
        took.start();
        QString what = act(kind);
        settleDown();
        if (qEnvironmentVariableIsSet("KAVLET_SIMULATION_TIMES"))
            qInfo("%s %lld", stepName(kind), took.elapsed());
        collectSwitches();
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
        // machine): what depends on timing is not judged for this step.
        const bool late = m_module && m_module->peer.answersSent() - answersBefore > rxAnswers();
        return check(kind, late);
    }

    // The owner ends: every off it owes goes off.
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
            if (m_deadline[r - 1] && m_module->relays()[r - 1] == u'1')
                return QStringLiteral("relay %1 owed an off and still on after the owner's stop").arg(r);
        }
        return {};
    }

    QString history() const { return QStringList(m_history.begin(), m_history.end()).join(u'\n'); }

private:
    static Frame frameOf(const std::string &text)
    {
        // "tx *R1", "tx *QA", "rx +R1", "rx #A0"
        Frame frame;
        frame.tx = text[0] == 't';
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

    int rxAnswers() const
    {
        int count = 0;
        for (const Frame &frame : m_frames)
            count += !frame.tx && frame.head == '+';
        return count;
    }

    Step pick()
    {
        // A silent module speaks again soon: silence is the dear part of a
        // run (each exchange waits out its time), and a little of it goes far.
        if (m_module && m_module->isSilent() && below(4) == 0)
            return Step::Silence;
        static const int weights[] = {16, 6, 30, 10, 5, 7, 4, 5, 3, 3};
        std::discrete_distribution<int> choose(std::begin(weights), std::end(weights));
        return Step(choose(m_random));
    }

    int below(int n) { return int(m_random() % quint32(n)); }

    QString act(Step kind)
    {
        switch (kind) {
        case Step::Click: {
            const int r = 1 + below(4);
            const bool on = below(3) != 0;
            m_asked = r;
            m_link->switchRelay(relay(r), on);
            return QStringLiteral("click relay %1 %2").arg(r).arg(on ? "on" : "off");
        }
        case Step::Pulse: {
            const int r = 1 + below(4);
            const qint64 ms = 200 + below(2800);
            m_asked = r;
            m_pulseMs[r - 1] = ms;
            m_link->pulseRelay(relay(r), ms);
            return QStringLiteral("pulse relay %1 %2 ms").arg(r).arg(ms);
        }
        case Step::Time: {
            const qint64 ms = 100 + below(12000);
            m_steady += ms;
            m_wall = m_wall.addMSecs(ms);
            m_link->checkClock();
            return QStringLiteral("time +%1 ms").arg(ms);
        }
        case Step::Input: {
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
        case Step::Refresh:
            m_link->refresh();
            return QStringLiteral("refresh");
        case Step::Silence:
            if (!m_module)
                return QStringLiteral("silence (unplugged)");
            m_module->setSilent(!m_module->isSilent());
            return m_module->isSilent() ? QStringLiteral("silence, relays kept") : QStringLiteral("the module speaks again");
        case Step::PowerCut:
            if (!m_module || m_module->isSilent())
                return QStringLiteral("power cut (nothing to cut)");
            m_module->powerCut();
            for (std::optional<qint64> &deadline : m_deadline)
                deadline.reset();
            return QStringLiteral("power cut");
        case Step::Unplug:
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
            // As the device watcher does once the device is back.
            m_kavlet.OpenPort(kPort);
            return QStringLiteral("plugged back");
        case Step::BrokerLost:
            m_brokerLost = true;
            m_link->applyBrokerLost();
            return QStringLiteral("broker lost");
        case Step::Behind: {
            if (!m_module)
                return QStringLiteral("behind (unplugged)");
            const int r = 1 + below(4);
            const bool on = m_module->relays()[r - 1] != u'1';
            m_module->setRelay(r, on);
            if (!on)
                m_deadline[r - 1].reset();
            return QStringLiteral("relay %1 %2 behind the owner's back").arg(r).arg(on ? "on" : "off");
        }
        case Step::Count:
            break;
        }
        return {};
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
            if (m_deadline[r - 1] && m_steady > *m_deadline[r - 1] && relays[r - 1] == u'1')
                return QStringLiteral("relay %1 still on %2 ms past its owed off, the module answering")
                    .arg(r)
                    .arg(m_steady - *m_deadline[r - 1]);
        }
        return {};
    }

    QString checkCauses(Step kind)
    {
        // Each switch on the line has its notice, in order; a notice without
        // a switch is one that could not be sent (a closed port, a block).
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
        const bool inputSeen = std::any_of(m_frames.begin(), m_frames.end(),
                                           [](const Frame &frame) { return !frame.tx && frame.letter == 'A'; });
        for (const Notice &notice : m_notices) {
            const int r = notice.relay.number;
            bool allowed = false;
            switch (notice.source) {
            case SwitchSource::Asked:
                allowed = kind == Step::Click || kind == Step::Pulse;
                break;
            case SwitchSource::Interlock:
                allowed = r >= 3;
                break;
            case SwitchSource::Refresh:
                allowed = kind == Step::Refresh;
                break;
            case SwitchSource::Pulse:
            case SwitchSource::AutoOff:
                // Its time has come, or it was never seen on.
                allowed = !notice.asked
                          && (!m_deadlineBefore(r) || m_steady >= *m_deadlineBefore(r) || m_asked == r);
                if (allowed && notice.confirmed && m_timedOffDone[r - 1])
                    return QStringLiteral("relay %1's timed off done twice").arg(r);
                if (notice.confirmed)
                    m_timedOffDone[r - 1] = true;
                break;
            case SwitchSource::Schedule:
                allowed = r == 3 && (kind == Step::Time || m_cameBack);
                break;
            case SwitchSource::Input:
                allowed = r == 2 && inputSeen;
                break;
            case SwitchSource::BrokerLost:
                allowed = m_brokerLost && r >= 3;
                break;
            case SwitchSource::AfterReturn:
                allowed = r == 4 && m_cameBack;
                break;
            case SwitchSource::Stop:
            case SwitchSource::Pending:
                allowed = false;
                break;
            }
            if (!allowed)
                return QStringLiteral("relay %1 switched %2 by %3 without a cause")
                    .arg(r)
                    .arg(notice.asked ? "on" : "off")
                    .arg(ChannelEvent::sourceOf(notice.source, Requester()));
        }
        m_asked = 0;
        return {};
    }

    std::optional<qint64> m_deadlineBefore(int r) const { return m_deadlineAtStart[r - 1]; }

    // What the module said of each channel, from the frames of the step.
    void absorbFrames()
    {
        for (const Frame &frame : m_frames) {
            if (frame.head == 0) {
                m_answeredSinceLoss.fill(false);
                continue;
            }
            const std::optional<Channel> channel = Channel::fromLetter(frame.letter);
            if (!channel)
                continue;
            const int i = ChannelIndex(*channel);
            if (frame.tx) {
                m_answeredSinceLoss[i] = false;
            } else {
                m_said[i] = frame.value == '1';
                m_answeredSinceLoss[i] = true;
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
                    return t.channel == channel && t.unknown != Unknown::None;
                });
                if (!explained)
                    return QStringLiteral("%1 unknown with no reason said").arg(channel.name());
                if (m_answeredSinceLoss[i] && !late)
                    return QStringLiteral("%1 unknown though the module answered about it").arg(channel.name());
            }
        }
        return {};
    }

    QString checkStateFile()
    {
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
    QString m_identity;
    QDateTime m_wall;
    std::atomic<qint64> m_steady{1000000};
    TKavlet m_kavlet;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<FakeModule> m_module;
    QString m_keptRelays;
    QString m_keptInputs;
    bool m_keptSilent = false;

    int m_step = 0;
    std::deque<QString> m_history;
    std::vector<Frame> m_frames;
    std::vector<Notice> m_notices;
    int m_blocked = 0;
    bool m_answered = false;
    bool m_cameBack = false;
    bool m_brokerLost = false;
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
            QFAIL(qPrintable(QStringLiteral("seed %1, at the stop: %2\n%3").arg(seed).arg(problem, world.history())));
    }
}

QTEST_GUILESS_MAIN(TestSimulation)
#include "tst_simulation.moc"
