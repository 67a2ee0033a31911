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

QList<Channel> relays()
{
    return Channel::all().mid(4);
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

Unknown unknownAfter(ExchangeOutcome outcome)
{
    return outcome == ExchangeOutcome::Refused ? Unknown::Refused : Unknown::NoAnswer;
}

// Timed offs and the last switch's note: the rule that switched a relay
// off by its time leaves what a schedule wanted of it standing.
bool dropsWanted(SwitchSource source)
{
    switch (source) {
    case SwitchSource::Pulse:
    case SwitchSource::AutoOff:
    case SwitchSource::Stop:
    case SwitchSource::Pending:
    case SwitchSource::Refresh:
        return false;
    default:
        return true;
    }
}

} // namespace

SerialLink::SerialLink(TKavlet *kavlet, QObject *parent)
    : ModuleLink(parent), m_kavlet(kavlet), m_wakeTimer(new QTimer(this)), m_scheduler(new Scheduler(this)),
      m_laterTimer(new QTimer(this))
{
    m_wakeTimer->setSingleShot(true);
    // An off promised in so many seconds comes then, not a twentieth later.
    m_wakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_wakeTimer, &QTimer::timeout, this, &SerialLink::wake);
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
            reportChanged();
        }
    };
    connect(m_kavlet, &SerialPortBase::linkChanged, this, &SerialLink::onPortChanged);
    // A device back by itself, also one missing since the start: nobody
    // asked for a read, so the owner reads what it does not know.
    connect(m_kavlet, &TKavlet::reopened, this, [this] { scheduleReturn(false); });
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
    planWake();
}

void SerialLink::setAutomation(bool on)
{
    m_automation = on;
    if (!on)
        m_scheduler->stop();
    else if (answers() && !m_automationStarted)
        later([this] { startAutomation(); });
}

void SerialLink::setClock(const Clock &clock)
{
    m_clock = clock;
    m_scheduler->setClock(clock);
    planWake();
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
            m_account.want(relayAt(i), action == WhenBrokerLost::On, SwitchSource::BrokerLost);
    }
    settle();
}

void SerialLink::checkClock()
{
    m_scheduler->check();
    wake();
}

bool SerialLink::answers() const
{
    const PortState state = m_kavlet->portState();
    return state == PortState::Open || state == PortState::BadData;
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
    report.troubles = troubles();
    return report;
}

QList<ChannelTrouble> SerialLink::troubles() const
{
    QList<ChannelTrouble> troubles;
    if (!answers())
        return troubles;
    for (const Channel &channel : designedOrder()) {
        ChannelTrouble trouble;
        trouble.channel = channel;
        trouble.name = m_setup.name(channel);
        const Unknown unknown = m_account.channel(channel).unknown;
        if (unknown != Unknown::None && unknown != Unknown::LinkDown)
            trouble.unknown = unknown;
        if (channel.kind == Channel::Kind::Relay) {
            const RelayRecord &relay = m_account.relay(channel);
            trouble.note = relay.note;
            if (relay.blockedBy) {
                trouble.blockedBy = *relay.blockedBy;
                trouble.blockedByName = m_setup.name(*relay.blockedBy);
                trouble.blockedByOn = m_account.state(*relay.blockedBy) == true;
            }
        }
        if (trouble.unknown != Unknown::None || trouble.note != SwitchNote::None)
            troubles.append(trouble);
    }
    return troubles;
}

void SerialLink::reportChanged()
{
    // Most changes leave the report as it was: only the troubles are
    // compared each time, the rest when the port changes.
    const QList<ChannelTrouble> now = troubles();
    if (now == m_reported.troubles)
        return;
    m_reported.troubles = now;
    emit linkChanged();
}

std::optional<bool> SerialLink::shown(const Channel &channel, std::optional<bool> state) const
{
    if (state && m_setup.isInverted(channel))
        return !*state;
    return state;
}

std::optional<bool> SerialLink::readChannel(const Channel &channel)
{
    const std::optional<bool> state = shown(channel, m_kavlet->ChannelState(channel));
    if (state)
        learn(channel, *state);
    else if (answers())
        m_account.setUnknown(channel, unknownAfter(m_kavlet->lastOutcome()), now());
    return state;
}

void SerialLink::learn(const Channel &channel, bool state)
{
    const std::optional<bool> before = m_account.channel(channel).lastKnown;
    m_account.setState(channel, state, now());
    // Read or reported: a change nobody here made. The first state known is
    // no change.
    if (before && *before != state && m_switching != channel)
        record(channel, state, before, ChannelEvent::moduleSource(), QString());
    if (channel.kind == Channel::Kind::Input) {
        inputSeen(channel, state);
        return;
    }
    const RelayRecord &relay = m_account.relay(channel);
    if (!state) {
        // Seen off: nothing is owed any more.
        if (relay.owedOff)
            pay(channel, true);
        return;
    }
    // Found on with an automatic off: it goes off after its time from now.
    const qint64 autoOffMs = m_setup.autoOffSecondsOf(channel) * 1000;
    if (autoOffMs > 0 && !relay.owedOff && m_switching != channel)
        owe(channel, autoOffMs, false, SwitchSource::AutoOff);
    if (dueNow())
        scheduleSettle();
}

void SerialLink::read(const QList<Channel> &channels)
{
    for (const Channel &channel : channels)
        emit stateRead(channel, readChannel(channel));
    if (dueNow())
        scheduleSettle();
    planWake();
    reportChanged();
}

void SerialLink::refresh()
{
    m_account.clearNotes();
    m_rereadMs = kReturnProbeMs;
    for (const Channel &channel : designedOrder()) {
        // What the window's box showed: off before anything was known.
        const bool before = m_account.channel(channel).lastKnown.value_or(false);
        const std::optional<bool> state = readChannel(channel);
        emit stateRead(channel, state);
        // The echo: a relay read in another state than shown is sent that state.
        if (channel.kind == Channel::Kind::Relay && state && *state != before)
            switchNow(channel, *state, SwitchSource::Refresh);
    }
    if (dueNow())
        scheduleSettle();
    planWake();
    reportChanged();
}

std::optional<bool> SerialLink::state(const Channel &channel)
{
    const std::optional<bool> state = readChannel(channel);
    planWake();
    reportChanged();
    return state;
}

std::optional<bool> SerialLink::knownState(const Channel &channel) const
{
    if (!answers())
        return std::nullopt;
    return m_account.state(channel);
}

QString SerialLink::clientOf(SwitchSource source) const
{
    if (source == SwitchSource::Asked)
        return m_requester.client;
    if (source == SwitchSource::Interlock)
        return m_askedClient;
    return QString();
}

void SerialLink::command(const Channel &relay, bool on, SwitchSource source)
{
    const std::optional<WantedSwitch> wanted = m_account.relay(relay).wanted;
    m_account.command(relay, on, ChannelEvent::sourceOf(source, m_requester), clientOf(source), now());
    // What a rule still wanted stands against an off by a timer.
    if (wanted && !dropsWanted(source))
        m_account.want(relay, wanted->on, wanted->source);
}

bool SerialLink::switchNow(const Channel &relay, bool on, SwitchSource source)
{
    const std::optional<bool> before = m_account.channel(relay).lastKnown;
    m_switching = relay;
    std::optional<bool> state = m_kavlet->ChangeState(relay.letter(), on);
    const ExchangeOutcome outcome = m_kavlet->lastOutcome();
    const bool confirmed = state == on;
    if (state) {
        learn(relay, *state);
    } else {
        // Unconfirmed: the relay is read back, or it is unknown.
        state = m_kavlet->OutputState(relay.letter());
        if (state)
            learn(relay, *state);
        else if (answers())
            m_account.setUnknown(relay, unknownAfter(m_kavlet->lastOutcome()), now());
    }
    m_switching.reset();
    if (confirmed)
        m_account.note(relay, SwitchNote::None);
    else
        m_account.note(relay, outcome == ExchangeOutcome::Refused ? SwitchNote::Refused : SwitchNote::Unconfirmed);
    if (state && before != state)
        record(relay, *state, before, ChannelEvent::sourceOf(source, m_requester), clientOf(source));
    emit switched(relay, on, state, confirmed, source);
    reportChanged();
    return confirmed;
}

void SerialLink::record(const Channel &channel, bool state, std::optional<bool> before, const QString &source,
                        const QString &client)
{
    ChannelEvent event;
    event.time = m_clock.now().toTimeZone(m_clock.zone);
    event.channel = channel;
    event.name = m_setup.name(channel);
    event.state = state;
    event.previous = before;
    event.source = source;
    event.client = client;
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
        std::optional<bool> state = knownState(other);
        if (!state)
            state = readChannel(other);
        // Unknown may be on: it must be seen to go off.
        if (state == false)
            continue;
        command(other, false, SwitchSource::Interlock);
        if (!switchOff(other, SwitchSource::Interlock))
            return other;
    }
    return std::nullopt;
}

void SerialLink::refuseOn(const Channel &relay, const Channel &by, SwitchSource source)
{
    m_account.note(relay, SwitchNote::Blocked, by);
    emit blocked(relay, by);
    // Shown as the module has it.
    std::optional<bool> state = knownState(relay);
    if (!state)
        state = readChannel(relay);
    emit switched(relay, true, state, false, source);
    reportChanged();
}

bool SerialLink::switchAsked(const Channel &relay, bool on, SwitchSource source)
{
    command(relay, on, source);
    if (!on)
        return switchNow(relay, false, source);
    if (const auto by = clearInterlocks(relay)) {
        // What was asked did not happen, and is not to be restored either.
        command(relay, false, source);
        refuseOn(relay, *by, source);
        return false;
    }
    // Owed before the on, so that it outlives this owner; an off owed
    // already keeps its time until the on is confirmed.
    const std::optional<OwedOff> owed = m_account.relay(relay).owedOff;
    const qint64 autoOffMs = m_setup.autoOffSecondsOf(relay) * 1000;
    if (autoOffMs > 0 && !owed)
        owe(relay, autoOffMs, false, SwitchSource::AutoOff);
    if (!switchNow(relay, true, source))
        return false;
    // Switched on anew: the automatic off counts from now, and a pulse's
    // off is dropped, since what was asked last holds.
    if (autoOffMs > 0)
        owe(relay, autoOffMs, false, SwitchSource::AutoOff);
    else if (owed && owed->pulse)
        pay(relay, false);
    return true;
}

void SerialLink::switchRelay(const Channel &relay, bool on)
{
    switchFrom(relay, on, SwitchSource::Asked);
    planWake();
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
    planWake();
}

void SerialLink::pulseFrom(const Channel &relay, qint64 ms, SwitchSource source)
{
    const QString before = std::exchange(m_askedClient, source == SwitchSource::Asked ? m_requester.client : QString());
    const auto restore = qScopeGuard([&] { m_askedClient = before; });
    // A pulse ends off, and so it is restored.
    command(relay, false, source);
    if (const auto by = clearInterlocks(relay)) {
        refuseOn(relay, *by, source);
        emit pulseEnded(relay, m_account.state(relay) == false);
        return;
    }
    // As for an on: owed before it, and counting from the confirmed on.
    if (!m_account.relay(relay).owedOff)
        owe(relay, ms, true, SwitchSource::Pulse);
    if (switchNow(relay, true, source)) {
        owe(relay, ms, true, SwitchSource::Pulse);
        return;
    }
    // Not confirmed on may still be on: it is switched off all the same, but
    // without waiting. Seen off, it is done already.
    if (m_account.relay(relay).owedOff)
        makeOwedOff(relay);
}

void SerialLink::owe(const Channel &relay, qint64 ms, bool pulse, SwitchSource source)
{
    OwedOff off;
    off.dueMs = m_clock.steadyMs() + ms;
    off.dueWall = now().addMSecs(ms);
    off.pulse = pulse;
    off.source = source;
    m_account.oweOff(relay, off);
    writePendingOffs();
    emit timedOffChanged(relay);
    planWake();
}

void SerialLink::pay(const Channel &relay, bool off)
{
    if (!m_account.payOff(relay))
        return;
    writePendingOffs();
    emit timedOffChanged(relay);
    if (off)
        emit pulseEnded(relay, true);
    planWake();
}

std::optional<qint64> SerialLink::msUntilOff(const Channel &relay) const
{
    if (relay.kind != Channel::Kind::Relay)
        return std::nullopt;
    const std::optional<OwedOff> &owed = m_account.relay(relay).owedOff;
    // An off tried and not done waits for the module, not for a time.
    if (!owed || owed->tried)
        return std::nullopt;
    return qMax<qint64>(0, owed->dueMs - m_clock.steadyMs());
}

bool SerialLink::dueNow() const
{
    const qint64 now = m_clock.steadyMs();
    for (const Channel &relay : relays()) {
        const RelayRecord &record = m_account.relay(relay);
        if (record.wanted || (record.owedOff && record.owedOff->dueMs <= now))
            return true;
    }
    return false;
}

void SerialLink::scheduleSettle()
{
    if (m_settleScheduled)
        return;
    m_settleScheduled = true;
    later([this] {
        m_settleScheduled = false;
        settle();
    });
}

void SerialLink::settle()
{
    if (m_settling)
        return;
    m_settling = true;
    const auto done = qScopeGuard([this] { m_settling = false; });
    settleOffs();
    settleWants();
    planWake();
    reportChanged();
}

void SerialLink::settleOffs()
{
    const qint64 now = m_clock.steadyMs();
    for (const Channel &relay : relays()) {
        const std::optional<OwedOff> owed = m_account.relay(relay).owedOff;
        if (!owed || owed->dueMs > now)
            continue;
        if (!m_kavlet->isOpen()) {
            // Said once: whoever waits for it knows the relay may be on still.
            if (!owed->tried) {
                m_account.markTried(relay, true);
                emit timedOffChanged(relay);
                emit pulseEnded(relay, false);
            }
            continue;
        }
        // Tried once at its time; after that only a module that answers is asked.
        if (owed->tried && !answers())
            continue;
        makeOwedOff(relay);
    }
}

bool SerialLink::makeOwedOff(const Channel &relay)
{
    const std::optional<OwedOff> owed = m_account.relay(relay).owedOff;
    if (!owed)
        return true;
    if (knownState(relay) == false) {
        pay(relay, true);
        return true;
    }
    command(relay, false, owed->source);
    if (switchOff(relay, owed->source)) {
        pay(relay, true);
        return true;
    }
    // Still owed, with its deadline: done when the module answers again.
    m_account.markTried(relay, true);
    emit timedOffChanged(relay);
    emit pulseEnded(relay, false);
    return false;
}

void SerialLink::settleWants()
{
    if (!answers())
        return;
    for (const bool on : {false, true}) {
        for (const Channel &relay : relays()) {
            const std::optional<WantedSwitch> wanted = m_account.relay(relay).wanted;
            if (!wanted || wanted->on != on)
                continue;
            m_account.takeWanted(relay);
            switchFrom(relay, wanted->on, wanted->source);
            // The module went away on the way: still wanted when it is back.
            // Refused or blocked by a module that answers, it is given up.
            if (!answers() && m_account.state(relay) != wanted->on)
                m_account.want(relay, wanted->on, wanted->source);
        }
    }
}

void SerialLink::endTimedOffs()
{
    if (!m_kavlet->isOpen())
        return;
    // Every off owed, also one that failed before.
    for (const Channel &relay : relays()) {
        if (!m_account.relay(relay).owedOff)
            continue;
        command(relay, false, SwitchSource::Stop);
        if (switchOff(relay, SwitchSource::Stop)) {
            pay(relay, true);
        } else {
            m_account.markTried(relay, true);
            emit timedOffChanged(relay);
            emit pulseEnded(relay, false);
        }
    }
    planWake();
}

void SerialLink::writePendingOffs()
{
    if (!m_pending.isKept() || m_pendingDevice.isEmpty())
        return;
    QList<PendingOffs::Entry> entries;
    for (const Channel &relay : relays()) {
        if (const std::optional<OwedOff> &owed = m_account.relay(relay).owedOff)
            entries.append({relay.number, owed->dueWall, owed->pulse});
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
    // here switches that module any more, nor is what was seen of it a
    // state of this one.
    for (const Channel &relay : relays()) {
        if (m_account.payOff(relay))
            emit timedOffChanged(relay);
    }
    if (!m_pendingDevice.isEmpty())
        m_account.forgetAll();
    m_pendingDevice = device;
    QString problem;
    const QList<PendingOffs::Entry> entries = m_pending.load(device, &problem);
    if (!problem.isEmpty())
        emit stateFileProblem(problem, true);
    const QDateTime wall = now();
    const qint64 steady = m_clock.steadyMs();
    for (const PendingOffs::Entry &entry : entries) {
        OwedOff off;
        // An off taken over keeps the time it was owed at.
        off.dueMs = steady + wall.msecsTo(entry.due);
        off.dueWall = entry.due;
        off.pulse = entry.pulse;
        off.source = SwitchSource::Pending;
        m_account.oweOff(relayAt(entry.relay - 1), off);
        emit timedOffChanged(relayAt(entry.relay - 1));
    }
    writePendingOffs();
    // Those due go off now, before the new owner does anything else.
    settleOffs();
    planWake();
}

void SerialLink::onPortChanged()
{
    const QString device = m_kavlet->devicePath(m_kavlet->ComNumber());
    if (answers()) {
        if (m_away) {
            const bool sameModule = device == m_awayDevice;
            // Another module: nothing commanded or seen before applies to it.
            if (!sameModule)
                m_account.forgetAll();
            scheduleReturn(sameModule);
        }
        if (m_automation && !m_automationStarted)
            later([this] { startAutomation(); });
        for (const Channel &channel : Channel::all()) {
            if (m_account.channel(channel).unknown == Unknown::LinkDown)
                m_account.setUnknown(channel, Unknown::NotRead, now());
        }
        m_away = false;
        m_everOpen = true;
    } else {
        // What was known of a port that closed or went silent is known no more;
        // an input first seen again is no edge, as at the start.
        m_account.setAllUnknown(Unknown::LinkDown, now());
        m_inputSeen.fill(std::nullopt);
        if (m_everOpen && !m_away) {
            m_away = true;
            m_awayDevice = device;
        }
    }
    planWake();
    // Said once for each change a front end can show.
    const LinkReport now = report();
    if (now == m_reported)
        return;
    m_reported = now;
    emit linkChanged();
}

void SerialLink::scheduleReturn(bool sameModule)
{
    if (m_returnScheduled)
        return;
    m_returnScheduled = true;
    // Not inside the exchange that heard it: what follows makes exchanges of its own.
    later([this, sameModule] { afterReturn(sameModule); });
}

void SerialLink::afterReturn(bool sameModule)
{
    m_returnScheduled = false;
    m_rereadMs = kReturnProbeMs;
    if (!answers())
        return;
    // As it is now, then what its return asks, then what is owed.
    const QList<Channel> unknown = unknownToRead();
    if (!unknown.isEmpty())
        read(unknown);
    if (!answers())
        return;
    if (sameModule) {
        for (const Channel &relay : relays()) {
            const AfterReturn rule = m_setup.afterReturnOf(relay);
            const std::optional<RelayOrder> &commanded = m_account.relay(relay).commanded;
            if (rule == AfterReturn::Off && knownState(relay) != false)
                m_account.want(relay, false, SwitchSource::AfterReturn);
            else if (rule == AfterReturn::Restore && commanded && knownState(relay) != commanded->on)
                m_account.want(relay, commanded->on, SwitchSource::AfterReturn);
        }
        if (m_automation && m_automationStarted)
            wantLastEntries();
    }
    settle();
}

bool SerialLink::returnRules() const
{
    for (const Channel &relay : relays()) {
        if (m_setup.afterReturnOf(relay) != AfterReturn::Keep)
            return true;
    }
    return false;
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

QList<Channel> SerialLink::unknownToRead() const
{
    QList<Channel> unknown;
    for (const Channel &channel : designedOrder()) {
        const Unknown why = m_account.channel(channel).unknown;
        if (why == Unknown::NotRead || why == Unknown::NoAnswer || why == Unknown::LinkDown)
            unknown.append(channel);
    }
    return unknown;
}

bool SerialLink::needsProbe() const
{
    if (!m_kavlet->isOpen())
        return false;
    const bool watching = m_watchingPresence || returnRules() || automationWatchesReturn();
    if (!answers())
        return watching || m_account.owesAnything();
    // Nothing stays unknown without a reason while the module answers; the
    // first read is the front end's.
    for (const Channel &channel : Channel::all()) {
        if (m_account.channel(channel).unknown == Unknown::NoAnswer)
            return true;
    }
    return watching;
}

void SerialLink::planWake()
{
    const qint64 now = m_clock.steadyMs();
    if (!needsProbe())
        m_nextProbeMs = -1;
    else if (m_nextProbeMs < 0)
        m_nextProbeMs = now + (answers() ? m_rereadMs : kReturnProbeMs);
    std::optional<qint64> next = m_account.nextDeadline();
    if (m_nextProbeMs >= 0 && (!next || m_nextProbeMs < *next))
        next = m_nextProbeMs;
    if (m_clock.manual)
        return;
    if (!next)
        m_wakeTimer->stop();
    else
        m_wakeTimer->start(int(qBound<qint64>(0, *next - now, 24LL * 3600 * 1000)));
}

void SerialLink::wake()
{
    if (m_nextProbeMs >= 0 && m_clock.steadyMs() >= m_nextProbeMs) {
        m_nextProbeMs = -1;
        probe();
    }
    settle();
}

void SerialLink::probe()
{
    if (!m_kavlet->isOpen())
        return;
    if (answers()) {
        const QList<Channel> unknown = unknownToRead();
        if (!unknown.isEmpty()) {
            read(unknown);
            // Still unanswered: asked again later, not in a loop.
            const bool again = !unknownToRead().isEmpty();
            m_rereadMs = again ? qMin(2 * m_rereadMs, kLongestRereadMs) : kReturnProbeMs;
            m_nextProbeMs = -1;
            planWake();
            return;
        }
    }
    // The first relay's state: any answer says the module is there.
    const Channel relay = relayAt(0);
    const std::optional<bool> before = knownState(relay);
    const std::optional<bool> state = shown(relay, m_kavlet->Probe(relay.letter()));
    if (state && answers()) {
        learn(relay, *state);
        if (before != state)
            emit stateRead(relay, state);
    }
    reportChanged();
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

void SerialLink::startAutomation()
{
    if (!m_automation || !answers() || m_automationStarted)
        return;
    m_automationStarted = true;
    m_scheduler->start();
    wantLastEntries();
    settle();
}

void SerialLink::wantLastEntries()
{
    // Set to what the schedule last asked, when the operator wants that.
    for (int i = 0; i < 4; ++i) {
        const Channel relay = relayAt(i);
        if (!m_setup.scheduleAtStart[i])
            continue;
        const std::optional<Firing> last = m_scheduler->last(relay);
        if (!last)
            continue;
        std::optional<bool> state = knownState(relay);
        if (!state)
            state = readChannel(relay);
        if (state != last->entry.on)
            m_account.want(relay, last->entry.on, SwitchSource::Schedule);
    }
}

void SerialLink::onScheduled(const Channel &relay, const Firing &firing)
{
    // A switch by hand holds until the next entry: each entry switches once,
    // now or, with the module away, when it answers again.
    m_account.want(relay, firing.entry.on, SwitchSource::Schedule);
    scheduleSettle();
    planWake();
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
                    if (knownState(relay) != state) {
                        m_account.want(relay, state, SwitchSource::Input);
                        settle();
                    }
                });
            break;
        case InputRule::Mode::Toggle:
            if (onEdge)
                later([this, relay] {
                    std::optional<bool> now = knownState(relay);
                    if (!now)
                        now = readChannel(relay);
                    if (now) {
                        m_account.want(relay, !*now, SwitchSource::Input);
                        settle();
                    }
                });
            break;
        case InputRule::Mode::On:
            // With an automatic off, each edge gives the relay its time anew.
            if (onEdge)
                later([this, relay] {
                    m_account.want(relay, true, SwitchSource::Input);
                    settle();
                });
            break;
        }
    }
}
