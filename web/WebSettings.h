#pragma once

#include "RemoteSettings.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// A user of the panel: an operator switches, a viewer only sees.
struct WebUser
{
    enum class Role { Operator, Viewer };

    QString name;
    Role role = Role::Viewer;
    // libsodium's string form of the Argon2id hash, its salt and costs inside.
    QByteArray hash;

    static QString roleName(Role role);
    static std::optional<Role> parseRole(const QString &text);
};

// What kavlet-web runs with, from its settings file.
struct WebSettings
{
    QString file;
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    // HTTPS when both are given.
    QString certFile;
    QString keyFile;
    int sessionMinutes = 60;
    // Host names under which the panel is reached besides its address.
    QStringList serverNames;
    QList<WebUser> users;

    bool https() const { return !certFile.isEmpty(); }
    const WebUser *user(const QString &name) const;
};

// Reads the file (a missing one only when it may be missing), every key
// checked: a misspelt key, a bad value, a user entry that is no role and
// valid hash, a user written twice, a line without '=', a file with users
// that others may read or change, and a listener beyond this machine
// without HTTPS are refused, each naming the file.
std::variant<WebSettings, ConfigError> LoadWebSettings(const QString &path, bool required);

// The [Users] entry of a user: "operator:$argon2id$...".
QString UserEntry(const WebUser &user);
// Adds or replaces the user in the file, which is made readable by its
// owner alone first; empty, or why it could not be written.
QString SaveUser(const QString &path, const WebUser &user);
