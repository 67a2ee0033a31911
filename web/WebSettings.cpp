#include "WebSettings.h"

#include "Exception.h"
#include "FilePrivacy.h"
#include "IniFile.h"
#include "KnownKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kWeb = QStringLiteral("Web");
const QString kUsers = QStringLiteral("Users");

// "127.0.0.1:8080", "[::1]:8443", "0.0.0.0:80"; port 0 takes any free one.
// A host name is no address to listen on.
std::optional<std::pair<QHostAddress, quint16>> parseListen(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    const QHostAddress address(host);
    if (!ok || port > 65535 || address.isNull())
        return std::nullopt;
    return std::pair{address, quint16(port)};
}

bool validUserName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'))
            return false;
    }
    return true;
}

} // namespace

QString WebUser::roleName(Role role)
{
    return role == Role::Operator ? QStringLiteral("operator") : QStringLiteral("viewer");
}

std::optional<WebUser::Role> WebUser::parseRole(const QString &text)
{
    if (text == QStringLiteral("operator"))
        return Role::Operator;
    if (text == QStringLiteral("viewer"))
        return Role::Viewer;
    return std::nullopt;
}

const WebUser *WebSettings::user(const QString &name) const
{
    for (const WebUser &user : users) {
        if (user.name == name)
            return &user;
    }
    return nullptr;
}

std::variant<WebSettings, ConfigError> LoadWebSettings(const QString &path, bool required)
{
    const IniFile ini(path);
    WebSettings settings;
    settings.file = ini.fileName();
    const QString file = settings.file;
    if (const QString problem = ini.problem(); !problem.isEmpty())
        return ConfigError{problem};
    if (required && !QFileInfo::exists(file))
        return ConfigError{QStringLiteral("%1: no such file").arg(file)};
    if (QFile f(file); f.exists() && !f.open(QIODevice::ReadOnly))
        return ConfigError{QStringLiteral("%1: cannot be read: %2").arg(file, f.errorString())};

    const QStringList unknown = UnknownKeys(
        ini, {{kWeb, {"Listen", "CertFile", "KeyFile", "SessionMinutes"}}}, true, {kUsers});
    if (!unknown.isEmpty())
        return ConfigError{unknown.join(u'\n')};

    const QString listen = ini.readString(kWeb, QStringLiteral("Listen"), QStringLiteral("127.0.0.1:8080"));
    const auto address = parseListen(listen);
    if (!address)
        return ConfigError{QStringLiteral("%1: [Web] Listen=%2: an address and port, e.g. 127.0.0.1:8080 or [::]:8443")
                               .arg(file, listen)};
    settings.address = address->first;
    settings.port = address->second;
    settings.certFile = ini.readString(kWeb, QStringLiteral("CertFile"), {});
    settings.keyFile = ini.readString(kWeb, QStringLiteral("KeyFile"), {});
    if (settings.certFile.isEmpty() != settings.keyFile.isEmpty())
        return ConfigError{QStringLiteral("%1: [Web] CertFile and KeyFile go together: HTTPS needs both").arg(file)};
    const QString minutes = ini.readString(kWeb, QStringLiteral("SessionMinutes"), QStringLiteral("60"));
    bool ok = false;
    settings.sessionMinutes = minutes.toInt(&ok);
    if (!ok || settings.sessionMinutes < 1 || settings.sessionMinutes > 7 * 24 * 60)
        return ConfigError{QStringLiteral("%1: [Web] SessionMinutes=%2: minutes, 1 to 10080").arg(file, minutes)};
    // A password typed over a network in the clear is anybody's.
    if (!settings.address.isLoopback() && !settings.https())
        return ConfigError{QStringLiteral("%1: [Web] Listen=%2 reaches beyond this machine: give CertFile and KeyFile "
                                          "for HTTPS, or listen on 127.0.0.1")
                               .arg(file, listen)};

    for (const QString &name : ini.keys(kUsers)) {
        const QString entry = ini.readString(kUsers, name, {});
        const qsizetype colon = entry.indexOf(u':');
        const std::optional<WebUser::Role> role = WebUser::parseRole(entry.left(colon));
        const QByteArray hash = entry.mid(colon + 1).toLatin1();
        if (!validUserName(name))
            return ConfigError{QStringLiteral("%1: [Users] %2: a user name is letters, digits, '_', '-' and '.'").arg(file, name)};
        if (colon < 0 || !role || !hash.startsWith("$argon2"))
            return ConfigError{QStringLiteral("%1: [Users] %2: not <operator|viewer>:<hash>; "
                                              "write it with kavlet-web --add-user %2 --role operator")
                                   .arg(file, name)};
        settings.users.append(WebUser{name, *role, hash});
    }
    if (!settings.users.isEmpty() && OthersMayRead(file))
        return ConfigError{QStringLiteral("%1 holds users and other users can read it; "
                                          "make it yours alone with: chmod 600 %1")
                               .arg(file)};
    return settings;
}

QString UserEntry(const WebUser &user)
{
    return WebUser::roleName(user.role) + u':' + QString::fromLatin1(user.hash);
}

QString SaveUser(const QString &path, const WebUser &user)
{
    if (!validUserName(user.name))
        return QStringLiteral("a user name is letters, digits, '_', '-' and '.' (at most 64)");
    IniFile ini(path);
    QFile file(ini.fileName());
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Readable by its owner alone before a hash goes in.
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(ini.fileName(), file.errorString());
    file.close();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("%1: cannot make it yours alone: %2").arg(ini.fileName(), file.errorString());
    try {
        ini.writeString(kUsers, user.name, UserEntry(user));
    } catch (const Exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}
