#pragma once

#include "Kavlet.h"
#include "SerialDevice.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The tooltip of a "COM n" menu item: the device it opens and, when the last
// attempt failed or the device went away, why, in words an operator can act on.
QString PortHint(const QString &device, OpenFailure lastFailure, const SerialDevice::Ownership &owner,
                 const QDateTime &lostAt = {});

// The window's caption: the program, the port in use, and what is wrong with
// the link when something is.
QString LinkCaption(int comNumber, LinkState state, const QDateTime &lostAt = {});

// A channel's state in words, for screen readers.
QString StateWord(std::optional<bool> state);
