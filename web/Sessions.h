#pragma once

#include "WebSettings.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// Who logged in, for as long as they keep using the panel.
struct Session
{
    QByteArray token;
    QString user;
    WebUser::Role role = WebUser::Role::Viewer;
    qint64 lastUsedMs = 0;

    bool maySwitch() const { return role == WebUser::Role::Operator; }
};

// The panel's sessions, each ended by logout or after idleMs without a
// request, and the failed logins of each address, which wait after too many.
class Sessions
{
public:
    static constexpr int kFailuresBeforeWait = 5;
    static constexpr qint64 kWaitMs = 30000;

    Sessions(std::function<qint64()> steadyMs, qint64 idleMs);

    // A new session; its token is the cookie's value.
    QByteArray open(const QString &user, WebUser::Role role);
    // The session of the token, its idle time begun again (touch), or null
    // once it ended. A token is compared as a whole, in constant time.
    const Session *find(const QByteArray &token, bool touch = true);
    void close(const QByteArray &token);

    // How long the address still waits before it may try again; empty: not.
    std::optional<qint64> waitOf(const QString &address) const;
    // A failed login; true when the address now has to wait.
    bool failed(const QString &address);
    void succeeded(const QString &address);

private:
    struct Failures
    {
        int count = 0;
        qint64 lastMs = 0;
        qint64 waitUntilMs = 0;
    };

    void forgetOld();

    std::function<qint64()> m_now;
    qint64 m_idleMs;
    QHash<QByteArray, Session> m_sessions;
    QHash<QString, Failures> m_failures;
};
