#include "SerialLink.h"

#include "Scheduler.h"
#include "SettingsFile.h"

#include <QScopeGuard>
#include <QTimer>

namespace {

Channel relayAt(int index)
{
    return Channel{Channel::Kind::Relay, index + 1};
}

LinkState linkStateOf(PortState state)
{
    switch (state) {
    case PortState::Closed:
        return LinkState::Closed;
    case PortState::Lost:
        return LinkState::Lost;
    case PortState::Open:
        return LinkState::Open;
    case PortState::Silent:
        return LinkState::Silent;
    case PortState::BadData:
        break;
    }
    return LinkState::BadData;
}

} // namespace

SerialLink::SerialLink(TKavlet *kavlet, QObject *parent)
    : ModuleLink(parent), m_kavlet(kavlet), m_probeTimer(new QTimer(this)), m_scheduler(new Scheduler(this)),
      m_laterTimer(new QTimer(this))
{
    for (int i = 0; i < 4; ++i) {
        m_offTimers[i] = new QTimer(this);
        m_offTimers[i]->setSingleShot(true);
        // An off promised in so many seconds comes then, not a twentieth later.
        m_offTimers[i]->setTimerType(Qt::PreciseTimer);
        connect(m_offTimers[i], &QTimer::timeout, this, [this, i] { offDue(relayAt(i), m_offSource[i]); });
    }
    m_probeTimer->setInterval(kReturnProbeMs);
    connect(m_probeTimer, &QTimer::timeout, this, &SerialLink::probe);
    m_laterTimer->setSingleShot(true);
    m_laterTimer->setInterval(0);
    connect(m_laterTimer, &QTimer::timeout, this, &SerialLink::runLater);
    connect(m_scheduler, &Scheduler::due, this, &SerialLink::onScheduled);
    connect(m_scheduler, &Scheduler::nextChanged, this, &ModuleLink::nextSwitchChanged);
    connect(m_scheduler, &Scheduler::missed, this, [this](const Channel &relay, const Firing &firing) {
        emit notice(QStringLiteral("%1: '%2' of %3 was missed (the computer slept, or its clock jumped); not switched")
                        .arg(m_setup.label(relay), firing.entry.text,
                             firing.at.toTimeZone(m_clock.zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    });
    connect(m_scheduler, &Scheduler::sunless, this,
            [this](const Channel &relay, const ScheduleEntry &entry, const QDate &date) {
                emit notice(QStringLiteral("%1: '%2' does not fire on %3: the Sun does not %4 there that day")
                                .arg(m_setup.label(relay), entry.text, date.toString(Qt::ISODate),
                                     entry.at == ScheduleEntry::At::Sunrise ? QStringLiteral("rise")
                                                                            : QStringLiteral("set")));
            });
    m_kavlet->OnChange = [this](QObject *, char letter, bool state, TDateTime) {
        if (const auto channel = Channel::fromLetter(letter)) {
            const bool value = *shown(*channel, state);
            learn(*channel, value);
            emit stateReported(*channel, value);
        }
    };
    connect(m_kavlet, &SerialPortBase::linkChanged, this, &SerialLink::onPortChanged);
    onPortChanged();
}

SerialLink::~SerialLink() = default;

void SerialLink::setSetup(const ChannelSetup &setup)
{
    m_setup = setup;
    m_scheduler->setSchedules(setup.schedules, setup.location);
    onPortChanged();
    emit setupChanged();
}

void SerialLink::setWatchingPresence(bool on)
{
    m_watchingPresence = on;
    updateProbe();
}

void SerialLink::setAutomation(bool on)
{
    m_automation = on;
    if (!on)
        m_scheduler->stop();
    else if (isUp() && !m_automationStarted)
        later([this] { startAutomation(false); });
}

void SerialLink::setClock(const Clock &clock)
{
    m_clock = clock;
    m_scheduler->setClock(clock);
}

void SerialLink::setBrokerConnected(bool connected)
{
    m_brokerConnected = connected;
}

void SerialLink::applyBrokerLost()
{
    for (int i = 0; i < 4; ++i) {
        const WhenBrokerLost action = m_setup.whenBrokerLost[i];
        if (action != WhenBrokerLost::Keep)
            switchFrom(relayAt(i), action == WhenBrokerLost::On, SwitchSource::BrokerLost);
    }
}

void SerialLink::checkClock()
{
    m_scheduler->check();
}

LinkReport SerialLink::report() const
{
    LinkReport report;
    report.state = linkStateOf(m_kavlet->portState());
    report.title = PortTitle(m_kavlet->ComNumber());
    report.device = m_kavlet->devicePath(m_kavlet->ComNumber());
    report.waiting = m_kavlet->waitingForDevice();
    if (report.state == LinkState::Lost)
        report.lostAt = m_kavlet->lostAt();
    if (report.state == LinkState::Closed) {
        report.failure = m_kavlet->lastOpenFailure();
        if (report.failure == OpenFailure::InUse)
            report.holder = m_kavlet->portHolder();
    }
    return report;
}

std::optional<bool> SerialLink::shown(const Channel &channel, std::optional<bool> state) const
{
    if (state && m_setup.isInverted(channel))
        return !*state;
    return state;
}

void SerialLink::learn(const Channel &channel, std::optional<bool> state)
{
    m_known[ChannelIndex(channel)] = state;
    // Read or reported: a change nobody here made. The first state known is
    // no change.
    if (state && !m_switching) {
        if (m_eventState[ChannelIndex(channel)])
            record(channel, *state, ChannelEvent::moduleSource(), QString());
        else
            m_eventState[ChannelIndex(channel)] = state;
    }
    if (channel.kind == Channel::Kind::Input) {
        if (state)
            inputSeen(channel, *state);
        return;
    }
    const int i = channel.number - 1;
    if (m_setup.autoOffSecondsOf(channel) > 0) {
        if (state == true && !m_offTimers[i]->isActive())
            startOff(channel, m_setup.autoOffSecondsOf(channel) * 1000, false, SwitchSource::AutoOff);
        else if (state == false && m_offTimers[i]->isActive() && !m_offIsPulse[i])
            stopOff(channel);
    }
    // Seen off with nothing running, nothing is owed any more.
    if (state == false && !m_offTimers[i]->isActive())
        forgetOff(channel);
}

void SerialLink::read(const QList<Channel> &channels)
{
    for (const Channel &channel : channels) {
        const std::optional<bool> state = shown(channel, m_kavlet->ChannelState(channel));
        learn(channel, state);
        emit stateRead(channel, state);
    }
}

std::optional<bool> SerialLink::state(const Channel &channel)
{
    const std::optional<bool> state = shown(channel, m_kavlet->ChannelState(channel));
    learn(channel, state);
    return state;
}

std::optional<bool> SerialLink::knownState(const Channel &channel) const
{
    if (!isUp())
        return std::nullopt;
    return m_known[ChannelIndex(channel)];
}

bool SerialLink::switchNow(const Channel &relay, bool on, SwitchSource source)
{
    m_switching = true;
    std::optional<bool> state = m_kavlet->ChangeState(relay.letter(), on);
    const bool confirmed = state == on;
    if (!state)
        state = m_kavlet->OutputState(relay.letter());
    learn(relay, state);
    m_switching = false;
    if (state) {
        const QString client = source == SwitchSource::Asked       ? m_requester.client
                               : source == SwitchSource::Interlock ? m_askedClient
                                                                   : QString();
        record(relay, *state, ChannelEvent::sourceOf(source, m_requester), client);
    }
    emit switched(relay, on, state, confirmed, source);
    return confirmed;
}

void SerialLink::record(const Channel &channel, bool state, const QString &source, const QString &client)
{
    std::optional<bool> &last = m_eventState[ChannelIndex(channel)];
    if (last == state)
        return;
    ChannelEvent event;
    event.time = m_clock.now().toTimeZone(m_clock.zone);
    event.channel = channel;
    event.name = m_setup.name(channel);
    event.state = state;
    event.previous = last;
    event.source = source;
    event.client = client;
    last = state;
    emit this->event(event);
}

bool SerialLink::switchOff(const Channel &relay, SwitchSource source)
{
    bool off = false;
    for (int attempt = 0; attempt < kSwitchOffAttempts && !off; ++attempt)
        off = switchNow(relay, false, source);
    return off;
}

std::optional<Channel> SerialLink::clearInterlocks(const Channel &relay)
{
    for (const Channel &other : m_setup.interlockedWith(relay)) {
        std::optional<bool> state = m_known[ChannelIndex(other)];
        if (!state || !isUp()) {
            state = m_kavlet->OutputState(other.letter());
            learn(other, state);
        }
        // Unknown may be on: it must be seen to go off.
        if (state == false)
            continue;
        const bool wasPulsed = m_offTimers[other.number - 1]->isActive() && m_offIsPulse[other.number - 1];
        m_commanded[other.number - 1] = false;
        const bool off = switchOff(other, SwitchSource::Interlock);
        if (off) {
            stopOff(other);
            forgetOff(other);
            if (wasPulsed)
                emit pulseEnded(other, true);
        } else {
            return other;
        }
    }
    return std::nullopt;
}

bool SerialLink::switchAsked(const Channel &relay, bool on, SwitchSource source)
{
    const int i = relay.number - 1;
    m_commanded[i] = on;
    if (!on) {
        const bool wasPulsed = m_offTimers[i]->isActive() && m_offIsPulse[i];
        stopOff(relay);
        const bool off = switchNow(relay, false, source);
        if (off)
            forgetOff(relay);
        if (wasPulsed)
            emit pulseEnded(relay, off);
        return off;
    }
    // On asked during a pulse: what was asked last holds, and the pulse's off is dropped.
    if (m_offTimers[i]->isActive() && m_offIsPulse[i]) {
        stopOff(relay);
        forgetOff(relay);
    }
    if (const auto by = clearInterlocks(relay)) {
        // What was asked did not happen, and is not to be restored either.
        m_commanded[i] = false;
        emit blocked(relay, *by);
        // Shown as the module has it: a read that went unanswered on the way
        // made every state unknown.
        std::optional<bool> state = knownState(relay);
        if (!state)
            state = this->state(relay);
        emit switched(relay, true, state, false, source);
        return false;
    }
    const qint64 autoOffMs = m_setup.autoOffSecondsOf(relay) * 1000;
    if (autoOffMs > 0)
        promiseOff(relay, autoOffMs, false);
    const bool confirmed = switchNow(relay, true, source);
    // Switched on anew, the automatic off counts from now.
    if (confirmed && autoOffMs > 0)
        startOff(relay, autoOffMs, false, SwitchSource::AutoOff);
    return confirmed;
}

void SerialLink::switchRelay(const Channel &relay, bool on)
{
    switchFrom(relay, on, SwitchSource::Asked);
}

void SerialLink::switchFrom(const Channel &relay, bool on, SwitchSource source)
{
    // The interlock's offs on the way were asked for by the same client.
    const QString before = std::exchange(m_askedClient, source == SwitchSource::Asked ? m_requester.client : QString());
    const auto restore = qScopeGuard([&] { m_askedClient = before; });
    if (on && m_setup.pulseMsOf(relay) > 0)
        pulseFrom(relay, m_setup.pulseMsOf(relay), source);
    else
        switchAsked(relay, on, source);
}

void SerialLink::pulseRelay(const Channel &relay, qint64 ms)
{
    pulseFrom(relay, ms, SwitchSource::Asked);
}

void SerialLink::pulseFrom(const Channel &relay, qint64 ms, SwitchSource source)
{
    const QString before = std::exchange(m_askedClient, source == SwitchSource::Asked ? m_requester.client : QString());
    const auto restore = qScopeGuard([&] { m_askedClient = before; });
    const int i = relay.number - 1;
    // A pulse ends off, and so it is restored.
    m_commanded[i] = false;
    if (const auto by = clearInterlocks(relay)) {
        emit blocked(relay, *by);
        std::optional<bool> state = knownState(relay);
        if (!state)
            state = this->state(relay);
        emit switched(relay, true, state, false, source);
        emit pulseEnded(relay, state == false);
        return;
    }
    promiseOff(relay, ms, true);
    // Not confirmed on may still be on: it is switched off all the same, but
    // without waiting.
    if (switchNow(relay, true, source))
        startOff(relay, ms, true, SwitchSource::Pulse);
    else
        offDue(relay, SwitchSource::Pulse);
}

void SerialLink::startOff(const Channel &relay, qint64 ms, bool pulse, SwitchSource source)
{
    const int i = relay.number - 1;
    m_offIsPulse[i] = pulse;
    m_offSource[i] = source;
    m_offDue[i] = QDeadlineTimer(ms, Qt::PreciseTimer);
    m_offTimers[i]->start(std::chrono::milliseconds(ms));
    // Owed from now on, also to whoever holds the port after this owner;
    // an off taken over keeps the time it was owed at.
    if (source != SwitchSource::Pending) {
        m_pendingDue[i] = m_clock.now().addMSecs(ms);
        m_pendingPulse[i] = pulse;
        writePendingOffs();
    }
    emit timedOffChanged(relay);
}

void SerialLink::stopOff(const Channel &relay)
{
    QTimer *timer = m_offTimers[relay.number - 1];
    if (!timer->isActive())
        return;
    timer->stop();
    emit timedOffChanged(relay);
}

std::optional<qint64> SerialLink::msUntilOff(const Channel &relay) const
{
    if (relay.kind != Channel::Kind::Relay)
        return std::nullopt;
    const int i = relay.number - 1;
    if (!m_offTimers[i]->isActive())
        return std::nullopt;
    return qMax<qint64>(0, m_offDue[i].remainingTime());
}

void SerialLink::offDue(const Channel &relay, SwitchSource source)
{
    const int i = relay.number - 1;
    m_offTimers[i]->stop();
    m_commanded[i] = false;
    const bool off = switchOff(relay, source);
    if (off)
        forgetOff(relay);
    // An automatic off that failed starts again with the relay still seen on.
    if (!m_offTimers[i]->isActive())
        emit timedOffChanged(relay);
    emit pulseEnded(relay, off);
}

void SerialLink::endTimedOffs()
{
    if (!m_kavlet->isOpen())
        return;
    for (int i = 0; i < 4; ++i) {
        if (m_offTimers[i]->isActive())
            offDue(relayAt(i), SwitchSource::Stop);
    }
}

void SerialLink::promiseOff(const Channel &relay, qint64 ms, bool pulse)
{
    const int i = relay.number - 1;
    m_pendingDue[i] = m_clock.now().addMSecs(ms);
    m_pendingPulse[i] = pulse;
    writePendingOffs();
}

void SerialLink::forgetOff(const Channel &relay)
{
    const int i = relay.number - 1;
    if (!m_pendingDue[i])
        return;
    m_pendingDue[i].reset();
    writePendingOffs();
}

void SerialLink::writePendingOffs()
{
    if (!m_pending.isKept() || m_pendingDevice.isEmpty())
        return;
    QList<PendingOffs::Entry> entries;
    for (int i = 0; i < 4; ++i) {
        if (m_pendingDue[i])
            entries.append({i + 1, *m_pendingDue[i], m_pendingPulse[i]});
    }
    QString problem;
    m_pending.save(m_pendingDevice, entries, &problem);
    // A folder that cannot be written is said once, not at every switch;
    // nothing to write proves nothing about it.
    if (problem != m_writeProblem && !(problem.isEmpty() && entries.isEmpty())) {
        m_writeProblem = problem;
        if (!problem.isEmpty())
            emit stateFileProblem(problem, false);
    }
}

void SerialLink::takeOverPendingOffs()
{
    const QString device = m_kavlet->devicePath(m_kavlet->ComNumber());
    if (!m_kavlet->isOpen() || device == m_pendingDevice)
        return;
    // Another device's offs are its own file's, for its next owner: nothing
    // here switches that module any more.
    for (int i = 0; i < 4; ++i)
        stopOff(relayAt(i));
    // Nor is what was seen of another device's module a state of this one.
    if (!m_pendingDevice.isEmpty())
        m_eventState.fill(std::nullopt);
    m_pendingDevice = device;
    m_pendingDue.fill(std::nullopt);
    QString problem;
    const QList<PendingOffs::Entry> entries = m_pending.load(device, &problem);
    if (!problem.isEmpty())
        emit stateFileProblem(problem, true);
    const QDateTime now = m_clock.now();
    for (const PendingOffs::Entry &entry : entries) {
        const int i = entry.relay - 1;
        m_pendingDue[i] = entry.due;
        m_pendingPulse[i] = entry.pulse;
    }
    writePendingOffs();
    for (const PendingOffs::Entry &entry : entries) {
        const Channel relay = relayAt(entry.relay - 1);
        const qint64 left = now.msecsTo(entry.due);
        if (left <= 0)
            offDue(relay, SwitchSource::Pending);
        else
            startOff(relay, left, entry.pulse, SwitchSource::Pending);
    }
}

void SerialLink::onPortChanged()
{
    bool watchReturn = false;
    for (const Channel &relay : Channel::all())
        watchReturn = watchReturn || m_setup.afterReturnOf(relay) != AfterReturn::Keep;
    const QString device = m_kavlet->devicePath(m_kavlet->ComNumber());
    if (isUp()) {
        const bool returned = m_away && device == m_awayDevice;
        if (returned && (watchReturn || automationWatchesReturn()) && !m_returnScheduled) {
            // Not inside the exchange that heard it: the rules make exchanges of their own.
            m_returnScheduled = true;
            later([this] { afterReturn(); });
        } else if (m_away && device != m_awayDevice) {
            // Another module: nothing commanded or seen before applies to it.
            m_commanded.fill(std::nullopt);
            m_eventState.fill(std::nullopt);
        }
        if (m_automation && !m_automationStarted)
            later([this] { startAutomation(false); });
        m_away = false;
        m_everOpen = true;
    } else {
        // What was known of a port that closed or went silent is known no more;
        // an input first seen again is no edge, as at the start.
        m_known.fill(std::nullopt);
        m_inputSeen.fill(std::nullopt);
        if (m_everOpen && !m_away) {
            m_away = true;
            m_awayDevice = device;
        }
    }
    updateProbe();
    // Said once for each change a front end can show.
    const LinkReport now = report();
    if (now == m_reported)
        return;
    m_reported = now;
    emit linkChanged();
}

bool SerialLink::automationWatchesReturn() const
{
    if (!m_automation)
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::optional<InputRule> &rule = m_setup.inputRules[i];
        if (m_setup.scheduleAtStart[i] || (rule && rule->mode == InputRule::Mode::Follow))
            return true;
    }
    return false;
}

void SerialLink::updateProbe()
{
    bool watchReturn = m_watchingPresence;
    for (const Channel &relay : Channel::all())
        watchReturn = watchReturn || m_setup.afterReturnOf(relay) != AfterReturn::Keep;
    if (watchReturn && m_kavlet->isOpen()) {
        if (!m_probeTimer->isActive())
            m_probeTimer->start();
    } else {
        m_probeTimer->stop();
    }
}

void SerialLink::probe()
{
    // The first relay's state: any answer says the module is there.
    const Channel relay = relayAt(0);
    const std::optional<bool> before = m_known[ChannelIndex(relay)];
    const std::optional<bool> state = shown(relay, m_kavlet->OutputState(relay.letter()));
    if (isUp() && state) {
        learn(relay, state);
        if (before != state)
            emit stateRead(relay, state);
    }
}

void SerialLink::afterReturn()
{
    m_returnScheduled = false;
    if (!isUp())
        return;
    // As it is now, then the offs, then what goes back on, so that the
    // interlocks hold.
    readAll();
    QList<Channel> backOn;
    for (int i = 0; i < 4; ++i) {
        const Channel relay = relayAt(i);
        std::optional<bool> wanted;
        if (m_setup.afterReturnOf(relay) == AfterReturn::Off)
            wanted = false;
        else if (m_setup.afterReturnOf(relay) == AfterReturn::Restore)
            wanted = m_commanded[i];
        if (wanted == false)
            switchAsked(relay, false, SwitchSource::AfterReturn);
        else if (wanted == true && m_known[ChannelIndex(relay)] != true)
            backOn.append(relay);
    }
    for (const Channel &relay : std::as_const(backOn))
        switchAsked(relay, true, SwitchSource::AfterReturn);
    if (m_automation)
        startAutomation(true);
}

void SerialLink::later(std::function<void()> action)
{
    m_later.append(std::move(action));
    m_laterTimer->start();
}

void SerialLink::runLater()
{
    // Each in turn; what they queue comes after them.
    const QList<std::function<void()>> actions = std::exchange(m_later, {});
    for (const auto &action : actions)
        action();
}

void SerialLink::startAutomation(bool returned)
{
    if (!m_automation || !isUp())
        return;
    if (!m_automationStarted) {
        m_automationStarted = true;
        m_scheduler->start();
    }
    // Set to what the schedule last asked, when the operator wants that.
    Q_UNUSED(returned);
    setToLastEntries();
}

void SerialLink::setToLastEntries()
{
    for (int i = 0; i < 4; ++i) {
        const Channel relay = relayAt(i);
        if (!m_setup.scheduleAtStart[i])
            continue;
        const std::optional<Firing> last = m_scheduler->last(relay);
        if (!last)
            continue;
        std::optional<bool> now = knownState(relay);
        if (!now)
            now = state(relay);
        if (now != last->entry.on)
            switchFrom(relay, last->entry.on, SwitchSource::Schedule);
    }
}

void SerialLink::onScheduled(const Channel &relay, const Firing &firing)
{
    // A switch by hand holds until the next entry: each entry switches once.
    later([this, relay, on = firing.entry.on] { switchFrom(relay, on, SwitchSource::Schedule); });
}

std::optional<NextSwitch> SerialLink::nextSwitch(const Channel &relay) const
{
    // Only what this owner will do: its schedules run.
    if (!m_scheduler->isRunning() || relay.kind != Channel::Kind::Relay || m_setup.scheduleOf(relay).isEmpty())
        return std::nullopt;
    const std::optional<Firing> next = m_scheduler->next(relay);
    if (!next)
        return std::nullopt;
    return NextSwitch{next->at, next->entry.on};
}

void SerialLink::inputSeen(const Channel &input, bool state)
{
    const int m = input.number - 1;
    const std::optional<bool> before = m_inputSeen[m];
    m_inputSeen[m] = state;
    if (!m_automation)
        return;
    const bool onEdge = before == false && state;
    for (int i = 0; i < 4; ++i) {
        const std::optional<InputRule> &rule = m_setup.inputRules[i];
        if (!rule || rule->input != input.number || (rule->onlyWithoutBroker && m_brokerConnected))
            continue;
        const Channel relay = relayAt(i);
        switch (rule->mode) {
        case InputRule::Mode::Follow:
            // Also the input's first known state, at the start.
            if (before != state)
                later([this, relay, state] {
                    if (knownState(relay) != state)
                        switchFrom(relay, state, SwitchSource::Input);
                });
            break;
        case InputRule::Mode::Toggle:
            if (onEdge)
                later([this, relay] {
                    std::optional<bool> now = knownState(relay);
                    if (!now)
                        now = this->state(relay);
                    if (now)
                        switchFrom(relay, !*now, SwitchSource::Input);
                });
            break;
        case InputRule::Mode::On:
            // With an automatic off, each edge gives the relay its time anew.
            if (onEdge)
                later([this, relay] { switchFrom(relay, true, SwitchSource::Input); });
            break;
        }
    }
}
