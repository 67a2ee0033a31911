#pragma once

#include "Kavlet.h"
#include "SerialDevice.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Why an open failed, in words an operator can act on; brief leaves out the
// command that fixes a refused permission.
QString FailureReason(OpenFailure failure, const SerialDevice::Ownership &owner,
                      const SerialDevice::Holder &holder = {}, bool brief = false);

// How the last attempt to open a port went, for its menu item's tooltip.
struct PortNote
{
    OpenFailure failure = OpenFailure::None;
    QDateTime lostAt;                 // when the device went away
    SerialDevice::Holder holder;      // who had it, when it was in use
};

// The tooltip of a "COM n" menu item: the device it opens, the adapter when
// the system lists it, and, when the last attempt failed or the device went
// away, why.
QString PortHint(const QString &device, const PortNote &note, const SerialDevice::Ownership &owner,
                 const QString &adapter = {});

// The link in words, as the status line shows it and the caption after
// "Kavlet – ": what the link reaches ("COM 2", "cabinet (MQTT)"), and what
// is wrong with it when something is, with the reason a closed port gave and
// whether the device is awaited.
QString LinkStatus(const QString &title, LinkState state, const QDateTime &lostAt = {}, const QString &reason = {},
                   bool waitingForDevice = false);

// A channel's state in words, for screen readers.
QString StateWord(std::optional<bool> state);
