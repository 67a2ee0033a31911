#pragma once

#include "ChannelSetup.h"
#include "RemoteSettings.h"
#include "SettingsFile.h"

#include <QStringList>

#include <optional>
#include <variant>

class IniFile;

// What Kavlet.Ini says for the panels, the window and kavletctl alike, read
// once and checked.
struct PanelSettings
{
    QString file;
    Communications communications;
    // The broker of [Mqtt], its host empty when the file names none; empty
    // when [Mqtt] is refused, and remoteError says why.
    std::optional<RemoteSettings> remote;
    QString remoteError;
    ChannelSetup channels;
    // Each refused key or value, naming the file; what is refused is left
    // unset. A refused [Mqtt] is said in remoteError alone.
    QStringList errors;
};

PanelSettings ReadPanelSettings(const IniFile &ini);

// The broker a panel reaches: [Mqtt] of the file, its host and port as the
// command line gives them ("host" or "host:1884"), the user given, and the
// password from $KAVLET_MQTT_PASSWORD, never from an argument. Refused
// when the file's [Mqtt] is, or when no broker is named at all.
std::variant<RemoteSettings, ConfigError> PanelBroker(const PanelSettings &panel, const QString &broker,
                                                      const QString &user = {});
