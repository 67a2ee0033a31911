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
// request.
class Sessions
{
public:
    Sessions(std::function<qint64()> steadyMs, qint64 idleMs);

    // A new session; its token is the cookie's value.
    QByteArray open(const QString &user, WebUser::Role role);
    // The session of the token, its idle time begun again (touch), or null
    // once it ended. A token is compared as a whole, in constant time.
    const Session *find(const QByteArray &token, bool touch = true);
    void close(const QByteArray &token);

private:
    void forgetOld();

    std::function<qint64()> m_now;
    qint64 m_idleMs;
    QHash<QByteArray, Session> m_sessions;
};
