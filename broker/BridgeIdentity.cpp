/*
 * Works out under which broker address and module id a running bridge publishes, by looking at
 * that process from outside. Its command line, working folder and environment lead to a
 * configuration file, whose values are read with defaults for those left out. When no id is
 * configured, one is made from the host name and the port.
 */
#include "BridgeIdentity.h"

#include "IniFile.h"
#include "ProcessInfo.h"
#include "SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

QString SanitizedId(const QString &text)
{
    QString id = text.toLower();
    // Only ASCII letters and digits pass, so an accented letter becomes '_' as well as a dot or a
    // space: "Box 2.East" gives "box_2_east".
    for (QChar &c : id) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            c = u'_';
    }
    return id;
}

QString DefaultDeviceId(const QString &hostName, int comPort, const QString &device)
{
    // A device path wins over the COM number, and only its last part counts: /dev/ttyUSB0 gives
    // ttyUSB0, lowered afterwards.
    const QString port = device.isEmpty() ? QStringLiteral("com%1").arg(comPort) : QFileInfo(device).fileName();
    return SanitizedId(hostName + u'_' + port);
}

namespace {

// The file the process reads its configuration from, as its command line,
// folder and environment say.
QString configurationOf(qint64 pid)
{
    const QStringList arguments = ProcessInfo::arguments(pid);
    QString named;
    // Starts after the program name and runs to the end, so the last --config given wins; one with
    // no value after it is ignored.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--config") && i + 1 < arguments.size())
            named = arguments[i + 1];
        else if (arguments[i].startsWith(QStringLiteral("--config=")))
            named = arguments[i].mid(9);
    }
    if (!named.isEmpty()) {
        if (QDir::isAbsolutePath(named))
            return named;
        // A relative name is resolved against the bridge's folder, not this process's own.
        const QString folder = ProcessInfo::workingDirectory(pid);
        return folder.isEmpty() ? QString() : folder + u'/' + named;
    }
    QString configHome = ProcessInfo::environmentValue(pid, QStringLiteral("XDG_CONFIG_HOME"));
    if (const QString home = ProcessInfo::environmentValue(pid, QStringLiteral("HOME"));
        configHome.isEmpty() && !home.isEmpty())
        configHome = home + QStringLiteral("/.config");
    return configHome.isEmpty() ? QString() : configHome + u'/' + QString::fromLatin1(kBridgeConfigName);
}

} // namespace

std::optional<BridgeAddress> RunningBridgeAddress(qint64 pid, int comPort)
{
    const QString path = configurationOf(pid);
    if (path.isEmpty())
        return std::nullopt;
    // Opened only to find out whether it can be read; IniFile is given the path.
    QFile file(path);
    // A bridge with no file of its own runs on the defaults.
    if (file.exists() && !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.close();
    const IniFile ini(path);
    const QString mqtt = QString::fromLatin1(kMqttSection);
    const QString module = QString::fromLatin1(kModuleSection);
    BridgeAddress address;
    address.host = ini.readString(mqtt, QString::fromLatin1(kHostKey), QStringLiteral("localhost"));
    address.port = ini.readInteger(mqtt, QString::fromLatin1(kBrokerPortKey), address.port);
    address.id = ini.readString(mqtt, QString::fromLatin1(kDeviceIdKey), QString());
    if (address.id.isEmpty()) {
        // A port above 0 in the file goes before the caller's comPort, and a device before both.
        const int port = ini.readInteger(module, QString::fromLatin1(kModulePortKey), 0);
        address.id = DefaultDeviceId(QSysInfo::machineHostName(), port > 0 ? port : comPort,
                                     ini.readString(module, QString::fromLatin1(kModuleDeviceKey), QString()));
    }
    return address;
}
