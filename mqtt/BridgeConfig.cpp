/*
 * Reads the bridge's configuration file into a BridgeConfig, or gives a ConfigError with the text
 * to show. The file itself is checked first, then its key names, then the values, and the first
 * stage that finds a problem ends the reading, so a caller never gets a half-checked
 * configuration. Problems of one stage may come as several lines in one message.
 */
#include "BridgeConfig.h"

#include "IniFile.h"
#include "KnownKeys.h"
#include "SettingsFileCheck.h"
#include "SettingsKeys.h"

#include <QFileInfo>

std::variant<BridgeConfig, ConfigError> LoadBridgeConfig(const QString &path, ConfigFile presence)
{
    const IniFile ini(path);
    BridgeConfig config;
    config.file = ini.fileName();
    if (const QString problem = SettingsFileProblem(ini, presence == ConfigFile::Required); !problem.isEmpty())
        return ConfigError{problem};

    const auto text = [&ini](const char *section, const char *key, const QString &fallback) {
        return ini.readString(QString::fromLatin1(section), QString::fromLatin1(key), fallback);
    };
    const auto number = [&ini](const char *section, const char *key, int fallback) {
        return ini.readInteger(QString::fromLatin1(section), QString::fromLatin1(key), fallback);
    };
    // A key or section mistyped would leave its default in force unseen.
    const QStringList unknown = UnknownKeys(ini, BridgeFileKeys(), true,
                                            {QString::fromLatin1(kPortsSection), QString::fromLatin1(kChannelsSection)});
    if (!unknown.isEmpty())
        return ConfigError{unknown.join(u'\n')};
    const auto remote = ReadRemoteSettings(ini);
    if (const auto *error = std::get_if<ConfigError>(&remote))
        return *error;
    config.broker = std::get<RemoteSettings>(remote).broker;
    config.prefix = std::get<RemoteSettings>(remote).prefix;
    config.deviceId = text(kMqttSection, kDeviceIdKey, {});
    config.name = text(kMqttSection, kNameKey, {});
    config.discovery = number(kMqttSection, kDiscoveryKey, 1) != 0;
    // The struct's own defaults serve as fallbacks here and for the two times below, so they are
    // set in one place, the header.
    config.discoveryPrefix = text(kMqttSection, kDiscoveryPrefixKey, config.discoveryPrefix);
    config.refreshSeconds = number(kMqttSection, kRefreshSecondsKey, config.refreshSeconds);
    config.lostAfterSeconds = number(kMqttSection, kLostAfterSecondsKey, config.lostAfterSeconds);
    // 0 stands for no port given; portOf() then takes the saved COM number.
    config.comPort = number(kModuleSection, kModulePortKey, 0);
    config.device = text(kModuleSection, kModuleDeviceKey, {});

    if (config.broker.host.isEmpty())
        return ConfigError{QStringLiteral("%1: [Mqtt] Host is empty").arg(config.file)};
    if (!UsableTopicPrefix(config.discoveryPrefix))
        return ConfigError{QStringLiteral("%1: a prefix may not be empty or hold '+', '#' or an empty level").arg(config.file)};
    if (config.refreshSeconds < 0 || config.refreshSeconds > 24 * 3600)
        return ConfigError{QStringLiteral("%1: [Mqtt] RefreshSeconds must be 0 (off) to 86400").arg(config.file)};
    // Unlike RefreshSeconds, 0 is refused here, so this wait cannot be turned off. The message
    // quotes the value as text from the file, not the number read from it.
    if (config.lostAfterSeconds < 1 || config.lostAfterSeconds > 24 * 3600)
        return ConfigError{QStringLiteral("%1: [Mqtt] LostAfterSeconds=%2: seconds, 1 to 86400")
                               .arg(config.file)
                               .arg(text(kMqttSection, kLostAfterSecondsKey, QString()))};
    // An id is refused rather than quietly altered, since the topics are built from it and clients
    // would look under the name they were given. An empty one passes: RunBridge() then derives a
    // default from the machine and the port.
    if (!config.deviceId.isEmpty() && SanitizedId(config.deviceId) != config.deviceId)
        return ConfigError{QStringLiteral("%1: [Mqtt] DeviceId may hold only a-z, 0-9, '_' and '-'").arg(config.file)};
    if (config.comPort < 0 || config.comPort > 255)
        return ConfigError{QStringLiteral("%1: [Module] Port must be a COM number from 1 to 255").arg(config.file)};
    const ChannelSetupRead channels = ReadChannelSetup(ini);
    // All the channel errors are joined by line breaks, and loadConfig() splits them again to log
    // each on its own line.
    if (!channels.errors.isEmpty())
        return ConfigError{channels.errors.join(u'\n')};
    config.channels = channels.setup;
    return config;
}
