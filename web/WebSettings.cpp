/*
 * Turns the settings file into a checked WebSettings and writes single users back into it.
 * LoadWebSettings goes step by step and returns at the first step that finds a problem, so its
 * caller gets either complete settings or a ConfigError, and no half-read mixture. SaveUser goes
 * the other way: it restricts the file to its owner, then writes one [Users] line built by
 * UserEntry. Reading and writing share the name check, the role words and the ROLE:HASH form, so a
 * change to one of these has to suit both directions.
 */
#include "WebSettings.h"

#include "Exception.h"
#include "FilePrivacy.h"
#include "IniFile.h"
#include "KnownKeys.h"
#include "ListenAddress.h"
#include "Passwords.h"
#include "SettingsFileCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kWeb = QStringLiteral("Web");
const QString kUsers = QStringLiteral("Users");

// Leaves out '=' and ':' among others: readUsers cuts a line at its first '=', so a name holding
// one would be read back as a shorter name. Letters of any script pass, and the limit of 64 counts
// UTF-16 units.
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

// A DNS name of letters, digits and '-', or an address.
bool validServerName(const QString &name)
{
    // Addresses are tried first because an IPv6 one has colons, which the label check below would
    // refuse.
    if (!QHostAddress(name).isNull())
        return true;
    if (name.isEmpty() || name.size() > 253)
        return false;
    // An empty label fails, so "panel..lan" and a name with a closing dot are both refused.
    for (const QString &label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (!(c.isDigit() || c == u'-' || (c.unicode() < 128 && c.isLetter())))
                return false;
        }
    }
    return true;
}

// Each line of [Users] one user, once, as --add-user writes it: anything
// else is a mistake the file's owner should see, not a user quietly dropped
// or a second one quietly taken.
std::optional<ConfigError> readUsers(const IniFile &ini, QList<WebUser> *users)
{
    const QString file = ini.fileName();
    const QString addUser = QStringLiteral("write it with kavlet-web --add-user %1 --role operator");
    for (const QString &line : ini.entries(kUsers)) {
        // The first '=' is the separator; later ones belong to the hash. In
        // "guest=operator:$argon2id$v=19$..." the cut is at 5, and "v=19" stays in the entry.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return ConfigError{QStringLiteral("%1: [Users] %2: not NAME=ROLE:HASH").arg(file, line.left(64))};
        const QString name = line.left(equals).trimmed();
        const QString entry = line.mid(equals + 1).trimmed();
        if (!validUserName(name))
            return ConfigError{QStringLiteral("%1: [Users] %2: a user name is letters, digits, '_', '-' and '.'").arg(file, name.left(64))};
        // Names differing in case alone count as the same user here, although WebSettings::user()
        // later matches the exact spelling.
        for (const WebUser &user : std::as_const(*users)) {
            if (user.name.compare(name, Qt::CaseInsensitive) == 0)
                return ConfigError{QStringLiteral("%1: [Users] %2 is there twice; keep one").arg(file, name)};
        }
        const qsizetype colon = entry.indexOf(u':');
        // Without a colon, left(-1) gives the whole entry and mid(0) does too; both are harmless,
        // as colon < 0 is refused below before either is used.
        const std::optional<WebUser::Role> role = WebUser::parseRole(entry.left(colon));
        const QByteArray hash = entry.mid(colon + 1).toLatin1();
        if (colon < 0 || !role || !hash.startsWith("$argon2"))
            return ConfigError{QStringLiteral("%1: [Users] %2: not <operator|viewer>:<hash>; ").arg(file, name) + addUser.arg(name)};
        // Reached once the entry has the right form, so the owner is told that the hash itself is
        // the trouble and not the way the line is written.
        if (!Passwords::isValidHash(hash))
            return ConfigError{QStringLiteral("%1: [Users] %2: the hash is no Argon2id hash libsodium can check; ").arg(file, name)
                               + addUser.arg(name)};
        users->append(WebUser{name, *role, hash});
    }
    return std::nullopt;
}

} // namespace

// Anything but Operator is written as "viewer", so a further role needs its own word here as well
// as in parseRole.
QString WebUser::roleName(Role role)
{
    return role == Role::Operator ? QStringLiteral("operator") : QStringLiteral("viewer");
}

// The exact reverse of roleName, case included: "Operator" gives nothing, and readUsers then
// refuses the line.
std::optional<WebUser::Role> WebUser::parseRole(const QString &text)
{
    if (text == QStringLiteral("operator"))
        return Role::Operator;
    if (text == QStringLiteral("viewer"))
        return Role::Viewer;
    return std::nullopt;
}

// The name must match in case too. The pointer leads into the users list, so it is good for as
// long as these settings live and that list is left unchanged; null means there is no such user.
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
    // Messages use the name IniFile settled on, since the path may be a bare file name, as main's
    // default is.
    settings.file = ini.fileName();
    const QString file = settings.file;
    if (const QString problem = SettingsFileProblem(ini, required); !problem.isEmpty())
        return ConfigError{problem};

    // A new [Web] key must be added to this list as well as read below, or files using it are
    // refused. The keys of [Users] are user names and cannot be listed, so that section is named
    // apart.
    const QStringList unknown = UnknownKeys(
        ini, {{kWeb, {"Listen", "CertFile", "KeyFile", "SessionMinutes", "ServerNames"}}}, true, {kUsers});
    if (!unknown.isEmpty())
        return ConfigError{unknown.join(u'\n')};

    // The default passes through the same parser as a written value. With an optional file
    // missing, every setting below falls back this way.
    const QString listen = ini.readString(kWeb, QStringLiteral("Listen"), QStringLiteral("127.0.0.1:8080"));
    const auto address = ListenAddress::parse(listen);
    if (!address)
        return ConfigError{QStringLiteral("%1: [Web] Listen=%2: an address and port, e.g. 127.0.0.1:8080 or [::]:8443")
                               .arg(file, listen)};
    settings.address = address->address;
    settings.port = address->port;
    settings.certFile = ini.readString(kWeb, QStringLiteral("CertFile"), {});
    settings.keyFile = ini.readString(kWeb, QStringLiteral("KeyFile"), {});
    // True when exactly one of the two is empty. https() looks at the certificate alone and relies
    // on this check.
    if (settings.certFile.isEmpty() != settings.keyFile.isEmpty())
        return ConfigError{QStringLiteral("%1: [Web] CertFile and KeyFile go together: HTTPS needs both").arg(file)};
    const QString minutes = ini.readString(kWeb, QStringLiteral("SessionMinutes"), QStringLiteral("60"));
    bool ok = false;
    settings.sessionMinutes = minutes.toInt(&ok);
    // The upper bound is a week: 7 * 24 * 60 = 10080 minutes. Text that is no whole number, such
    // as "1h", clears ok and gets the same message.
    if (!ok || settings.sessionMinutes < 1 || settings.sessionMinutes > 7 * 24 * 60)
        return ConfigError{QStringLiteral("%1: [Web] SessionMinutes=%2: minutes, 1 to 10080").arg(file, minutes)};
    // A password typed over a network in the clear is anybody's.
    if (!settings.address.isLoopback() && !settings.https())
        return ConfigError{QStringLiteral("%1: [Web] Listen=%2 reaches beyond this machine: give CertFile and KeyFile "
                                          "for HTTPS, or listen on 127.0.0.1")
                               .arg(file, listen)};

    const QString names = ini.readString(kWeb, QStringLiteral("ServerNames"), {});
    // Any run of commas and blanks separates names, so "panel, panel.lan" gives two, and an empty
    // value gives none.
    for (const QString &name : names.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        if (!validServerName(name))
            return ConfigError{QStringLiteral("%1: [Web] ServerNames: %2 is no host name or address").arg(file, name)};
        settings.serverNames.append(name);
    }

    // On an error the list may already hold the users before the bad line; it is dropped together
    // with the settings.
    if (const std::optional<ConfigError> problem = readUsers(ini, &settings.users))
        return *problem;
    // Checked after the users are read, because a file without any holds no hash to protect and
    // may stay readable by others.
    if (!settings.users.isEmpty() && OthersMayReadOrWrite(file))
        return ConfigError{QStringLiteral("%1 holds users and other users can read or change it; "
                                          "make it yours alone with: chmod 600 %1")
                               .arg(file)};
    return settings;
}

// readUsers splits this at the first ':', which works because neither role word contains one.
QString UserEntry(const WebUser &user)
{
    return WebUser::roleName(user.role) + u':' + QString::fromLatin1(user.hash);
}

QString SaveUser(const QString &path, const WebUser &user)
{
    // The same check as on reading: a name that readUsers refuses would make the whole file fail
    // to load.
    if (!validUserName(user.name))
        return QStringLiteral("a user name is letters, digits, '_', '-' and '.' (at most 64)");
    IniFile ini(path);
    QFile file(ini.fileName());
    // The result is not looked at: if the directory could not be made, opening the new file below
    // fails and gives the reason.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Readable by its owner alone before a hash goes in.
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(ini.fileName(), file.errorString());
    // Opening for writing empties a file, so that is done just to create a missing one; an
    // existing file keeps its other settings. Closing one that was not opened does nothing.
    file.close();
    // Applies to an existing file too, and a failure ends here, before the hash is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("%1: cannot make it yours alone: %2").arg(ini.fileName(), file.errorString());
    // IniFile reports a failed write by throwing; callers of SaveUser expect text, with an empty
    // string for success.
    try {
        ini.writeString(kUsers, user.name, UserEntry(user));
    } catch (const Exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}
