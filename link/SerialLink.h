#pragma once

#include "Clock.h"
#include "Kavlet.h"
#include "ModuleLink.h"
#include "PendingOffs.h"

#include <QDeadlineTimer>

#include <array>
#include <functional>

class QTimer;
class Scheduler;
struct Firing;

// A module on a serial port of this machine, through a TKavlet that the
// owner opens and closes. Every call is an exchange with the module.
//
// Whoever holds the port enforces the channels' rules here, and nowhere
// else: inverted inputs, interlocks, timed offs, what a relay does when the
// module comes back and, where the port is held for long, schedules and
// input rules.
class SerialLink : public ModuleLink
{
    Q_OBJECT

public:
    // How often an open port's module is asked whether it is still there,
    // while something needs to know (a rule for its return, a watch): a
    // module that went silent and came back is noticed only by an exchange.
    static constexpr int kReturnProbeMs = 1000;

    explicit SerialLink(TKavlet *kavlet, QObject *parent = nullptr);
    ~SerialLink() override;

    TKavlet *kavlet() const { return m_kavlet; }
    void setSetup(const ChannelSetup &setup);
    // Asks the module now and then whether it is there, also without a
    // rule that needs it, so that silence and a return are seen.
    void setWatchingPresence(bool on);
    // The rules that act by themselves, schedules and input rules, run
    // where the port is held for long (the window, the bridge); a command
    // of a moment leaves them be.
    void setAutomation(bool on);
    // The wall clock and time zone that schedules and pending offs keep.
    void setClock(const Clock &clock);
    // Where the offs still owed are kept across the owner's death.
    void setPendingOffs(const PendingOffs &store) { m_pending = store; }
    // The offs that an owner before this one left owed on the open port's
    // device: those due go off now, the others at their time. Done by
    // whoever opens the port, once it is open.
    void takeOverPendingOffs();
    // Whether the bridge has its broker: rules for "offline" apply only
    // while it has none. Other owners have none.
    void setBrokerConnected(bool connected);
    // The bridge has been without its broker for too long: each relay's
    // WhenBrokerLost is done.
    void applyBrokerLost();
    // Looks at the wall clock now, as the schedules' own timer does.
    void checkClock();

    LinkReport report() const override;
    bool isReady() const override { return true; }
    void read(const QList<Channel> &channels) override;
    std::optional<bool> state(const Channel &channel) override;
    std::optional<bool> knownState(const Channel &channel) const override;
    // On: a relay with a pulse time is pulsed; the others of its interlock
    // groups go off first, and when one does not, this one stays off.
    void switchRelay(const Channel &relay, bool on) override;
    void echo(const Channel &relay, bool on) override { switchNow(relay, on, SwitchSource::Refresh); }
    void pulseRelay(const Channel &relay, qint64 ms) override;
    void endTimedOffs() override;
    void stop() override { endTimedOffs(); }
    ChannelSetup setup() const override { return m_setup; }
    std::optional<qint64> msUntilOff(const Channel &relay) const override;
    std::optional<NextSwitch> nextSwitch(const Channel &relay) const override;

private:
    // Switches and says how it went; an unconfirmed switch is read back.
    bool switchNow(const Channel &relay, bool on, SwitchSource source);
    // Off, tried up to kSwitchOffAttempts times.
    bool switchOff(const Channel &relay, SwitchSource source);
    // What a person or a rule asks, with every rule: a pulsed relay pulses.
    void switchFrom(const Channel &relay, bool on, SwitchSource source);
    void pulseFrom(const Channel &relay, qint64 ms, SwitchSource source);
    // The rules of an on or off; true when confirmed.
    bool switchAsked(const Channel &relay, bool on, SwitchSource source);
    // Switches the relay's interlocked partners off; the one that stayed on
    // (or unheard), if any.
    std::optional<Channel> clearInterlocks(const Channel &relay);
    // A relay's state learnt: a relay found on starts its automatic off; an
    // input's state may start its rules.
    void learn(const Channel &channel, std::optional<bool> state);
    // The module's value of a channel as the operator reads it.
    std::optional<bool> shown(const Channel &channel, std::optional<bool> state) const;
    bool isUp() const { return m_kavlet->portState() == PortState::Open; }
    void startOff(const Channel &relay, qint64 ms, bool pulse, SwitchSource source);
    void stopOff(const Channel &relay);
    void offDue(const Channel &relay, SwitchSource source);
    // The off owed, in the file, before the relay is switched on; and gone
    // when no longer owed.
    void promiseOff(const Channel &relay, qint64 ms, bool pulse);
    void forgetOff(const Channel &relay);
    void writePendingOffs();
    void onPortChanged();
    void updateProbe();
    // Rules that act on the module's return: a schedule's state at start, an
    // input followed.
    bool automationWatchesReturn() const;
    void probe();
    void afterReturn();
    // Done after the exchange under way, never inside it.
    void later(std::function<void()> action);
    void runLater();
    // The rules that act by themselves begin: at the first open, and again
    // when the module returns.
    void startAutomation(bool returned);
    void setToLastEntries();
    void inputSeen(const Channel &input, bool state);
    // The channel's event, when its state differs from the last one said.
    void record(const Channel &channel, bool state, const QString &source, const QString &client);
    void onScheduled(const Channel &relay, const Firing &firing);

    TKavlet *m_kavlet;
    ChannelSetup m_setup;
    std::array<std::optional<bool>, 8> m_known{};
    // Per relay: the timed off, whether it ends a pulse, when it is due and
    // what makes it.
    std::array<QTimer *, 4> m_offTimers{};
    std::array<bool, 4> m_offIsPulse{};
    std::array<QDeadlineTimer, 4> m_offDue{};
    std::array<SwitchSource, 4> m_offSource{};
    // The state this owner last commanded each relay, for a restore.
    std::array<std::optional<bool>, 4> m_commanded{};
    QTimer *m_probeTimer;
    bool m_watchingPresence = false;
    bool m_everOpen = false;
    // The module went silent or its device away; the device it was on.
    bool m_away = false;
    QString m_awayDevice;
    bool m_returnScheduled = false;
    LinkReport m_reported;

    Clock m_clock;
    PendingOffs m_pending;
    // The offs owed on the open port's device, as its file has them.
    QString m_pendingDevice;
    std::array<std::optional<QDateTime>, 4> m_pendingDue{};
    std::array<bool, 4> m_pendingPulse{};
    bool m_automation = false;
    bool m_automationStarted = false;
    bool m_brokerConnected = false;
    Scheduler *m_scheduler;
    // Each input as last known, for its edges.
    std::array<std::optional<bool>, 4> m_inputSeen{};
    // Each channel's state as its last event said it; kept while the module
    // is away, so that a change meanwhile is an event on its return.
    std::array<std::optional<bool>, 8> m_eventState{};
    // A switch of this owner is under way: what it learns is no report.
    bool m_switching = false;
    // Who asked for the switch under way, for the interlock's offs it makes.
    QString m_askedClient;
    // The last problem writing the pending offs, empty after a success.
    QString m_writeProblem;
    QList<std::function<void()>> m_later;
    QTimer *m_laterTimer;
};
