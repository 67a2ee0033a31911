#pragma once

#include "AfterExchange.h"
#include "BrokerLossClock.h"
#include "ChannelAccount.h"
#include "Clock.h"
#include "Kavlet.h"
#include "ModuleLink.h"
#include "OffsFile.h"
#include "ProbePace.h"
#include "RelayFaultWatch.h"
#include "SerialDevice.h"

#include <array>
#include <functional>

class Automation;
class QTimer;

// A module on a serial port of this machine, through a TKavlet that the
// owner opens and closes. Every call is an exchange with the module.
//
// Whoever holds the port keeps the channels' account here, and nowhere
// else: what the module said of each channel, what was commanded, and what
// is owed. The rules (inverted inputs, interlocks, timed offs, what a relay
// does when the module comes back and, where the port is held for long,
// schedules and input rules) write what they want into the account; the
// account is settled whenever the module answers, so that what could not be
// done while it was away is done once it is back.
class SerialLink : public ModuleLink
{
    Q_OBJECT

public:
    // How often the module is asked whether it is there while something
    // needs to know (something owed, a rule for its return, a watch), and
    // how often what is unknown is read again while it answers.
    static constexpr int kReturnProbeMs = ProbePace::kReturnProbeMs;
    // A channel that keeps going unanswered (a module that always answers
    // late) is read again less and less often, down to this.
    static constexpr int kLongestRereadMs = ProbePace::kLongestRereadMs;

    explicit SerialLink(TKavlet *kavlet, QObject *parent = nullptr);
    ~SerialLink() override;

    void setSetup(const ChannelSetup &setup);
    // How the front end names the port; empty: "COM n", or the path of a
    // device given by its path.
    void setTitle(const QString &title);
    // Asks the module now and then whether it is there, also without a
    // rule that needs it, so that silence and a return are seen.
    void setWatchingPresence(bool on);
    // The rules that act by themselves, schedules and input rules, run
    // where the port is held for long (the window, the bridge); a command
    // of a moment leaves them be.
    void setAutomation(bool on);
    // The clocks that schedules, timed offs and pending offs keep.
    void setClock(const Clock &clock);
    // Where the offs still owed are kept across the owner's death, each
    // device's by its identity among the system's stable names of devices.
    void setPendingOffs(const PendingOffs &store) { m_offsFile.setStore(store); }
    void setStableNameFolder(const QString &folder) { m_offsFile.setStableNameFolder(folder); }
    // The offs that an owner before this one left owed on the open port's
    // device: those due go off now, the others at their time. Done by
    // whoever opens the port, once it is open.
    void takeOverPendingOffs();
    // Whether the bridge has its broker: rules for "offline" apply only
    // while it has none. Other owners have none. Without it for
    // setBrokerLostAfterMs on the link's own clock, each relay's
    // WhenBrokerLost is wanted (once for each time the broker goes).
    void setBrokerConnected(bool connected);
    void setBrokerLostAfterMs(qint64 ms) { m_brokerLoss.setAfterMs(ms); }
    // The bridge has been without its broker for too long: each relay's
    // WhenBrokerLost is wanted, and made now or when the module answers.
    void applyBrokerLost();
    // Looks at the clocks now, as its own timers do: schedules, timed offs,
    // and the question whether the module is back. Under a manual clock
    // this is the only way time passes for the link.
    void checkClock();

    const ChannelAccount &account() const { return m_account; }

    LinkReport report() const override;
    bool isReady() const override { return true; }
    void read(const QList<Channel> &channels) override;
    void refresh() override;
    std::optional<bool> state(const Channel &channel) override;
    std::optional<bool> knownState(const Channel &channel) const override;
    // On: a relay with a pulse time is pulsed; the others of its interlock
    // groups go off first, and when one does not, this one stays off.
    void switchRelay(const Channel &relay, bool on) override;
    void pulseRelay(const Channel &relay, qint64 ms) override;
    void endTimedOffs() override;
    void stop() override { endTimedOffs(); }
    ChannelSetup setup() const override { return m_setup; }
    std::optional<qint64> msUntilOff(const Channel &relay) const override;
    std::optional<NextSwitch> nextSwitch(const Channel &relay) const override;
    RelayFault fault(const Channel &relay) const override { return m_account.relay(relay).fault; }
    QDateTime faultSince(const Channel &relay) const override { return m_account.relay(relay).faultSince; }

    static constexpr int kTriesBeforeFault = RelayFaultWatch::kTriesBeforeFault;

private:
    // Why a channel is unknown after an exchange that did not say it.
    static Unknown unknownAfter(ExchangeOutcome outcome);
    // The module answers: the port is open, and it is not silent.
    bool answers() const;
    QDateTime now() const { return m_clock.now(); }
    // Reads one channel into the account; empty, and why in the account,
    // when the module did not say.
    std::optional<bool> readChannel(const Channel &channel);
    // A state the module said; a relay's owed off is paid when it is seen
    // off, and owed when it is found on with an automatic off.
    void takeModuleState(const Channel &channel, bool state);
    // The module's value of a channel as the operator reads it.
    std::optional<bool> shown(const Channel &channel, std::optional<bool> state) const;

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
    // Says that the relay was not switched on, and how it stands.
    void refuseOn(const Channel &relay, const Channel &by, SwitchSource source);
    // Records the command in the account, for its source and client.
    void recordCommand(const Channel &relay, bool on, SwitchSource source);
    QString clientOf(SwitchSource source) const;

    // The account's owed offs, kept in the state file at every change;
    // tell: said now, not only once the switch it belongs to is done.
    void owe(const Channel &relay, qint64 ms, bool pulse, SwitchSource source, bool tell = true);
    // Done or no longer owed; off: the relay is off, so the timed off ended.
    void pay(const Channel &relay, bool off);
    void writePendingOffs();

    // Carries out what is owed and due, once: the offs first, then what
    // the rules wanted, so that the interlocks hold. What did not go as
    // asked waits for its pace; running it again changes nothing that is
    // right already.
    void settle();
    void settleOffs();
    void settleWants();
    // One wanted switch: made, still wanted (tried again at its pace), or
    // given up with a notice.
    void settleWant(const Channel &relay, const WantedSwitch &wanted);
    // True when the off was done (or the relay found off).
    bool makeOwedOff(const Channel &relay);
    void scheduleSettle();
    bool dueNow() const;

    void onPortChanged();
    // What the module answers again: what is unknown is read, and the
    // rules for its return are wanted; sameModule: the one that went away.
    void afterReturn(bool sameModule);
    void scheduleReturn(bool sameModule);
    // The next moment to look at the clocks: a deadline, or a probe.
    void planWake();
    void wake();
    // The broker's loss, once it is due.
    void checkBrokerLoss();
    bool needsProbe() const;
    void probe();
    QList<Channel> unknownToRead() const;
    bool returnRules() const;

    // linkChanged, when what a front end shows of the link changed.
    void reportChanged();
    QList<ChannelTrouble> troubles() const;

    TKavlet *m_kavlet;
    ChannelSetup m_setup;
    ChannelAccount m_account;
    QTimer *m_wakeTimer;
    ProbePace m_probe;
    bool m_watchingPresence = false;
    bool m_everOpen = false;
    // The module went silent or its device away; the device it was on.
    bool m_away = false;
    QString m_awayDevice;
    bool m_returnScheduled = false;
    BrokerLossClock m_brokerLoss;
    LinkReport m_reported;
    QString m_title;

    Clock m_clock;
    OffsFile m_offsFile;
    Automation *m_automation;
    RelayFaultWatch m_faults;
    // The relay whose switch is under way: what is learnt of it is no report.
    std::optional<Channel> m_switching;
    bool m_switchingOff = false;
    // Who asked for the switch under way, for the interlock's offs it makes.
    QString m_askedClient;
    bool m_settling = false;
    bool m_settleScheduled = false;
    // A settle was asked for while one ran: it runs after it.
    bool m_settleAgain = false;
    // Done after the exchange under way, never inside it.
    AfterExchange *m_later;
};
