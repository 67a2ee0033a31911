#pragma once

#include "Channel.h"
#include "ChannelEvent.h"
#include "ChannelSetup.h"
#include "LinkReport.h"
#include "SwitchSource.h"

#include <QObject>

#include <array>
#include <optional>

class QTimer;

// What a relay's schedule does next: switch it on or off, at that moment.
struct NextSwitch
{
    QDateTime at;
    bool on = false;

    friend bool operator==(const NextSwitch &, const NextSwitch &) = default;
};

// A module as a front end uses it, wherever its port is: on this machine
// (SerialLink) or behind a broker and the bridge that holds the port
// (BrokerLink). The front end learns states through the signals and shows
// the link by its report; it never asks which of the two it has.
class ModuleLink : public QObject
{
    Q_OBJECT

public:
    // How long a switch waits for the state that confirms it through a broker.
    static constexpr int kConfirmMs = 2000;
    // Tries at switching a timed relay off before giving up on it.
    static constexpr int kSwitchOffAttempts = 3;

    explicit ModuleLink(QObject *parent = nullptr);

    virtual LinkReport report() const = 0;
    LinkState linkState() const { return report().state; }
    // True once the states can be used: a port at once, a broker once it
    // has given what it keeps of the module (ready() then follows once).
    virtual bool isReady() const = 0;

    // All eight channels in the order the window reads them: the relays,
    // then the inputs.
    static QList<Channel> designedOrder();
    void readAll() { read(designedOrder()); }
    // Reads the channels afresh. A port reads each in turn and says so by
    // stateRead before this returns. Through a broker the bridge is asked to
    // read all eight, and what it reads arrives as stateReported.
    virtual void read(const QList<Channel> &channels) = 0;
    // What an operator's refresh does: every channel read afresh, in the
    // designed order, and the notes of the last switches cleared. On a port
    // a relay found other than it was last known (off before anything was
    // known) is sent the state just read, as the window always did; nobody
    // asked for a change, so no rule applies.
    virtual void refresh() { readAll(); }
    // The channel's state now: a port reads it from the module; through a
    // broker it is the state the bridge last published. Empty when unknown.
    virtual std::optional<bool> state(const Channel &channel) = 0;
    // The state last read or reported; empty when unknown, and always while
    // the link is not up.
    virtual std::optional<bool> knownState(const Channel &channel) const = 0;
    // Switches a relay with the rules of its owner; switched follows, before
    // this returns on a port, within kConfirmMs through a broker.
    virtual void switchRelay(const Channel &relay, bool on) = 0;
    // The relay to the other state; false, with nothing sent, when its state
    // is not known and cannot be read.
    virtual bool toggleRelay(const Channel &relay);
    // The relay on, and after ms off again, the off tried up to
    // kSwitchOffAttempts times; switched follows for each, then pulseEnded.
    // Through a broker the bridge runs the time, so the relay goes off also
    // when this program goes away.
    virtual void pulseRelay(const Channel &relay, qint64 ms) = 0;
    // Cuts short the timed offs this program started or keeps: the relays
    // wait for no longer and are switched off now (Ctrl-C on a pulse).
    virtual void endTimedOffs() = 0;
    // The program is done with the module. The owner of a port switches off
    // first what waits to go off; through a broker the bridge keeps the time,
    // and nothing is done.
    virtual void stop() {}

    // What the module's owner says of its channels: names, and the rules it
    // enforces. A port's owner reads its own file; a bridge says it in its info.
    virtual ChannelSetup setup() const { return {}; }
    // How long until the relay goes off by itself; empty when it will not.
    virtual std::optional<qint64> msUntilOff(const Channel &relay) const;
    // The same in whole seconds, rounded up: a relay still on has at least
    // a second to go.
    std::optional<qint64> secondsUntilOff(const Channel &relay) const;
    // Something will switch the relay off by its time: this program, or the
    // bridge that holds the port.
    virtual bool offPending(const Channel &relay) const { return msUntilOff(relay).has_value(); }
    // What the relay's schedule does next, kept by whoever holds the port.
    virtual std::optional<NextSwitch> nextSwitch(const Channel &relay) const
    {
        Q_UNUSED(relay);
        return std::nullopt;
    }
    // Whether the relay does as it is told, as whoever holds the port found,
    // and since when it does not.
    virtual RelayFault fault(const Channel &relay) const
    {
        Q_UNUSED(relay);
        return RelayFault::None;
    }
    virtual QDateTime faultSince(const Channel &relay) const
    {
        Q_UNUSED(relay);
        return {};
    }

    // Who the switches asked from here come from, for their events; through
    // a broker the client's name goes with each command.
    void setRequester(const Requester &requester) { m_requester = requester; }
    const Requester &requester() const { return m_requester; }

signals:
    void ready();
    // A channel changed: the owner switched it, or saw it change. Through a
    // broker, as the bridge published it.
    void event(const ChannelEvent &event);
    void stateRead(const Channel &channel, std::optional<bool> state);
    // A state the module reported on its own, or that the bridge published
    // and that differs from the one known before.
    void stateReported(const Channel &channel, bool state);
    // confirmed: the module said so in answer to the switch; state is the
    // relay's state as then known, or empty; source: who or what made it.
    void switched(const Channel &relay, bool asked, std::optional<bool> state, bool confirmed, SwitchSource source);
    // A timed off is done, a pulse's or an automatic one: switchedOff when
    // the module confirmed it.
    void pulseEnded(const Channel &relay, bool switchedOff);
    // The relay was not switched on: by, of its interlock group, was on (or
    // of unknown state) and did not go off.
    void blocked(const Channel &relay, const Channel &by);
    // A relay's timed off began, or ended (see msUntilOff).
    void timedOffChanged(const Channel &relay);
    // Once a second while the relay waits to go off, and once more, empty,
    // when it no longer does.
    void timeLeft(const Channel &relay, std::optional<qint64> seconds);
    void setupChanged();
    void linkChanged();
    // What the relay's schedule does next changed (see nextSwitch).
    void nextSwitchChanged(const Channel &relay);
    // The relay stopped doing as it is told, or does so again (see fault).
    void faultChanged(const Channel &relay);
    // Something the owner's rules did not do, in words for its log: an
    // entry missed while the computer slept, a sunset that does not happen.
    void notice(const QString &text);
    // The file of pending offs could not be read (reading) or written: the
    // offs it should keep may not outlive this owner. Said once for each
    // new problem.
    void stateFileProblem(const QString &problem, bool reading);

protected:
    Requester m_requester;

private:
    void tick();

    QTimer *m_ticker;
    // Relays whose time left was last said as some.
    std::array<bool, 4> m_ticking{};
};
