#pragma once

#include "Kavlet.h"
#include "SerialDevice.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Why an open failed, in words an operator can act on; brief leaves out the
// command that fixes a refused permission.
QString FailureReason(OpenFailure failure, const SerialDevice::Ownership &owner, bool brief = false);

// The tooltip of a "COM n" menu item: the device it opens, the adapter when
// the system lists it, and, when the last attempt failed or the device went
// away, why.
QString PortHint(const QString &device, OpenFailure lastFailure, const SerialDevice::Ownership &owner,
                 const QDateTime &lostAt = {}, const QString &adapter = {});

// The window's caption: the program, the port in use, and what is wrong with
// the link when something is, with the reason a closed port gave and whether
// the device is awaited.
QString LinkCaption(int comNumber, LinkState state, const QDateTime &lostAt = {}, const QString &reason = {},
                    bool waitingForDevice = false);

// A channel's state in words, for screen readers.
QString StateWord(std::optional<bool> state);
