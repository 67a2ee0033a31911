#pragma once

#include "WebSettings.h"

#include <QByteArray>
#include <QString>

// Who made a request, and how: a session's cookie, or a script's Basic login.
struct WebCaller
{
    QString user;
    WebUser::Role role = WebUser::Role::Viewer;
    // The session's token; empty for a Basic login.
    QByteArray token;
    // The address as a person reads it ("127.0.0.1", not "::ffff:127.0.0.1").
    QString address;

    bool maySwitch() const { return role == WebUser::Role::Operator; }
    // As events and the log name the client: "jana@127.0.0.1".
    QString client() const { return user + u'@' + address; }
};
