#pragma once

#include "BridgeIdentity.h"
#include "ChannelSetup.h"
#include "RemoteSettings.h"

#include <QString>

#include <variant>

// What the bridge runs with, read from its configuration file.
struct BridgeConfig
{
    QString file;

    BrokerSettings broker;
    QString prefix = QStringLiteral("kavlet");
    QString deviceId;
    // The device's name in Home Assistant; empty: "Kavlet <DeviceId>".
    QString name;
    bool discovery = true;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    int refreshSeconds = 60;
    // How long without the broker before each relay's WhenBrokerLost is done.
    int lostAfterSeconds = 60;

    // The module's port: a device path wins over a COM number; with neither,
    // the port the Kavlet window uses.
    int comPort = 0;
    QString device;

    // Names and rules of the channels, as the window's file has them.
    ChannelSetup channels;
};

enum class ConfigFile {
    Optional, // a missing file gives the defaults
    Required, // a missing file is an error
};

// Reads the file and refuses one that holds a password other users can
// read, or a value it cannot use (every such [Channels] value, one a line).
std::variant<BridgeConfig, ConfigError> LoadBridgeConfig(const QString &path, ConfigFile presence);

