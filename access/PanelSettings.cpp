/*
 * Collects a panel's settings from the file and works out the broker to connect to.
 * ReadPanelSettings goes on past each problem and gathers them, so one bad key does not hide the
 * rest. PanelBroker later lays the command line and the environment over a copy of that result.
 */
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
    // Left empty, the host lets PanelBroker tell that no broker was named.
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

std::variant<RemoteSettings, ConfigError> PanelBroker(const PanelSettings &panel, const QString &broker,
                                                      const QString &user)
{
    // A refused section stops here even when the broker is given as an argument.
    if (!panel.remote)
        return ConfigError{panel.remoteError};
    RemoteSettings settings = *panel.remote;
    if (!broker.isEmpty()) {
        const auto address = ParseHostAndPort(broker, 1883);
        if (!address)
            return ConfigError{QStringLiteral("%1 is no broker: HOST or HOST:PORT").arg(broker)};
        // Host and port are replaced together, so the file's port is not kept for another host.
        settings.broker.host = address->first;
        settings.broker.port = address->second;
    }
    if (!user.isEmpty())
        settings.broker.user = user;
    // Never from an argument, which every user of the machine can read.
    if (const QByteArray password = qgetenv("KAVLET_MQTT_PASSWORD"); !password.isEmpty())
        settings.broker.password = QString::fromLocal8Bit(password);
    // Checked last, once an argument has had its chance to supply the host.
    if (settings.broker.host.isEmpty())
        return ConfigError{QStringLiteral("no broker: give --broker HOST[:PORT], or [Mqtt] Host in %1").arg(panel.file)};
    return settings;
}
