/*
 * Turns schedule firings, input changes and a lost broker into switches wanted of relays. A due
 * firing, inputSeen(), brokerLost() and the module's return all lead to want(), which writes the
 * request into the shared account and then emits wanted() for the owner. Schedules and input rules
 * rest until setEnabled(true); the scheduler then starts at the next moduleAnswers(). Rules,
 * broker actions and inputs lie in arrays of four, with relay or input n at index n - 1.
 */
#include "Automation.h"

#include "Scheduler.h"

Automation::Automation(ChannelAccount &account, QObject *parent)
    : QObject(parent), m_account(account), m_scheduler(new Scheduler(this))
{
    connect(m_scheduler, &Scheduler::due, this, [this](const Channel &relay, const Firing &firing) {
        // A switch by hand holds until the next entry: each entry switches
        // once, now or, with the module away, when it answers again.
        want(relay, WantedSwitch{.on = firing.entry.on, .source = SwitchSource::Schedule});
    });
    connect(m_scheduler, &Scheduler::nextChanged, this, &Automation::nextSwitchChanged);
    connect(m_scheduler, &Scheduler::missed, this, [this](const Channel &relay, const Firing &firing) {
        emit notice(QStringLiteral("%1: '%2' of %3 was missed (the computer slept, or its clock jumped); not switched")
                        .arg(m_setup.label(relay), firing.entry.text,
                             firing.at.toTimeZone(m_clock.zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    });
    connect(m_scheduler, &Scheduler::sunless, this,
            [this](const Channel &relay, const ScheduleEntry &entry, const QDate &date) {
                emit notice(SunlessText(m_setup.label(relay), entry, date, date));
            });
}

void Automation::setSetup(const ChannelSetup &setup)
{
    m_setup = setup;
    m_scheduler->setSchedules(setup.schedules, setup.location);
}

void Automation::setClock(const Clock &clock)
{
    m_clock = clock;
    m_scheduler->setClock(clock);
}

void Automation::setEnabled(bool on)
{
    m_enabled = on;
    if (!on) {
        m_scheduler->stop();
        // Cleared so that the next moduleAnswers() after enabling starts the scheduler again;
        // without it the schedules would stay stopped.
        m_started = false;
    }
}

void Automation::moduleAnswers()
{
    if (!m_enabled)
        return;
    if (!m_started) {
        m_started = true;
        m_scheduler->start();
    }
    wantLastEntries();
}

bool Automation::watchesReturn() const
{
    if (!m_enabled)
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::optional<InputRule> &rule = m_setup.inputRules[i];
        // Toggle and On rules do not count: they need an edge, and after moduleGone() the first
        // state seen is none. A Follow rule acts on that first state.
        if (m_setup.scheduleAtStart[i] || (rule && rule->mode == InputRule::Mode::Follow))
            return true;
    }
    return false;
}

void Automation::want(const Channel &relay, const WantedSwitch &switchTo)
{
    // The account holds one wanted switch per relay, so a newer one replaces one not yet taken. It
    // is written before the signal, as a directly connected slot may look for it at once.
    m_account.want(relay, switchTo);
    emit wanted();
}

void Automation::wantLastEntries()
{
    // Set to what the schedule last asked, when the operator wants that.
    for (int i = 0; i < 4; ++i) {
        if (!m_setup.scheduleAtStart[i])
            continue;
        if (const std::optional<Firing> last = m_scheduler->last(Channel::relay(i + 1)))
            want(Channel::relay(i + 1), WantedSwitch{.on = last->entry.on, .source = SwitchSource::Schedule, .ifDifferent = true});
    }
}

void Automation::brokerLost()
{
    for (int i = 0; i < 4; ++i) {
        const WhenBrokerLost action = m_setup.whenBrokerLost[i];
        if (action != WhenBrokerLost::Keep)
            want(Channel::relay(i + 1), WantedSwitch{.on = action == WhenBrokerLost::On, .source = SwitchSource::BrokerLost});
    }
}

void Automation::checkClock()
{
    m_scheduler->check();
}

std::optional<NextSwitch> Automation::nextSwitch(const Channel &relay) const
{
    // Only what this owner will do: its schedules run.
    if (!m_scheduler->isRunning() || relay.kind != Channel::Kind::Relay || m_setup.scheduleOf(relay).isEmpty())
        return std::nullopt;
    const std::optional<Firing> next = m_scheduler->next(relay);
    if (!next)
        return std::nullopt;
    return NextSwitch{next->at, next->entry.on};
}

void Automation::inputSeen(const Channel &input, bool state)
{
    const int m = input.number - 1;
    const std::optional<bool> before = m_inputSeen[m];
    // Stored before the checks below, so the input is tracked also while the rules rest or the
    // broker holds a rule back; a change made meanwhile is then no edge later.
    m_inputSeen[m] = state;
    if (!m_enabled)
        return;
    // An empty optional is not equal to false, so the first state known makes no edge: false then
    // true is one, nothing then true or true then true is not.
    const bool onEdge = before == false && state;
    for (int i = 0; i < 4; ++i) {
        const std::optional<InputRule> &rule = m_setup.inputRules[i];
        // One input may drive several relays, so the loop goes on past a match.
        if (!rule || rule->input != input.number || (rule->onlyWithoutBroker && m_brokerConnected))
            continue;
        switch (rule->mode) {
        case InputRule::Mode::Follow:
            // Also the input's first known state, at the start.
            if (before != state)
                want(Channel::relay(i + 1), WantedSwitch{.on = state, .source = SwitchSource::Input, .ifDifferent = true});
            break;
        case InputRule::Mode::Toggle:
            if (onEdge)
                want(Channel::relay(i + 1), WantedSwitch{.on = false, .source = SwitchSource::Input, .toggle = true});
            break;
        case InputRule::Mode::On:
            // With an automatic off, each edge gives the relay its time anew.
            if (onEdge)
                want(Channel::relay(i + 1), WantedSwitch{.on = true, .source = SwitchSource::Input});
            break;
        }
    }
}
