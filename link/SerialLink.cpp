#include "SerialLink.h"

#include "Automation.h"
#include "LinkEvents.h"
#include "LinkTroubles.h"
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

} // namespace

Unknown SerialLink::unknownAfter(ExchangeOutcome outcome)
{
    return outcome == ExchangeOutcome::Refused ? Unknown::Refused : Unknown::NoAnswer;
}

SerialLink::SerialLink(TKavlet *kavlet, QObject *parent)
    : ModuleLink(parent), m_kavlet(kavlet), m_wakeTimer(new QTimer(this)),
      m_automation(new Automation(m_account, this)),
      m_faults(m_account, m_setup, m_clock,
               {.notice = [this](const QString &text) { emit notice(text); },
                .event = [this](const ChannelEvent &event) { emit this->event(event); },
                .changed =
                    [this](const Channel &relay) {
                        emit faultChanged(relay);
                        reportChanged();
                    }}),
      m_later(new AfterExchange(this))
{
    m_wakeTimer->setSingleShot(true);
    // An off promised in so many seconds comes then, not a twentieth later.
    m_wakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_wakeTimer, &QTimer::timeout, this, &SerialLink::wake);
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
    // Back: nothing is switched back.
    m_brokerLoss.connected(connected, m_clock.steadyMs());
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
    return answers() ? TroublesOf(m_account, m_setup) : QList<ChannelTrouble>();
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
        emit event(LinkEvents::change(m_clock, m_setup, channel, state, before, ChannelEvent::moduleSource(), QString()));
    if (channel.kind == Channel::Kind::Input) {
        m_automation->inputSeen(channel, state);
        return;
    }
    const RelayRecord &relay = m_account.relay(channel);
    // Seen as it would not go: it does again, whatever made it.
    if (seen && relay.fault == FaultOf(state))
        m_faults.obeyed(channel, state, ChannelEvent::moduleSource(), QString());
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
    m_probe.afresh();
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

std::optional<NextSwitch> SerialLink::nextSwitch(const Channel &relay) const
{
    return m_automation->nextSwitch(relay);
}
