#pragma once

#include "MqttClient.h"

#include <QString>

#include <variant>

class IniFile;

// A settings file that cannot be used as it is, and why, naming the file.
struct ConfigError
{
    QString message;
};

// Where modules are reached through a broker: the [Mqtt] keys that the
// bridge's file and Kavlet.Ini share, meaning the same in both.
struct RemoteSettings
{
    BrokerSettings broker;
    QString prefix = QStringLiteral("kavlet");
};

// Reads the shared [Mqtt] keys over the defaults given. Refuses a file that
// holds a password which its group or others can read, a port out of range
// and a prefix that is no topic. A host left empty stays empty.
std::variant<RemoteSettings, ConfigError> ReadRemoteSettings(const IniFile &ini, RemoteSettings defaults = {});

// True when the prefix makes topic levels: not empty, no wildcard, no empty level.
bool UsableTopicPrefix(const QString &prefix);
// "host:port" as a user types it; the port is the one given when absent.
// Empty when the text is no host, or its port is out of range.
std::optional<std::pair<QString, int>> ParseHostAndPort(const QString &text, int defaultPort);
