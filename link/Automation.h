#pragma once

#include "ChannelAccount.h"
#include "ChannelSetup.h"
#include "Clock.h"
#include "ModuleLink.h"

#include <QObject>

#include <array>
#include <optional>

class Scheduler;
struct Firing;

// The rules that act by themselves where the port is held for long (the
// window, the bridge): schedules by the wall clock, input rules, and what
// the bridge does when its broker has been gone too long. They switch
// nothing themselves: each writes the switch it wants into the account,
// and the owner makes it now, or when the module answers again.
class Automation : public QObject
{
    Q_OBJECT

public:
    Automation(ChannelAccount &account, QObject *parent = nullptr);

    void setSetup(const ChannelSetup &setup);
    void setClock(const Clock &clock);
    // Off: schedules and input rules rest (a command of a moment).
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    // Whether the bridge has its broker: rules for "offline" apply only
    // while it has none. Other owners have none.
    void setBrokerConnected(bool connected) { m_brokerConnected = connected; }

    // The module answers: at the first time the schedules start, and then
    // and at each return a relay is set to what its schedule last asked,
    // where the operator wants that.
    void moduleAnswers();
    // The module went silent or away: an input first seen again is no edge.
    void moduleGone() { m_inputSeen.fill(std::nullopt); }
    // Rules that act on the module's return: a schedule's state at start,
    // an input followed.
    bool watchesReturn() const;
    // An input's state, as the operator reads it, read or reported.
    void inputSeen(const Channel &input, bool state);
    // Each relay's WhenBrokerLost.
    void brokerLost();
    // Looks at the wall clock now, as the schedules' own timer does.
    void checkClock();
    std::optional<NextSwitch> nextSwitch(const Channel &relay) const;

signals:
    // Something was written into the account for the owner to make.
    void wanted();
    void nextSwitchChanged(const Channel &relay);
    // Something the rules did not do, in words for the owner's log.
    void notice(const QString &text);

private:
    void want(const Channel &relay, const WantedSwitch &switchTo);
    void wantLastEntries();

    ChannelAccount &m_account;
    ChannelSetup m_setup;
    Clock m_clock;
    Scheduler *m_scheduler;
    bool m_enabled = false;
    bool m_started = false;
    bool m_brokerConnected = false;
    // Each input as last known, for its edges.
    std::array<std::optional<bool>, 4> m_inputSeen{};
};
