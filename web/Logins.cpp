/*
 * Finds out who a request speaks for. login() checks a form and opens a session whose token goes
 * out as a cookie; caller() takes that cookie, or failing that a Basic password. Both password
 * ways take the same steps: ask the throttle for a wait, start a check, and in its callback tell
 * the throttle the outcome before answering. The answer may come after the method has returned, so
 * the callbacks hold copies and no reference to the request.
 */
#include "Logins.h"

#include "ConnectionGate.h"
#include "HttpLimits.h"
#include "HttpRequest.h"
#include "Log.h"
#include "Pages.h"

#include <QUrlQuery>

namespace {

// Rounded up, so that nobody is told to come back too early: 30001 ms are 31 s.
qint64 seconds(qint64 ms)
{
    return (ms + 999) / 1000;
}

bool isForm(const HttpRequest &request)
{
    const QByteArray type = request.header("Content-Type").split(';').first().trimmed().toLower();
    return type == "application/x-www-form-urlencoded";
}

} // namespace

// The minutes are widened before multiplying: 40000 of them make 2400000000 ms, more than an int
// holds.
Logins::Logins(const WebSettings &settings, PageLanguage &language, std::function<qint64()> steadyMs, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_language(language),
      m_sessions(steadyMs, qint64(settings.sessionMinutes) * 60 * 1000),
      m_throttle(steadyMs),
      m_checks(new PasswordChecks(HttpLimits::kPasswordChecksAtOnce, this))
{
}

QString Logins::addressOf(const QHostAddress &address)
{
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(ipv4).toString() : address.toString();
}

QByteArray Logins::cookieName() const
{
    // Under HTTPS the prefix makes browsers keep it to this host, secure.
    return m_settings.https() ? QByteArrayLiteral("__Host-kavlet") : QByteArrayLiteral("kavlet");
}

QByteArray Logins::sessionCookie(const QByteArray &token, bool expire) const
{
    // Browsers refuse a __Host- cookie without Secure and Path=/, or with a Domain. To delete a
    // cookie, Max-Age=0 must come with the same name and path.
    QByteArray cookie = cookieName() + '=' + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (m_settings.https())
        cookie += "; Secure";
    if (expire)
        cookie += "; Max-Age=0";
    return cookie;
}

QByteArray Logins::cookieFrom(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        // The '=' belongs to the match, so a cookie named kavlet2 is not taken for kavlet; of two
        // with the name the first counts.
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    }
    return {};
}

const Session *Logins::sessionOf(const QByteArray &cookieHeader)
{
    return m_sessions.find(cookieFrom(cookieHeader, cookieName()), false);
}

HttpReply Logins::waitReply(qint64 waitMs, bool page) const
{
    HttpReply reply = page ? HttpReply::html(429, Pages::login(Pages::loginWait(seconds(waitMs))))
                           : HttpReply::error(429, QStringLiteral("too many failed logins: wait %1 s").arg(seconds(waitMs)));
    reply.headers.append({"Retry-After", QByteArray::number(seconds(waitMs))});
    return reply;
}

HttpReply Logins::busyReply(bool page) const
{
    HttpReply reply = page ? HttpReply::html(429, Pages::login(Pages::loginBusy()))
                           : HttpReply::error(429, QStringLiteral("too many logins at once: try again in a second"));
    reply.headers.append({QByteArray("Retry-After"), QByteArray("1")});
    return reply;
}

void Logins::login(const HttpRequest &request, QObject *context, Answer answer)
{
    if (!isForm(request)) {
        answer(HttpReply::error(415, QStringLiteral("a form (application/x-www-form-urlencoded)")));
        return;
    }
    // A form's '+' is a blank; a '+' typed is sent as %2B.
    QByteArray body = request.body;
    // QUrlQuery leaves a '+' alone, so it is replaced first: a+b%2Bc becomes a%20b%2Bc and is read
    // as a b+c.
    body.replace('+', "%20");
    const QUrlQuery form(QString::fromUtf8(body));
    const QString name = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
    const QByteArray password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded).toUtf8();
    const QString address = addressOf(request.peer);
    const QByteArray key = ConnectionGate::addressKey(request.peer);
    // Asked before the password is checked: during a wait the right one is turned away too, and
    // costs no check.
    if (const std::optional<qint64> wait = m_throttle.waitOf(name, key)) {
        answer(waitReply(*wait, true));
        return;
    }
    const WebUser *user = m_settings.user(name);
    const bool english = PageLanguage::english(request.header("Accept-Language"));
    // The user is looked up again by name rather than kept as a pointer, and one no longer found
    // is refused even on a match. The language is set anew, as the scope of the request may be
    // over.
    const auto checked = [this, name, address, key, english, answer](bool match) {
        const PageLanguage::Scope language(m_language, english);
        const WebUser *user = m_settings.user(name);
        if (!match || !user) {
            const std::optional<qint64> wait = m_throttle.failed(name, key);
            // Who tried is the operator's business; what was typed is nobody's.
            Log(LogLevel::Warning, QStringLiteral("refused a login as %1 from %2").arg(LogText(name), address));
            answer(wait ? waitReply(*wait, true) : HttpReply::html(401, Pages::login(Pages::loginRefused())));
            return;
        }
        m_throttle.succeeded(name, key);
        const QByteArray token = m_sessions.open(user->name, user->role);
        Log(LogLevel::Info, QStringLiteral("%1 logged in from %2 (%3)").arg(user->name, address, WebUser::roleName(user->role)));
        // 303 makes the browser fetch / with a GET, so a reload does not send the password again.
        HttpReply reply = HttpReply::redirect(303, "/");
        reply.headers.append({"Set-Cookie", sessionCookie(token)});
        answer(reply);
    };
    // An unknown name takes the same way and is refused in the callback whatever the check says.
    // When the check cannot start, the reply comes from here and no failure is counted.
    if (!m_checks->start(user ? user->hash : QByteArray(), password, context, checked))
        answer(busyReply(true));
}

HttpReply Logins::logout(const HttpRequest &request)
{
    const QByteArray token = cookieFrom(request.header("Cookie"), cookieName());
    // Looked up before close(), for the log alone; without a session the cookie is still cleared.
    if (const Session *session = m_sessions.find(token, false))
        Log(LogLevel::Info, QStringLiteral("%1 logged out").arg(session->user));
    m_sessions.close(token);
    HttpReply reply = HttpReply::redirect(303, "/");
    reply.headers.append({"Set-Cookie", sessionCookie(QByteArray(), true)});
    return reply;
}

// vouched gets a caller, or a reply to send, or neither when the request brings no login that can
// be used.
void Logins::caller(const HttpRequest &request, QObject *context, Vouched vouched)
{
    const QByteArray token = cookieFrom(request.header("Cookie"), cookieName());
    if (const Session *session = m_sessions.find(token)) {
        vouched(WebCaller{session->user, session->role, token, addressOf(request.peer)}, std::nullopt);
        return;
    }
    basic(request, context, std::move(vouched));
}

void Logins::basic(const HttpRequest &request, QObject *context, Vouched vouched)
{
    const QByteArray authorization = request.header("Authorization");
    // A password in the clear only where nobody else can read it.
    if (!authorization.startsWith("Basic ") || (!m_settings.https() && !request.peer.isLoopback())) {
        vouched(std::nullopt, std::nullopt);
        return;
    }
    const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
    // Parted at the first colon, as a password may hold more: ann:a:b is ann with a:b.
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0) {
        vouched(std::nullopt, std::nullopt);
        return;
    }
    const QString name = QString::fromUtf8(pair.left(colon));
    const QString address = addressOf(request.peer);
    const QByteArray key = ConnectionGate::addressKey(request.peer);
    if (const std::optional<qint64> wait = m_throttle.waitOf(name, key)) {
        vouched(std::nullopt, waitReply(*wait, false));
        return;
    }
    const WebUser *user = m_settings.user(name);
    const auto checked = [this, name, address, key, vouched](bool match) {
        const WebUser *user = m_settings.user(name);
        if (!match || !user) {
            const std::optional<qint64> wait = m_throttle.failed(name, key);
            Log(LogLevel::Warning, QStringLiteral("refused a Basic login as %1 from %2").arg(LogText(name), address));
            vouched(std::nullopt, wait ? waitReply(*wait, false) : HttpReply::error(401, QStringLiteral("wrong name or password")));
            return;
        }
        m_throttle.succeeded(name, key);
        // No session is opened, so the token is empty and the next request is checked anew.
        vouched(WebCaller{user->name, user->role, QByteArray(), address}, std::nullopt);
    };
    if (!m_checks->start(user ? user->hash : QByteArray(), pair.mid(colon + 1), context, checked))
        vouched(std::nullopt, busyReply(false));
}
