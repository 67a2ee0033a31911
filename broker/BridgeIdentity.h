#pragma once

#include <QString>

#include <optional>

// Lower case, and every character outside [a-z0-9_-] made '_'.
QString SanitizedId(const QString &text);
// The host name and the port, e.g. "cabinet_com2" or "cabinet_ttyusb0".
QString DefaultDeviceId(const QString &hostName, int comPort, const QString &device);

// Where a running bridge publishes its module, as its configuration says.
struct BridgeAddress
{
    QString host;
    int port = 1883;
    QString id;
};

// The broker and module id of the kavlet-mqtt process pid, read from the
// configuration file it was started with; empty when that file cannot be
// found or read (another user's bridge). comPort: the COM number it holds,
// for a configuration that names none.
std::optional<BridgeAddress> RunningBridgeAddress(qint64 pid, int comPort);
