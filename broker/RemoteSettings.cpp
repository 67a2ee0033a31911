/*
 * Turns the broker's part of a settings file, and an address typed by a user, into checked values
 * or a refusal. Settings start from the caller's defaults, are overlaid key by key from the file
 * and are checked only then, so a default has to pass the same checks as a value read. The first
 * check that fails decides the message.
 */
#include "RemoteSettings.h"

#include "FilePrivacy.h"
#include "IniFile.h"
#include "SettingsKeys.h"

bool UsableTopicPrefix(const QString &prefix)
{
    // '+' and '#' are MQTT's wildcards, and a null character may not stand in a topic at all.
    if (prefix.isEmpty() || prefix.contains(u'+') || prefix.contains(u'#') || prefix.contains(QChar(0)))
        return false;
    // Catches a slash at either end or a doubled one: "/kavlet" splits into "" and "kavlet".
    for (const QString &level : prefix.split(u'/')) {
        if (level.isEmpty())
            return false;
    }
    return true;
}

std::optional<std::pair<QString, int>> ParseHostAndPort(const QString &text, int defaultPort)
{
    QString host = text.trimmed();
    int port = defaultPort;
    // "[::1]:1884" or "[::1]"; a bare IPv6 address has colons of its own.
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // "[::1]:1884" has its closing bracket at 4, so the rest is ":1884" and the host becomes
        // "::1"; with no rest the default port stays.
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            bool ok = false;
            port = rest.mid(1).toInt(&ok);
            if (!ok)
                return std::nullopt;
        }
    } else if (host.count(u':') == 1) {
        // Exactly one colon parts host and port; "::1" has two and is kept whole as a host.
        // "broker:" is refused, since an empty port is no number.
        bool ok = false;
        port = host.section(u':', 1).toInt(&ok);
        host = host.section(u':', 0, 0);
        if (!ok)
            return std::nullopt;
    }
    if (host.isEmpty() || port < 1 || port > 65535)
        return std::nullopt;
    for (const QChar c : host) {
        if (c.isSpace() || c.unicode() < 0x20)
            return std::nullopt;
    }
    return std::pair{host, port};
}

std::variant<RemoteSettings, ConfigError> ReadRemoteSettings(const IniFile &ini, RemoteSettings settings)
{
    const QString section = QString::fromLatin1(kMqttSection);
    const auto text = [&](const char *key, const QString &fallback) {
        return ini.readString(section, QString::fromLatin1(key), fallback);
    };
    // A reference into settings, so what is read here is in the value returned.
    BrokerSettings &broker = settings.broker;
    broker.host = text(kHostKey, broker.host);
    broker.port = ini.readInteger(section, QString::fromLatin1(kBrokerPortKey), broker.port);
    broker.clientId = text(kClientIdKey, broker.clientId);
    broker.user = text(kUserKey, broker.user);
    broker.password = text(kPasswordKey, broker.password);
    broker.caFile = text(kCaFileKey, broker.caFile);
    broker.certFile = text(kCertFileKey, broker.certFile);
    broker.keyFile = text(kKeyFileKey, broker.keyFile);
    settings.prefix = text(kPrefixKey, settings.prefix);

    const QString file = ini.fileName();
    if (!broker.password.isEmpty() && OthersMayReadOrWrite(file)) {
        return ConfigError{QStringLiteral("%1 holds a password and other users can read or change it; "
                                          "make it yours alone with: chmod 600 %1")
                               .arg(file)};
    }
    if (broker.port < 1 || broker.port > 65535)
        return ConfigError{QStringLiteral("%1: [Mqtt] Port must be 1 to 65535").arg(file)};
    if (!UsableTopicPrefix(settings.prefix))
        return ConfigError{QStringLiteral("%1: a prefix may not be empty or hold '+', '#' or an empty level").arg(file)};
    return settings;
}
