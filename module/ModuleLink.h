#pragma once

#include "Channel.h"
#include "ChannelSetup.h"
#include "Kavlet.h"

#include <QObject>

#include <optional>

// A module as a front end uses it, wherever its port is: on this machine
// (SerialLink) or behind a broker and the bridge that holds the port
// (BrokerLink). The front end learns states through the signals and shows
// the link by its title and state.
class ModuleLink : public QObject
{
    Q_OBJECT

public:
    // How long a switch waits for the state that confirms it through a broker.
    static constexpr int kConfirmMs = 2000;
    // Tries at switching a pulsed relay off before giving up on it.
    static constexpr int kSwitchOffAttempts = 3;

    using QObject::QObject;

    // What the link reaches, as a front end names it: "COM 2", or "cabinet (MQTT)".
    virtual QString title() const = 0;
    virtual LinkState linkState() const = 0;
    // More about a link that is down, in words (the broker's reason); may be empty.
    virtual QString problem() const { return {}; }
    // True once the states can be used: a port at once, a broker once it
    // has given what it keeps of the module (ready() then follows once).
    virtual bool isReady() const = 0;

    // Reads the channels afresh. A port reads each in turn and says so by
    // stateRead before this returns. Through a broker the bridge is asked to
    // read all eight, and what it reads arrives as stateReported.
    virtual void read(const QList<Channel> &channels) = 0;
    // The channel's state now: a port reads it from the module; through a
    // broker it is the state the bridge last published. Empty when unknown.
    virtual std::optional<bool> state(const Channel &channel) = 0;
    // The state last read or reported; empty when unknown, and always while
    // the link is not up.
    virtual std::optional<bool> knownState(const Channel &channel) const = 0;
    // Switches a relay; switched follows, before this returns on a port,
    // within kConfirmMs through a broker.
    virtual void switchRelay(const Channel &relay, bool on) = 0;
    // The relay on, and after ms off again, the off tried up to
    // kSwitchOffAttempts times; switched follows for each, then pulseEnded.
    // Through a broker the bridge runs the time, so the relay goes off also
    // when this program goes away.
    virtual void pulseRelay(const Channel &relay, qint64 ms) = 0;
    // Cuts short what waits to go off: on a port every relay with an off
    // pending (a pulse, an automatic off) is switched off now; through a
    // broker, the relay this program pulsed.
    virtual void endTimedOffs() = 0;

    // What the module's owner says of its channels: names, and the rules it
    // enforces. A port's owner reads its own file; a bridge says it in its info.
    virtual ChannelSetup setup() const { return {}; }
    // How long until the relay goes off by itself; empty when it will not.
    virtual std::optional<qint64> msUntilOff(const Channel &relay) const
    {
        Q_UNUSED(relay);
        return std::nullopt;
    }
    // The same in whole seconds, rounded up: a relay still on has at least
    // a second to go.
    std::optional<qint64> secondsUntilOff(const Channel &relay) const
    {
        if (const std::optional<qint64> ms = msUntilOff(relay))
            return (*ms + 999) / 1000;
        return std::nullopt;
    }

signals:
    void ready();
    void stateRead(const Channel &channel, std::optional<bool> state);
    // A state the module reported on its own, or that the bridge published
    // and that differs from the one known before.
    void stateReported(const Channel &channel, bool state);
    // confirmed: the module said so in answer to the switch; state is the
    // relay's state as then known, or empty.
    void switched(const Channel &relay, bool asked, std::optional<bool> state, bool confirmed);
    // A timed off is done, a pulse's or an automatic one: switchedOff when
    // the module confirmed it.
    void pulseEnded(const Channel &relay, bool switchedOff);
    // The relay was not switched on: by, of its interlock group, was on and
    // did not go off.
    void blocked(const Channel &relay, const Channel &by);
    // A relay's timed off began, or ended (see msUntilOff).
    void timedOffChanged(const Channel &relay);
    void setupChanged();
    void linkChanged();
};

