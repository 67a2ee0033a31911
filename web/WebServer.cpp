#include "WebServer.h"

#include "Limits.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleSite.h"
#include "Pages.h"
#include "PanelState.h"
#include "Passwords.h"
#include "Sites.h"
#include "StateWords.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

// How long a switch's answer waits for the module (through a broker, its
// bridge) to confirm it; the margin is for a loaded machine.
constexpr int kSwitchAnswerMs = ModuleLink::kConfirmMs * 3;
// How often live connections are checked against their sessions.
constexpr int kLiveCheckMs = 5000;
// A close code of the application's range: the session ended.
constexpr quint16 kSessionEnded = 4401;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool isUpgrade(const QHttpServerRequest &request)
{
    return header(request, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

WebServer::Reply json(int status, const QJsonObject &object)
{
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

WebServer::Reply error(int status, const QString &text)
{
    return json(status, QJsonObject{{"error", text}});
}

WebServer::Reply html(int status, const QByteArray &page)
{
    return {status, "text/html; charset=utf-8", page, {}};
}

WebServer::Reply redirect(const QByteArray &to)
{
    return {303, "text/plain", {}, {{"Location", to}}};
}

// "::ffff:127.0.0.1" as the person knows it.
QString addressOf(const QHostAddress &address)
{
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(ipv4).toString() : address.toString();
}

// The names a module page's part of the path gives: "/modules/cab/api/module"
// is the module cab and "/api/module".
struct Path
{
    QString id;
    QString rest;
    bool moduleRoot = false;
};

Path splitPath(const QString &path)
{
    static const QString prefix = QStringLiteral("/modules/");
    if (!path.startsWith(prefix))
        return {QString(), path};
    const QString tail = path.mid(prefix.size());
    const qsizetype slash = tail.indexOf(u'/');
    if (slash < 0)
        return {tail, QString(), true};
    return {tail.left(slash), tail.mid(slash)};
}

QJsonObject switchAnswer(const ModuleLink &link, const Channel &relay, bool asked, std::optional<bool> state,
                         bool confirmed)
{
    QJsonObject object{{"channel", relay.name()}};
    if (const QString name = link.setup().name(relay); !name.isEmpty())
        object.insert("name", name);
    object.insert("kind", relay.kindName());
    object.insert("number", relay.number);
    object.insert("letter", QString(QChar::fromLatin1(relay.letter())));
    object.insert("state", StateName(state));
    object.insert("asked", StateName(asked));
    object.insert("confirmed", confirmed);
    return object;
}

} // namespace

WebServer::WebServer(const WebSettings &settings, Sites *sites, std::function<qint64()> steadyMs, QObject *parent)
    : QAbstractHttpServer(parent),
      m_settings(settings),
      m_sites(sites),
      m_sessions(std::move(steadyMs), qint64(settings.sessionMinutes) * 60 * 1000),
      m_liveCheck(new QTimer(this))
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::acceptLive);
    m_liveCheck->setInterval(kLiveCheckMs);
    connect(m_liveCheck, &QTimer::timeout, this, &WebServer::checkLive);
    m_liveCheck->start();
    const auto follow = [this](ModuleSite *site) {
        connect(site, &ModuleSite::changed, this, [this, site] { sendState(site); });
    };
    for (ModuleSite *site : sites->all())
        follow(site);
    connect(sites, &Sites::siteOpened, this, follow);
}

WebServer::~WebServer()
{
    for (const Live &live : std::as_const(m_live))
        delete live.socket;
}

QString WebServer::start()
{
    QTcpServer *server = nullptr;
    if (m_settings.https()) {
        QFile certFile(m_settings.certFile);
        QFile keyFile(m_settings.keyFile);
        if (!certFile.open(QIODevice::ReadOnly))
            return QStringLiteral("%1: %2").arg(m_settings.certFile, certFile.errorString());
        if (!keyFile.open(QIODevice::ReadOnly))
            return QStringLiteral("%1: %2").arg(m_settings.keyFile, keyFile.errorString());
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        const QByteArray keyData = keyFile.readAll();
        QSslKey key(keyData, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyData, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty())
            return QStringLiteral("%1: no PEM certificate in it").arg(m_settings.certFile);
        if (key.isNull())
            return QStringLiteral("%1: no PEM private key (RSA or EC, not encrypted) in it").arg(m_settings.keyFile);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(chain.first());
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(key);
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        auto *ssl = new QSslServer(this);
        ssl->setSslConfiguration(configuration);
        server = ssl;
    } else {
        server = new QTcpServer(this);
    }
    if (!server->listen(m_settings.address, m_settings.port)) {
        const QString why = server->errorString();
        delete server;
        return why;
    }
    m_port = server->serverPort();
    bind(server);
    return {};
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const std::optional<Reply> refused = isUpgrade(request) ? liveRefusal(request) : std::nullopt;
    send(socket, refused.value_or(error(404, QStringLiteral("no such page"))));
    if (refused)
        socket->disconnectFromHost();
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const bool english = PageLanguage::english(header(request, "Accept-Language"));
    const PageLanguage::Scope language(m_language, english);
    // A live connection is taken up (true here) only once it is known to be
    // allowed; one refused goes on to missingHandler, which says why.
    if (isUpgrade(request))
        return !liveRefusal(request);
    bool later = false;
    const Reply reply = route(request, socket, &later);
    if (!later)
        send(socket, reply);
    return true;
}

void WebServer::send(QTcpSocket *socket, const Reply &reply) const
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    const auto add = [&head](const QByteArray &key, const QByteArray &value) {
        head += key + ": " + value + "\r\n";
    };
    if (!reply.type.isEmpty())
        add("Content-Type", reply.type);
    add("Content-Length", QByteArray::number(reply.body.size()));
    add("Cache-Control", "no-store");
    add("X-Content-Type-Options", "nosniff");
    // Same-origin: with none at all, a browser sends its form posts with the
    // origin "null", which the checks below could not tell from a foreign one.
    add("Referrer-Policy", "same-origin");
    add("X-Frame-Options", "DENY");
    // Every file the page uses is the panel's own: nothing from elsewhere runs.
    add("Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                                   "img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    if (m_settings.https())
        add("Strict-Transport-Security", "max-age=31536000");
    for (const auto &[key, value] : reply.headers)
        add(key, value);
    socket->write(head + "\r\n" + reply.body);
}

QByteArray WebServer::cookieName() const
{
    // Under HTTPS the prefix makes browsers keep it to this host, secure.
    return m_settings.https() ? QByteArrayLiteral("__Host-kavlet") : QByteArrayLiteral("kavlet");
}

QByteArray WebServer::sessionCookie(const QByteArray &token, bool expire) const
{
    QByteArray cookie = cookieName() + '=' + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (m_settings.https())
        cookie += "; Secure";
    if (expire)
        cookie += "; Max-Age=0";
    return cookie;
}

QByteArray WebServer::cookieFrom(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    }
    return {};
}

bool WebServer::ownOrigin(const QByteArray &origin, const QByteArray &host) const
{
    // The page's origin is the scheme and the host it was loaded from.
    const QByteArray scheme = m_settings.https() ? "https://" : "http://";
    return !host.isEmpty() && origin == scheme + host;
}

std::optional<WebServer::Caller> WebServer::caller(const QHttpServerRequest &request, const QString &address)
{
    const QByteArray token = cookieFrom(header(request, "Cookie"), cookieName());
    if (const Session *session = m_sessions.find(token))
        return Caller{session->user, session->role, token, address};
    const QByteArray authorization = header(request, "Authorization");
    if (!authorization.startsWith("Basic "))
        return std::nullopt;
    // A password in the clear only where nobody else can read it.
    if (!m_settings.https() && !request.remoteAddress().isLoopback())
        return std::nullopt;
    if (m_sessions.waitOf(address))
        return std::nullopt;
    const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const QString name = QString::fromUtf8(pair.left(colon));
    const WebUser *user = m_settings.user(name);
    if (!Passwords::verify(user ? user->hash : QByteArray(), pair.mid(colon + 1))) {
        m_sessions.failed(address);
        Log(LogLevel::Warning, QStringLiteral("refused a Basic login from %1").arg(address));
        return std::nullopt;
    }
    m_sessions.succeeded(address);
    return Caller{user->name, user->role, QByteArray(), address};
}

WebServer::Reply WebServer::route(const QHttpServerRequest &request, QTcpSocket *socket, bool *later)
{
    const QString path = request.url().path();
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const QString address = addressOf(request.remoteAddress());

    // The page's own files, the same for everyone, logged in or not.
    static const QHash<QString, QByteArray> files{{QStringLiteral("/static/panel.js"), "text/javascript; charset=utf-8"},
                                                  {QStringLiteral("/static/panel.css"), "text/css; charset=utf-8"},
                                                  {QStringLiteral("/static/kavlet.svg"), "image/svg+xml"}};
    if (get && files.contains(path)) {
        QFile file(QStringLiteral(":/web/") + path.mid(8));
        file.open(QIODevice::ReadOnly);
        return {200, files.value(path), file.readAll(), {}};
    }
    if (get && path == QStringLiteral("/favicon.ico"))
        return {301, "text/plain", {}, {{"Location", "/static/kavlet.svg"}}};
    // A request that changes anything comes from the panel's own page, or
    // from a script that sends no origin at all.
    const QByteArray origin = header(request, "Origin");
    const bool foreign = !origin.isEmpty() && !ownOrigin(origin, header(request, "Host"));
    if (post && foreign) {
        Log(LogLevel::Warning, QStringLiteral("refused a request to %1 from %2: another origin").arg(path, address));
        return error(403, QStringLiteral("another origin"));
    }
    if (path == QStringLiteral("/login")) {
        if (post)
            return login(request, address);
        return get ? redirect("/") : error(405, QStringLiteral("GET or POST"));
    }
    if (path == QStringLiteral("/logout"))
        return post ? logout(request) : error(405, QStringLiteral("POST"));

    const std::optional<Caller> who = caller(request, address);
    const Path parts = splitPath(path);
    const bool api = parts.rest.startsWith(QStringLiteral("/api/"));
    if (!who) {
        if (api)
            return error(401, QStringLiteral("log in first"));
        return html(200, Pages::login({}));
    }
    // A cookie rides along with every request a browser makes, a page of
    // another site's too: a change needs the origin to say it is ours.
    if (post && !who->token.isEmpty() && origin.isEmpty())
        return error(403, QStringLiteral("no origin"));

    if (m_sites->listing() && parts.id.isEmpty()) {
        if (get && path == QStringLiteral("/"))
            return html(200, Pages::moduleList(m_sites->directory()->modules(), who->user));
        if (get && path == QStringLiteral("/api/modules")) {
            QJsonArray modules;
            for (const ListedModule &module : m_sites->directory()->modules())
                modules.append(PanelState::listed(module));
            return json(200, QJsonObject{{"modules", modules}});
        }
        return error(404, QStringLiteral("no such page"));
    }
    if (!m_sites->listing() && !parts.id.isEmpty())
        return error(404, QStringLiteral("no such page"));
    ModuleSite *site = m_sites->site(parts.id);
    if (!site)
        return error(404, QStringLiteral("no module %1 on the broker").arg(parts.id));
    if (parts.moduleRoot)
        return {301, "text/plain", {}, {{"Location", "/modules/" + parts.id.toUtf8() + '/'}}};
    const QString rest = m_sites->listing() ? parts.rest : path;

    if (get && rest == QStringLiteral("/"))
        return html(200, Pages::panel(site->link()->report().title, who->user, who->role, m_sites->listing()));
    if (get && rest == QStringLiteral("/api/module"))
        return moduleState(site, *who);
    if (!post)
        return error(rest.startsWith(QStringLiteral("/api/")) ? 405 : 404, QStringLiteral("no such page"));
    // A viewer's refresh reads, and sends the module nothing.
    if (!who->maySwitch() && rest == QStringLiteral("/api/refresh")) {
        site->link()->readAll();
        return moduleState(site, *who);
    }
    if (!who->maySwitch()) {
        Log(LogLevel::Warning, QStringLiteral("refused %1 to %2@%3: a viewer").arg(rest, who->user, address));
        return error(403, QStringLiteral("%1 may only watch").arg(who->user));
    }
    const Requester requester{QStringLiteral("web"), QStringLiteral("%1@%2").arg(who->user, address)};
    site->access().setRequester(requester, QStringLiteral("web ") + requester.client);
    if (rest == QStringLiteral("/api/refresh")) {
        site->access().refresh();
        return moduleState(site, *who);
    }
    static const QString relayPrefix = QStringLiteral("/api/relay/");
    if (rest.startsWith(relayPrefix)) {
        bool ok = false;
        const int number = rest.mid(relayPrefix.size()).toInt(&ok);
        if (!ok || number < 1 || number > 4)
            return error(404, QStringLiteral("relays are 1 to 4"));
        Reply refused;
        switchRelay(site, *who, Channel::relay(number), request.body(), socket, later, &refused);
        return refused;
    }
    return error(404, QStringLiteral("no such page"));
}

WebServer::Reply WebServer::login(const QHttpServerRequest &request, const QString &address)
{
    if (const std::optional<qint64> wait = m_sessions.waitOf(address))
        return html(429, Pages::login(Pages::loginWait((*wait + 999) / 1000)));
    // A form's '+' is a blank; a '+' typed is sent as %2B.
    QByteArray body = request.body();
    body.replace('+', "%20");
    const QUrlQuery form(QString::fromUtf8(body));
    const QString name = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
    const QByteArray password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded).toUtf8();
    const WebUser *user = m_settings.user(name);
    if (!Passwords::verify(user ? user->hash : QByteArray(), password)) {
        const bool waits = m_sessions.failed(address);
        // Who tried is the operator's business; what was typed is nobody's.
        Log(LogLevel::Warning, QStringLiteral("refused a login from %1").arg(address));
        return html(waits ? 429 : 401,
                    Pages::login(waits ? Pages::loginWait(Sessions::kWaitMs / 1000) : Pages::loginRefused()));
    }
    m_sessions.succeeded(address);
    const QByteArray token = m_sessions.open(user->name, user->role);
    Log(LogLevel::Info, QStringLiteral("%1 logged in from %2 (%3)").arg(user->name, address, WebUser::roleName(user->role)));
    Reply reply = redirect("/");
    reply.headers.append({"Set-Cookie", sessionCookie(token)});
    return reply;
}

WebServer::Reply WebServer::logout(const QHttpServerRequest &request)
{
    const QByteArray token = cookieFrom(header(request, "Cookie"), cookieName());
    if (const Session *session = m_sessions.find(token, false))
        Log(LogLevel::Info, QStringLiteral("%1 logged out").arg(session->user));
    m_sessions.close(token);
    checkLive();
    Reply reply = redirect("/");
    reply.headers.append({"Set-Cookie", sessionCookie(QByteArray(), true)});
    return reply;
}

WebServer::Reply WebServer::moduleState(ModuleSite *site, const Caller &caller) const
{
    QJsonObject state = PanelState::of(*site->link(), site->access().events());
    state.insert("user", QJsonObject{{"name", caller.user}, {"role", WebUser::roleName(caller.role)}});
    return json(200, state);
}

void WebServer::switchRelay(ModuleSite *site, const Caller &caller, const Channel &relay, const QByteArray &body,
                            QTcpSocket *socket, bool *later, Reply *refused)
{
    QJsonParseError parseError;
    const QJsonObject command = QJsonDocument::fromJson(body, &parseError).object();
    std::optional<bool> on;
    std::optional<qint64> pulseMs;
    if (command.contains("pulse_ms")) {
        const double ms = command.value("pulse_ms").toDouble(-1);
        if (ms < 1 || ms > double(kMaxPulseMs) || ms != double(qint64(ms))) {
            *refused = error(400, QStringLiteral("pulse_ms: whole milliseconds, 1 to %1").arg(kMaxPulseMs));
            return;
        }
        pulseMs = qint64(ms);
        on = true;
    } else {
        on = ParseOnOff(command.value("state").toString());
    }
    if (!on) {
        *refused = error(400, QStringLiteral("give {\"state\":\"ON\"}, {\"state\":\"OFF\"} or {\"pulse_ms\":500}"));
        return;
    }
    ModuleLink *link = site->link();
    const bool asked = *on;
    Log(LogLevel::Info, QStringLiteral("%1 %2 by %3@%4")
                            .arg(relay.name(), pulseMs ? QStringLiteral("pulse %1 ms").arg(*pulseMs) : StateName(asked),
                                 caller.user, caller.address));

    // Answered once: by the switch's outcome, or by the time running out.
    struct Pending
    {
        QPointer<QTcpSocket> socket;
        QPointer<ModuleLink> link;
        std::optional<Channel> blockedBy;
        bool answered = false;
        QMetaObject::Connection switched;
        QMetaObject::Connection blocked;
        QTimer *timer = nullptr;
    };
    auto pending = std::make_shared<Pending>();
    pending->socket = socket;
    pending->link = link;
    pending->timer = new QTimer(this);
    pending->timer->setSingleShot(true);
    const auto answer = [this, pending, relay, asked](std::optional<bool> state, bool confirmed) {
        if (pending->answered)
            return;
        pending->answered = true;
        QObject::disconnect(pending->switched);
        QObject::disconnect(pending->blocked);
        pending->timer->deleteLater();
        if (!pending->link)
            return;
        QJsonObject object = switchAnswer(*pending->link, relay, asked, state, confirmed);
        int status = confirmed ? 200 : 504;
        if (pending->blockedBy) {
            object.insert("blocked_by", pending->blockedBy->name());
            status = 409;
        }
        send(pending->socket, json(status, object));
    };
    pending->switched = connect(link, &ModuleLink::switched, this,
                                [relay, asked, answer](const Channel &switched, bool was, std::optional<bool> state,
                                                       bool confirmed, SwitchSource source) {
                                    if (switched == relay && was == asked && source == SwitchSource::Asked)
                                        answer(state, confirmed);
                                });
    pending->blocked = connect(link, &ModuleLink::blocked, this, [pending, relay](const Channel &switched, const Channel &by) {
        if (switched == relay)
            pending->blockedBy = by;
    });
    connect(pending->timer, &QTimer::timeout, this, [answer, pending, relay] {
        answer(pending->link ? pending->link->knownState(relay) : std::nullopt, false);
    });
    pending->timer->start(kSwitchAnswerMs);
    *later = true;
    if (pulseMs)
        link->pulseRelay(relay, *pulseMs);
    else
        link->switchRelay(relay, asked);
}

std::optional<WebServer::Reply> WebServer::liveRefusal(const QHttpServerRequest &request)
{
    const QString address = addressOf(request.remoteAddress());
    const Session *session = m_sessions.find(cookieFrom(header(request, "Cookie"), cookieName()), false);
    const bool ownPage = ownOrigin(header(request, "Origin"), header(request, "Host"));
    const Path parts = splitPath(request.url().path());
    const bool livePath = m_sites->listing() ? parts.rest == QStringLiteral("/live")
                                             : request.url().path() == QStringLiteral("/live");
    if (session && ownPage && livePath && m_sites->site(parts.id))
        return std::nullopt;
    const QString why = !session   ? QStringLiteral("no session")
                        : !ownPage ? QStringLiteral("another origin")
                                   : QStringLiteral("no such module");
    Log(LogLevel::Warning, QStringLiteral("refused a live connection from %1: %2").arg(address, why));
    return session ? error(403, why) : error(401, why);
}

void WebServer::acceptLive()
{
    while (hasPendingWebSocketConnections()) {
        QWebSocket *socket = nextPendingWebSocketConnection().release();
        const QNetworkRequest request = socket->request();
        const QByteArray token = cookieFrom(request.rawHeader("Cookie"), cookieName());
        const QString address = addressOf(socket->peerAddress());
        const Session *session = m_sessions.find(token, false);
        const QByteArray host = request.rawHeader("Host");
        const Path parts = splitPath(request.url().path());
        const bool ownPage = ownOrigin(socket->origin().toUtf8(), host);
        ModuleSite *site = nullptr;
        if (session && ownPage) {
            const bool livePath = m_sites->listing() ? parts.rest == QStringLiteral("/live")
                                                     : request.url().path() == QStringLiteral("/live");
            if (livePath)
                site = m_sites->site(parts.id);
        }
        if (!site) {
            Log(LogLevel::Warning, QStringLiteral("refused a live connection from %1: %2")
                                       .arg(address, !session   ? QStringLiteral("no session")
                                                     : !ownPage ? QStringLiteral("another origin")
                                                                : QStringLiteral("no such module")));
            socket->close(session ? QWebSocketProtocol::CloseCodePolicyViolated : QWebSocketProtocol::CloseCode(kSessionEnded));
            socket->deleteLater();
            continue;
        }
        Live live{socket, token, PageLanguage::english(request.rawHeader("Accept-Language")), site};
        m_live.append(live);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_live.removeIf([socket](const Live &each) { return each.socket == socket; });
            socket->deleteLater();
        });
        // What the page shows first; then every change.
        const PageLanguage::Scope language(m_language, live.english);
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(PanelState::of(*site->link(), site->access().events()))
                                                      .toJson(QJsonDocument::Compact)));
    }
}

void WebServer::sendState(ModuleSite *site)
{
    // Put into words once for each language that is watching.
    std::optional<QString> words[2];
    for (const Live &live : std::as_const(m_live)) {
        if (live.site != site)
            continue;
        std::optional<QString> &text = words[live.english ? 1 : 0];
        if (!text) {
            const PageLanguage::Scope language(m_language, live.english);
            text = QString::fromUtf8(
                QJsonDocument(PanelState::of(*site->link(), site->access().events())).toJson(QJsonDocument::Compact));
        }
        live.socket->sendTextMessage(*text);
    }
}

void WebServer::checkLive()
{
    // A session ended, by logout or by time: its pages lose their connection.
    for (const Live &live : std::as_const(m_live)) {
        if (!m_sessions.find(live.token, false))
            live.socket->close(QWebSocketProtocol::CloseCode(kSessionEnded));
    }
}
