#include "BridgeConfig.h"

#include "ConfigKeys.h"
#include "IniFile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Topic levels may not hold MQTT's wildcards, and none may be empty.
bool usablePrefix(const QString &prefix)
{
    if (prefix.isEmpty() || prefix.contains(u'+') || prefix.contains(u'#') || prefix.contains(QChar(0)))
        return false;
    for (const QString &level : prefix.split(u'/')) {
        if (level.isEmpty())
            return false;
    }
    return true;
}

bool othersMayRead(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

} // namespace

QString SanitizedId(const QString &text)
{
    QString id = text.toLower();
    for (QChar &c : id) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            c = u'_';
    }
    return id;
}

QString DefaultDeviceId(const QString &hostName, int comPort, const QString &device)
{
    const QString port = device.isEmpty() ? QStringLiteral("com%1").arg(comPort) : QFileInfo(device).fileName();
    return SanitizedId(hostName + u'_' + port);
}

std::variant<BridgeConfig, ConfigError> LoadBridgeConfig(const QString &path, ConfigFile presence)
{
    const IniFile ini(path);
    BridgeConfig config;
    config.file = ini.fileName();
    if (const QString problem = ini.problem(); !problem.isEmpty())
        return ConfigError{problem};
    if (presence == ConfigFile::Required && !QFileInfo::exists(config.file))
        return ConfigError{QStringLiteral("%1: no such file").arg(config.file)};
    // Defaults in place of a file that is there would hide the mistake.
    if (QFile file(config.file); file.exists() && !file.open(QIODevice::ReadOnly))
        return ConfigError{QStringLiteral("%1: cannot be read: %2").arg(config.file, file.errorString())};

    const auto text = [&ini](const char *section, const char *key, const QString &fallback) {
        return ini.readString(QString::fromLatin1(section), QString::fromLatin1(key), fallback);
    };
    const auto number = [&ini](const char *section, const char *key, int fallback) {
        return ini.readInteger(QString::fromLatin1(section), QString::fromLatin1(key), fallback);
    };
    config.broker.host = text(kMqttSection, kHostKey, config.broker.host);
    config.broker.port = number(kMqttSection, kBrokerPortKey, config.broker.port);
    config.broker.clientId = text(kMqttSection, kClientIdKey, {});
    config.broker.user = text(kMqttSection, kUserKey, {});
    config.broker.password = text(kMqttSection, kPasswordKey, {});
    config.broker.caFile = text(kMqttSection, kCaFileKey, {});
    config.broker.certFile = text(kMqttSection, kCertFileKey, {});
    config.broker.keyFile = text(kMqttSection, kKeyFileKey, {});
    config.prefix = text(kMqttSection, kPrefixKey, config.prefix);
    config.deviceId = text(kMqttSection, kDeviceIdKey, {});
    config.discovery = number(kMqttSection, kDiscoveryKey, 1) != 0;
    config.discoveryPrefix = text(kMqttSection, kDiscoveryPrefixKey, config.discoveryPrefix);
    config.refreshSeconds = number(kMqttSection, kRefreshSecondsKey, config.refreshSeconds);
    config.comPort = number(kModuleSection, kModulePortKey, 0);
    config.device = text(kModuleSection, kModuleDeviceKey, {});

    if (!config.broker.password.isEmpty() && othersMayRead(config.file)) {
        return ConfigError{QStringLiteral("%1 holds a password and other users can read it; "
                                          "make it yours alone with: chmod 600 %1")
                               .arg(config.file)};
    }
    if (config.broker.port < 1 || config.broker.port > 65535)
        return ConfigError{QStringLiteral("%1: [Mqtt] Port must be 1 to 65535").arg(config.file)};
    if (config.broker.host.isEmpty())
        return ConfigError{QStringLiteral("%1: [Mqtt] Host is empty").arg(config.file)};
    if (!usablePrefix(config.prefix) || !usablePrefix(config.discoveryPrefix))
        return ConfigError{QStringLiteral("%1: a prefix may not be empty or hold '+', '#' or an empty level").arg(config.file)};
    if (config.refreshSeconds < 0 || config.refreshSeconds > 24 * 3600)
        return ConfigError{QStringLiteral("%1: [Mqtt] RefreshSeconds must be 0 (off) to 86400").arg(config.file)};
    if (!config.deviceId.isEmpty() && SanitizedId(config.deviceId) != config.deviceId)
        return ConfigError{QStringLiteral("%1: [Mqtt] DeviceId may hold only a-z, 0-9, '_' and '-'").arg(config.file)};
    if (config.comPort < 0 || config.comPort > 255)
        return ConfigError{QStringLiteral("%1: [Module] Port must be a COM number from 1 to 255").arg(config.file)};
    return config;
}
