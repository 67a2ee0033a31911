#pragma once

#include "Channel.h"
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
    // Cuts a pulse under way short: the relay is switched off now.
    virtual void endPulse() = 0;

signals:
    void ready();
    void stateRead(const Channel &channel, std::optional<bool> state);
    // A state the module reported on its own, or that the bridge published
    // and that differs from the one known before.
    void stateReported(const Channel &channel, bool state);
    // confirmed: the module said so in answer to the switch; state is the
    // relay's state as then known, or empty.
    void switched(const Channel &relay, bool asked, std::optional<bool> state, bool confirmed);
    void pulseEnded(const Channel &relay, bool switchedOff);
    void linkChanged();
};

// Index of a channel in an array of all eight: inputs 0-3, relays 4-7.
inline int ChannelIndex(const Channel &channel)
{
    return (channel.kind == Channel::Kind::Input ? 0 : 4) + channel.number - 1;
}
