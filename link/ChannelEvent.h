#pragma once

#include "Channel.h"
#include "RelayFault.h"
#include "SwitchSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// Who asks when a front end switches a relay: the source its switches are
// recorded with ("window", "kavletctl", "broker") and, where known, who
// ("alice (pid 4242)", a remote client's own name). A client's name is what
// the client claims, not an authentication.
struct Requester
{
    QString source = QStringLiteral("window");
    QString client;

    friend bool operator==(const Requester &, const Requester &) = default;
};

// A change of a channel that the owner of the port made or saw, with who or
// what made it. Made where the switch is made; front ends only show it.
// As JSON, keys in this order:
//   {"time":"2026-12-16T14:03:12.345+01:00","kind":"relay","channel":2,"name":"Čerpadlo",
//    "state":"ON","previous":"OFF","source":"schedule","client":""}
// and for a relay that stops doing as it is told, or does so again, with
// the state it is in:
//   {..., "state":"ON","previous":"ON","source":"auto-off","client":"",
//    "fault":"stuck-on","fault_ended":false}
struct ChannelEvent
{
    QDateTime time;
    Channel channel;
    // The channel's own name; empty when it has none.
    QString name;
    bool state = false;
    // Empty: not known before.
    std::optional<bool> previous;
    // One of sources(); a newer bridge may send others, shown as they come.
    QString source;
    QString client;
    // Not a channel's change but the link's own, for a history: lost (false)
    // or back (true), with the link's words then. Never published.
    std::optional<bool> linkUp;
    QString linkText;
    // Not a change of state but of obedience: the relay stopped doing as it
    // is told (source: what asked it), or does so again (faultEnded; source:
    // what it obeyed, or "module" when it was seen so).
    RelayFault fault = RelayFault::None;
    bool faultEnded = false;

    QByteArray toJson() const;
    // Empty for a payload that is not such an event.
    static std::optional<ChannelEvent> fromJson(const QByteArray &payload);

    // Every source an owner records, in the order the documentation lists them.
    static const QStringList &sources();
    // The source of a switch made by a rule, or by whoever asked.
    static QString sourceOf(SwitchSource source, const Requester &requester);
    // What the module reported or was found in, that nobody here switched.
    static QString moduleSource() { return QStringLiteral("module"); }

    friend bool operator==(const ChannelEvent &, const ChannelEvent &) = default;
};

Q_DECLARE_METATYPE(ChannelEvent)

// Local time with milliseconds and its offset, "+00:00" rather than "Z", so
// that every line has the same shape: "2026-12-16T14:03:12.345+01:00".
QString IsoTime(const QDateTime &when);
