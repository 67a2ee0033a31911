/*
 * Finds out which broker and device id a bridge running on this machine uses, starting from its
 * process id. RunningBridgeAddress() lets configurationOf() work out the path of the configuration
 * file from /proc, then reads the file with a default for each missing key. Without a configured
 * id it builds one from the host name and the port.
 */
#include "BridgeIdentity.h"

#include "BrokerKeys.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>

// Replaces one character by one, so "My-PC.local" becomes "my-pc_local"; different texts can end
// in the same id.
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

// A device wins over the port number: host "Box" with port 3 gives "box_com3", with /dev/ttyUSB0
// it gives "box_ttyusb0".
QString DefaultDeviceId(const QString &hostName, int comPort, const QString &device)
{
    const QString port = device.isEmpty() ? QStringLiteral("com%1").arg(comPort) : QFileInfo(device).fileName();
    return SanitizedId(hostName + u'_' + port);
}

namespace {

// Reads at most 64 KiB, and an unreadable file gives an empty list. The terminator after the last
// entry leaves an empty part in the split, which is dropped.
QList<QByteArray> nulSeparated(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> parts = file.read(64 * 1024).split('\0');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

// The file the process reads its configuration from, as its command line,
// folder and environment say.
QString configurationOf(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    const QList<QByteArray> arguments = nulSeparated(proc + QStringLiteral("/cmdline"));
    QString named;
    // Starts after the program name. A later --config overwrites an earlier one, so the last
    // decides.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--config" && i + 1 < arguments.size())
            named = QFile::decodeName(arguments[i + 1]);
        else if (arguments[i].startsWith("--config="))
            named = QFile::decodeName(arguments[i].mid(9));
    }
    if (!named.isEmpty()) {
        if (QDir::isAbsolutePath(named))
            return named;
        // A relative path counts from the folder of that process, not of this one.
        const QString folder = QFileInfo(proc + QStringLiteral("/cwd")).symLinkTarget();
        return folder.isEmpty() ? QString() : folder + u'/' + named;
    }
    QString configHome;
    QString home;
    for (const QByteArray &entry : nulSeparated(proc + QStringLiteral("/environ"))) {
        if (entry.startsWith("XDG_CONFIG_HOME="))
            configHome = QFile::decodeName(entry.mid(16));
        else if (entry.startsWith("HOME="))
            home = QFile::decodeName(entry.mid(5));
    }
    // An empty XDG_CONFIG_HOME counts as unset: HOME=/home/u then leads to /home/u/.config.
    if (configHome.isEmpty() && !home.isEmpty())
        configHome = home + QStringLiteral("/.config");
    return configHome.isEmpty() ? QString() : configHome + u'/' + QString::fromLatin1(kDefaultConfigName);
}

} // namespace

std::optional<BridgeAddress> RunningBridgeAddress(qint64 pid, int comPort)
{
    const QString path = configurationOf(pid);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    // A bridge with no file of its own runs on the defaults.
    if (file.exists() && !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The opening only tested that the file can be read; IniFile gets the path.
    file.close();
    const IniFile ini(path);
    const QString mqtt = QString::fromLatin1(kMqttSection);
    const QString module = QString::fromLatin1(kModuleSection);
    BridgeAddress address;
    address.host = ini.readString(mqtt, QString::fromLatin1(kHostKey), QStringLiteral("localhost"));
    address.port = ini.readInteger(mqtt, QString::fromLatin1(kBrokerPortKey), address.port);
    address.id = ini.readString(mqtt, QString::fromLatin1(kDeviceIdKey), QString());
    if (address.id.isEmpty()) {
        const int port = ini.readInteger(module, QString::fromLatin1(kModulePortKey), 0);
        address.id = DefaultDeviceId(QHostInfo::localHostName(), port > 0 ? port : comPort,
                                     ini.readString(module, QString::fromLatin1(kModuleDeviceKey), QString()));
    }
    return address;
}
