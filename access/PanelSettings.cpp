#include "PanelSettings.h"

#include "IniFile.h"
#include "KnownKeys.h"

PanelSettings ReadPanelSettings(const IniFile &ini)
{
    PanelSettings settings;
    settings.file = ini.fileName();
    if (const QString problem = ini.problem(); !problem.isEmpty())
        settings.errors << problem;
    settings.errors << UnknownKeys(ini, SettingsFileKeys());
    settings.communications = ReadCommunications(ini);
    // A panel reaches a broker only when the file names one.
    RemoteSettings defaults;
    defaults.broker.host.clear();
    const auto remote = ReadRemoteSettings(ini, defaults);
    if (const auto *error = std::get_if<ConfigError>(&remote))
        settings.remoteError = error->message;
    else
        settings.remote = std::get<RemoteSettings>(remote);
    const ChannelSetupRead channels = ReadChannelSetup(ini);
    settings.errors << channels.errors;
    settings.channels = channels.setup;
    return settings;
}
