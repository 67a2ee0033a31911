#pragma once

#include "ModuleLink.h"

#include <QElapsedTimer>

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
    // With an after-return rule, how often an open port's module is asked
    // whether it is still there: a module that went silent and came back is
    // noticed only by an exchange.
    static constexpr int kReturnProbeMs = 1000;

    explicit SerialLink(TKavlet *kavlet, QObject *parent = nullptr);

    TKavlet *kavlet() const { return m_kavlet; }
    void setSetup(const ChannelSetup &setup);

    QString title() const override;
    LinkState linkState() const override { return m_kavlet->linkState(); }
    bool isReady() const override { return true; }
    void read(const QList<Channel> &channels) override;
    std::optional<bool> state(const Channel &channel) override;
    std::optional<bool> knownState(const Channel &channel) const override;
    // On: a relay with a pulse time is pulsed; the others of its interlock
    // groups go off first, and when one does not, this one stays off.
    void switchRelay(const Channel &relay, bool on) override;
    void pulseRelay(const Channel &relay, qint64 ms) override;
    // Sends the module a relay's state just read from it, as the window's
    // refresh does: nobody asked for a change, so no rule applies.
    void echo(const Channel &relay, bool on) { switchNow(relay, on); }
    void endTimedOffs() override;
    ChannelSetup setup() const override { return m_setup; }
    std::optional<qint64> msUntilOff(const Channel &relay) const override;

private:
    // Switches and says how it went; an unconfirmed switch is read back.
    bool switchNow(const Channel &relay, bool on);
    // Off, tried up to kSwitchOffAttempts times.
    bool switchOff(const Channel &relay);
    // What the owner asks, with the rules; true when confirmed.
    bool switchAsked(const Channel &relay, bool on);
    // Switches the relay's interlocked partners off; the one that stayed on, if any.
    std::optional<Channel> clearInterlocks(const Channel &relay);
    // A relay's state learnt: a relay found on starts its automatic off.
    void learn(const Channel &channel, std::optional<bool> state);
    // The module's value of a channel as the operator reads it.
    std::optional<bool> shown(const Channel &channel, std::optional<bool> state) const;
    void startOff(const Channel &relay, qint64 ms, bool pulse);
    void stopOff(const Channel &relay);
    void offDue(const Channel &relay);
    void onLinkChanged();
    void probe();
    void afterReturn();

    TKavlet *m_kavlet;
    ChannelSetup m_setup;
    std::array<std::optional<bool>, 8> m_known{};
    // Per relay: the timed off, whether it ends a pulse, and when it is due.
    std::array<QTimer *, 4> m_offTimers{};
    std::array<bool, 4> m_offIsPulse{};
    std::array<QElapsedTimer, 4> m_offStarted{};
    std::array<qint64, 4> m_offMs{};
    // The state this owner last commanded each relay, for a restore.
    std::array<std::optional<bool>, 4> m_commanded{};
    QTimer *m_probeTimer;
    bool m_everOpen = false;
    // The module went silent or its device away; the device it was on.
    bool m_away = false;
    QString m_awayDevice;
    bool m_returnScheduled = false;
};
