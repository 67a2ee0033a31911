#pragma once

#include "HttpReply.h"
#include "LoginThrottle.h"
#include "PageLanguage.h"
#include "PasswordChecks.h"
#include "Sessions.h"
#include "WebCaller.h"
#include "WebSettings.h"

#include <QObject>

#include <functional>
#include <optional>

struct HttpRequest;

// Who may use the panel: the login form, a script's Basic login and the
// logout; the sessions they open, the failures they count and the waits
// those cost. A password is checked away from the event loop, and only a
// few at a time.
class Logins : public QObject
{
    Q_OBJECT

public:
    Logins(const WebSettings &settings, PageLanguage &language, std::function<qint64()> steadyMs,
           QObject *parent = nullptr);

    using Answer = std::function<void(const HttpReply &reply)>;
    // caller: the one the request's session or Basic login names, if any;
    // refusal: when it may not ask now at all (a Basic login that waits,
    // or that cannot be checked yet).
    using Vouched = std::function<void(std::optional<WebCaller> caller, std::optional<HttpReply> refusal)>;

    // POST /login: the form's name and password; a session's cookie and
    // the way to the panel when they are right.
    void login(const HttpRequest &request, QObject *context, Answer answer);
    HttpReply logout(const HttpRequest &request);
    // The request's caller, by the session's cookie (at once) or a Basic
    // login (once its password is checked).
    void caller(const HttpRequest &request, QObject *context, Vouched vouched);
    // The session of a cookie header, without touching its idle time.
    const Session *sessionOf(const QByteArray &cookieHeader);
    // Whether the session of the token still lasts.
    bool lasts(const QByteArray &token) { return m_sessions.find(token, false) != nullptr; }
    QByteArray cookieName() const;
    static QByteArray cookieFrom(const QByteArray &header, const QByteArray &name);
    // "::ffff:127.0.0.1" as a person knows it.
    static QString addressOf(const QHostAddress &address);

private:
    // Refused before any check: the user or the address waits, or too many
    // checks run already.
    HttpReply waitReply(qint64 waitMs, bool page) const;
    HttpReply busyReply(bool page) const;
    QByteArray sessionCookie(const QByteArray &token, bool expire = false) const;
    void basic(const HttpRequest &request, QObject *context, Vouched vouched);

    WebSettings m_settings;
    PageLanguage &m_language;
    Sessions m_sessions;
    LoginThrottle m_throttle;
    PasswordChecks *m_checks;
};
