#include "SerialLink.h"

#include "Automation.h"
#include "SettingsFile.h"

#include <QScopeGuard>
#include <QTimer>

namespace {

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
    : ModuleLink(parent), m_kavlet(kavlet), m_wakeTimer(new QTimer(this)),
      m_automation(new Automation(m_account, this)), m_laterTimer(new QTimer(this))
{
    m_wakeTimer->setSingleShot(true);
    // An off promised in so many seconds comes then, not a twentieth later.
    m_wakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_wakeTimer, &QTimer::timeout, this, &SerialLink::wake);
    m_laterTimer->setSingleShot(true);
    m_laterTimer->setInterval(0);
    connect(m_laterTimer, &QTimer::timeout, this, &SerialLink::runLater);
    connect(m_automation, &Automation::wanted, this, &SerialLink::scheduleSettle);
    connect(m_automation, &Automation::nextSwitchChanged, this, &ModuleLink::nextSwitchChanged);
    connect(m_automation, &Automation::notice, this, &ModuleLink::notice);
    m_kavlet->OnChange = [this](QObject *, char letter, bool state, TDateTime) {
        if (const auto channel = Channel::fromLetter(letter)) {
            const bool value = *shown(*channel, state);
            takeModuleState(*channel, value);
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
    m_automation->setSetup(setup);
    onPortChanged();
    emit setupChanged();
}

void SerialLink::setTitle(const QString &title)
{
    m_title = title;
    onPortChanged();
}

void SerialLink::setWatchingPresence(bool on)
{
    m_watchingPresence = on;
    planWake();
}

void SerialLink::setAutomation(bool on)
{
    m_automation->setEnabled(on);
    if (on && answers())
        m_automation->moduleAnswers();
}

void SerialLink::setClock(const Clock &clock)
{
    m_clock = clock;
    m_automation->setClock(clock);
    planWake();
}

void SerialLink::setBrokerConnected(bool connected)
{
    m_automation->setBrokerConnected(connected);
    // Back: nothing is switched back. Gone: its loss counts from now, once.
    if (connected) {
        m_brokerLostDueMs.reset();
        m_brokerLossDone = false;
    } else if (!m_brokerLostDueMs && !m_brokerLossDone && m_brokerLostAfterMs > 0) {
        m_brokerLostDueMs = m_clock.steadyMs() + m_brokerLostAfterMs;
    }
    planWake();
}

void SerialLink::applyBrokerLost()
{
    m_automation->brokerLost();
    settle();
}

void SerialLink::checkClock()
{
    m_automation->checkClock();
    wake();
}

void SerialLink::checkBrokerLoss()
{
    if (!m_brokerLostDueMs || m_clock.steadyMs() < *m_brokerLostDueMs)
        return;
    // Done once; the broker's return starts the count again.
    m_brokerLostDueMs.reset();
    m_brokerLossDone = true;
    emit notice(QStringLiteral("no broker for %1 s: each relay's WhenBrokerLost is done").arg(m_brokerLostAfterMs / 1000));
    applyBrokerLost();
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
    report.device = m_kavlet->devicePath(m_kavlet->ComNumber());
    // A device given by its path is called so, never by a COM number it has not.
    report.title = !m_title.isEmpty()                ? m_title
                   : m_kavlet->givenDevice().isEmpty() ? PortTitle(m_kavlet->ComNumber())
                                                       : m_kavlet->givenDevice();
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
        if (unknown != Unknown::Known && unknown != Unknown::LinkDown)
            trouble.unknown = unknown;
        if (channel.kind == Channel::Kind::Relay) {
            const RelayRecord &relay = m_account.relay(channel);
            trouble.note = relay.note;
            trouble.fault = relay.fault;
            trouble.faultSince = relay.faultSince;
            if (relay.blockedBy) {
                trouble.blockedBy = *relay.blockedBy;
                trouble.blockedByName = m_setup.name(*relay.blockedBy);
                trouble.blockedByOn = m_account.state(*relay.blockedBy) == true;
            }
        }
        if (trouble.unknown != Unknown::Known || trouble.note != SwitchNote::None || trouble.fault != RelayFault::None)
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
        takeModuleState(channel, *state);
    else if (answers())
        m_account.setUnknown(channel, unknownAfter(m_kavlet->lastOutcome()), now());
    return state;
}

void SerialLink::takeModuleState(const Channel &channel, bool state)
{
    const std::optional<bool> before = m_account.channel(channel).lastKnown;
    m_account.setState(channel, state, now());
    // Read or reported: a change nobody here made. The first state known is
    // no change.
    const bool seen = m_switching != channel;
    if (before && *before != state && seen)
        record(channel, state, before, ChannelEvent::moduleSource(), QString());
    if (channel.kind == Channel::Kind::Input) {
        m_automation->inputSeen(channel, state);
        return;
    }
    const RelayRecord &relay = m_account.relay(channel);
    // Seen as it would not go: it does again, whatever made it.
    if (seen && relay.fault == FaultOf(state))
        noteObeyed(channel, state, ChannelEvent::moduleSource(), QString());
    if (!state) {
        // Seen off: nothing is owed any more.
        if (relay.owedOff) {
            if (seen)
                m_account.obeyed(channel);
            pay(channel, true);
        }
        return;
    }
    // Found on with an automatic off (seen so, or still on after an off was
    // asked): it goes off after its time from now.
    const qint64 autoOffMs = m_setup.autoOffSecondsOf(channel) * 1000;
    if (autoOffMs > 0 && !relay.owedOff && (seen || m_switchingOff))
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

void SerialLink::recordCommand(const Channel &relay, bool on, SwitchSource source)
{
    const std::optional<WantedSwitch> wanted = m_account.relay(relay).wanted;
    m_account.recordCommand(relay, on, ChannelEvent::sourceOf(source, m_requester), clientOf(source), now());
    // What a rule still wanted stands against an off by a timer.
    if (wanted && !dropsWanted(source))
        m_account.want(relay, *wanted);
}

bool SerialLink::switchNow(const Channel &relay, bool on, SwitchSource source)
{
    const std::optional<bool> before = m_account.channel(relay).lastKnown;
    // A closed port sends nothing: no try, and nothing for the pace.
    const bool sent = m_kavlet->isOpen();
    m_switching = relay;
    m_switchingOff = !on;
    std::optional<bool> state = m_kavlet->ChangeState(relay.letter(), on);
    const ExchangeOutcome outcome = m_kavlet->lastOutcome();
    const bool confirmed = state == on;
    if (state) {
        takeModuleState(relay, *state);
    } else {
        // Unconfirmed: the relay is read back, or it is unknown.
        state = m_kavlet->OutputState(relay.letter());
        if (state)
            takeModuleState(relay, *state);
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
    if (sent)
        noteTry(relay, on, confirmed, outcome == ExchangeOutcome::Answered || outcome == ExchangeOutcome::Refused, source);
    emit switched(relay, on, state, confirmed, source);
    reportChanged();
    return confirmed;
}

void SerialLink::noteTry(const Channel &relay, bool on, bool confirmed, bool heard, SwitchSource source)
{
    if (confirmed) {
        noteObeyed(relay, on, ChannelEvent::sourceOf(source, m_requester), clientOf(source));
        return;
    }
    const int failures = m_account.failedTry(relay, m_clock.steadyMs());
    // Heard, and answered otherwise or refused, try after try: a contact
    // that does not move, not a line that lost a word.
    if (heard && failures >= kTriesBeforeFault && m_account.relay(relay).fault == RelayFault::None)
        startFault(relay, FaultOf(on), failures, source);
}

void SerialLink::noteObeyed(const Channel &relay, bool state, const QString &source, const QString &client)
{
    const RelayRecord &record = m_account.relay(relay);
    const int tries = record.pace.failures();
    m_account.obeyed(relay);
    if (record.fault != FaultOf(state))
        return;
    emit notice(QStringLiteral("%1 goes %2 again (%3 tries did not)")
                    .arg(m_setup.label(relay), state ? QStringLiteral("on") : QStringLiteral("off"))
                    .arg(tries));
    recordFault(relay, record.fault, true, source, client);
    m_account.setFault(relay, RelayFault::None, now());
    emit faultChanged(relay);
    reportChanged();
}

void SerialLink::startFault(const Channel &relay, RelayFault fault, int tries, SwitchSource source)
{
    m_account.setFault(relay, fault, now());
    emit notice(QStringLiteral("%1 does not go %2: %3 tries did not; tried again after 1 s, 2 s, 4 s ... at most "
                               "a minute apart while it is owed or wanted")
                    .arg(m_setup.label(relay), fault == RelayFault::StuckOn ? QStringLiteral("off") : QStringLiteral("on"))
                    .arg(tries));
    recordFault(relay, fault, false, ChannelEvent::sourceOf(source, m_requester), clientOf(source));
    emit faultChanged(relay);
    reportChanged();
}

void SerialLink::recordFault(const Channel &relay, RelayFault fault, bool ended, const QString &source,
                             const QString &client)
{
    // The state it is in: the one it would not leave, or the one it reached.
    const bool stuckOn = fault == RelayFault::StuckOn;
    const bool state = ended ? !stuckOn : stuckOn;
    ChannelEvent event;
    event.time = m_clock.now().toTimeZone(m_clock.zone);
    event.channel = relay;
    event.name = m_setup.name(relay);
    event.state = state;
    event.previous = ended ? std::optional<bool>(!state) : std::optional<bool>(state);
    event.source = source;
    event.client = client;
    event.fault = fault;
    event.faultEnded = ended;
    emit this->event(event);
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
        recordCommand(other, false, SwitchSource::Interlock);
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
    recordCommand(relay, on, source);
    if (!on)
        return switchNow(relay, false, source);
    if (const auto by = clearInterlocks(relay)) {
        // What was asked did not happen, and is not to be restored either.
        recordCommand(relay, false, source);
        refuseOn(relay, *by, source);
        return false;
    }
    // Owed before the on, so that it outlives this owner; an off owed
    // already keeps its time until the on is confirmed.
    const std::optional<OwedOff> owed = m_account.relay(relay).owedOff;
    const qint64 autoOffMs = m_setup.autoOffSecondsOf(relay) * 1000;
    if (autoOffMs > 0 && !owed)
        owe(relay, autoOffMs, false, SwitchSource::AutoOff, false);
    if (!switchNow(relay, true, source)) {
        if (!owed && m_account.relay(relay).owedOff)
            emit timedOffChanged(relay);
        return false;
    }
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
    recordCommand(relay, false, source);
    if (const auto by = clearInterlocks(relay)) {
        refuseOn(relay, *by, source);
        emit pulseEnded(relay, m_account.state(relay) == false);
        return;
    }
    // As for an on: owed before it, and counting from the confirmed on.
    if (!m_account.relay(relay).owedOff)
        owe(relay, ms, true, SwitchSource::Pulse, false);
    if (switchNow(relay, true, source)) {
        owe(relay, ms, true, SwitchSource::Pulse);
        return;
    }
    // Not confirmed on may still be on: it is switched off all the same, but
    // without waiting. Seen off, it is done already.
    if (m_account.relay(relay).owedOff)
        makeOwedOff(relay);
}

std::optional<NextSwitch> SerialLink::nextSwitch(const Channel &relay) const
{
    return m_automation->nextSwitch(relay);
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
