#pragma once

#include "Kavlet.h"
#include "ModuleLink.h"

#include <QDeadlineTimer>

#include <array>

class QTimer;

// A module on a serial port of this machine, through a TKavlet that the
// owner opens and closes. Every call is an exchange with the module.
//
// Whoever holds the port enforces the channels' rules here, and nowhere
// else: inverted inputs, interlocks, timed offs and what a relay does when
// the module comes back.
class SerialLink : public ModuleLink
{
    Q_OBJECT

public:
    // How often an open port's module is asked whether it is still there,
    // while something needs to know (a rule for its return, a watch): a
    // module that went silent and came back is noticed only by an exchange.
    static constexpr int kReturnProbeMs = 1000;

    explicit SerialLink(TKavlet *kavlet, QObject *parent = nullptr);

    TKavlet *kavlet() const { return m_kavlet; }
    void setSetup(const ChannelSetup &setup);
    // Asks the module now and then whether it is there, also without a
    // rule that needs it, so that silence and a return are seen.
    void setWatchingPresence(bool on);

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

private:
    // Switches and says how it went; an unconfirmed switch is read back.
    bool switchNow(const Channel &relay, bool on, SwitchSource source);
    // Off, tried up to kSwitchOffAttempts times.
    bool switchOff(const Channel &relay, SwitchSource source);
    // What the owner asks, with the rules; true when confirmed.
    bool switchAsked(const Channel &relay, bool on, SwitchSource source);
    // Switches the relay's interlocked partners off; the one that stayed on
    // (or unheard), if any.
    std::optional<Channel> clearInterlocks(const Channel &relay);
    // A relay's state learnt: a relay found on starts its automatic off.
    void learn(const Channel &channel, std::optional<bool> state);
    // The module's value of a channel as the operator reads it.
    std::optional<bool> shown(const Channel &channel, std::optional<bool> state) const;
    bool isUp() const { return m_kavlet->portState() == PortState::Open; }
    void startOff(const Channel &relay, qint64 ms, bool pulse);
    void stopOff(const Channel &relay);
    void offDue(const Channel &relay, SwitchSource source);
    void onPortChanged();
    void updateProbe();
    void probe();
    void afterReturn();

    TKavlet *m_kavlet;
    ChannelSetup m_setup;
    std::array<std::optional<bool>, 8> m_known{};
    // Per relay: the timed off, whether it ends a pulse, and when it is due.
    std::array<QTimer *, 4> m_offTimers{};
    std::array<bool, 4> m_offIsPulse{};
    std::array<QDeadlineTimer, 4> m_offDue{};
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
};
