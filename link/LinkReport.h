#pragma once

#include "ChannelAccount.h"
#include "SerialDevice.h"
#include "SerialPortBase.h"

#include <QDateTime>
#include <QList>
#include <QString>

// How a module's link stands, for an operator's eye, wherever the module is.
enum class LinkState {
    Closed,  // the port is not open: never opened, or the last open failed
    Lost,    // the port was open, and its device went away
    Open,    // the module answers
    Silent,  // the module did not answer the last exchange
    BadData, // the line sends malformed messages (errors no longer shown)
    // Through a broker:
    Connecting,   // the broker has not yet given what it keeps of the module
    BridgeAway,   // the bridge that holds the module's port does not run
    BrokerAway,   // the broker cannot be reached
    LoginRefused, // the broker refused the login
};

// A channel shown grey while the module answers, or a relay whose last
// switch went wrong, and why: the status line says it.
struct ChannelTrouble
{
    Channel channel;
    // Its own name; empty when it has none.
    QString name;
    Unknown unknown = Unknown::Known;
    SwitchNote note = SwitchNote::None;
    // For a blocked switch: the relay that stayed on (or did not answer).
    Channel blockedBy;
    QString blockedByName;
    bool blockedByOn = false;
    // A relay that does not do as it is told, since when.
    RelayFault fault = RelayFault::None;
    QDateTime faultSince;

    friend bool operator==(const ChannelTrouble &, const ChannelTrouble &) = default;
};

// Everything a front end shows or says of a link: what it reaches, how it
// stands, since when, and why, so that no front end asks what carries it.
struct LinkReport
{
    LinkState state = LinkState::Closed;
    // What the link reaches, as a person names it: "COM 2", "cabinet (MQTT)".
    QString title;
    // The port's device; empty through a broker.
    QString device;
    // When the device went away (Lost).
    QDateTime lostAt;
    // Why the port could not be opened (Closed), and who holds it when in use.
    OpenFailure failure = OpenFailure::None;
    SerialDevice::Holder holder;
    // The device is awaited: the port opens by itself when it comes back.
    bool waiting = false;
    // The broker's own words for what went wrong; may be empty.
    QString problem;
    // Who logged in, when the broker refused the login.
    QString user;
    // Through a broker: the module's id, and whether the broker keeps
    // anything of it (an id nobody publishes is no module at all).
    QString module;
    bool moduleKnown = true;
    // While the module answers: what is grey, and what did not go as asked.
    QList<ChannelTrouble> troubles;

    bool isUp() const { return state == LinkState::Open; }
    friend bool operator==(const LinkReport &, const LinkReport &) = default;
};
