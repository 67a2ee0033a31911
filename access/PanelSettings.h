#pragma once

#include "ChannelSetup.h"
#include "RemoteSettings.h"
#include "SettingsFile.h"

#include <QStringList>

#include <optional>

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
