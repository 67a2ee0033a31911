/*
 * Takes each connection from the listener and decides what its requests get. An ordinary request
 * passes, in order, the host check, what needs no login (static files, login, logout), the
 * caller's identification, and then the routes of the module list or of one module; a handshake
 * for a live connection goes through onUpgrade instead. Login and relay switching answer through
 * callbacks, possibly after the connection has gone, so these hold it by QPointer. start() must
 * succeed before requests come, because it makes the host names that the checks read.
 */
#include "WebServer.h"

#include "ConnectionGate.h"
#include "HostNames.h"
#include "HttpConnection.h"
#include "HttpLimits.h"
#include "HttpListener.h"
#include "LiveConnections.h"
#include "Log.h"
#include "Logins.h"
#include "ModuleAccess.h"
#include "ModuleApi.h"
#include "ModuleLink.h"
#include "ModuleSite.h"
#include "Pages.h"
#include "PanelState.h"
#include "Sites.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTimer>

namespace {

// How often live connections are checked against their sessions.
constexpr int kSessionCheckMs = 5000;

// The names a module page's part of the path gives: "/modules/cab/api/module"
// is the module cab and "/api/module".
struct Path
{
    QString id;
    QByteArray rest;
    bool moduleRoot = false;
};

// "/api/module" gives no id and the whole path as rest; "/modules/cab/" gives cab and "/";
// "/modules/cab" gives cab, an empty rest and moduleRoot.
Path splitPath(const QByteArray &path)
{
    static const QByteArray prefix = "/modules/";
    if (!path.startsWith(prefix))
        return {QString(), path};
    const QByteArray tail = path.mid(prefix.size());
    const qsizetype slash = tail.indexOf('/');
    if (slash < 0)
        return {QString::fromUtf8(tail), QByteArray(), true};
    return {QString::fromUtf8(tail.left(slash)), tail.mid(slash)};
}

bool english(const HttpRequest &request)
{
    return PageLanguage::english(request.header("Accept-Language"));
}

} // namespace

WebServer::WebServer(const WebSettings &settings, Sites *sites, std::function<qint64()> steadyMs, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_sites(sites),
      m_gate(new ConnectionGate(ConnectionGate::mostConnectionsAllowed(HttpLimits::kMostConnections, HttpLimits::kReservedDescriptors), HttpLimits::kMaxPerAddress, this)),
      m_logins(new Logins(settings, m_language, std::move(steadyMs), this)),
      m_api(new ModuleApi(m_language, this)),
      m_live(new LiveConnections(m_logins, sites, m_language, this)),
      m_sessionCheck(new QTimer(this))
{
    // The gate hears of known users from two sides: from live connections here, and from ordinary
    // requests in afterLogin().
    connect(m_live, &LiveConnections::vouched, m_gate, &ConnectionGate::vouch);
    m_sessionCheck->setInterval(kSessionCheckMs);
    connect(m_sessionCheck, &QTimer::timeout, m_live, &LiveConnections::checkSessions);
    m_sessionCheck->start();
    // Passes a site's changes on to the live connections. m_live is the context, so the link ends
    // with either object.
    const auto follow = [this](ModuleSite *site) {
        connect(site, &ModuleSite::changed, m_live, [this, site] { m_live->sendState(site); });
    };
    // Sites already open are followed now, those opened later through the signal, so each is
    // connected once and no change is sent twice.
    for (ModuleSite *site : sites->all())
        follow(site);
    connect(sites, &Sites::siteOpened, this, follow);
}

WebServer::~WebServer() = default;

// Returns an empty string on success, otherwise the listener's error text.
QString WebServer::start(const std::optional<QSslConfiguration> &tls)
{
    m_listener = new HttpListener(m_gate, tls, this);
    if (!m_listener->listen(m_settings.address, m_settings.port))
        return m_listener->errorString();
    // Made only after listen() succeeded, because the names take the port actually bound, not the
    // one in the settings.
    m_names = std::make_unique<HostNames>(m_settings.address, m_listener->serverPort(), m_settings.https(),
                                          m_settings.serverNames);
    m_live->setHostNames(m_names.get());
    // Connected last: onRequest and onUpgrade use m_names without a null test.
    connect(m_listener, &HttpListener::connectionReady, this, &WebServer::onConnection);
    return {};
}

quint16 WebServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void WebServer::onConnection(QTcpSocket *socket)
{
    auto *connection = new HttpConnection(socket, m_settings.https(), this);
    connect(connection, &HttpConnection::requestArrived, this, &WebServer::onRequest);
    connect(connection, &HttpConnection::upgradeRequested, this, &WebServer::onUpgrade);
}

// The way for late answers: if the connection has gone meanwhile, the pointer is null and the
// reply is dropped.
void WebServer::answer(const QPointer<HttpConnection> &connection, const HttpReply &reply)
{
    if (connection)
        connection->respond(reply);
}

void WebServer::onUpgrade(HttpConnection *connection, const HttpRequest &request)
{
    std::optional<HttpReply> refused;
    if (!m_names->isOwnHost(request.header("Host")))
        refused = HttpReply::error(421, QStringLiteral("not this panel's host name"));
    else
        refused = m_live->refusal(request);
    if (refused) {
        // Refused: answered, and not read any further.
        connection->respond(*refused, true);
        return;
    }
    m_live->take(connection->handOver());
}

void WebServer::onRequest(HttpConnection *connection, const HttpRequest &request)
{
    // Comes first, so that a request under a foreign name gets neither files nor a login.
    if (!m_names->isOwnHost(request.header("Host"))) {
        Log(LogLevel::Warning, QStringLiteral("refused a request from %1 for the host %2")
                                   .arg(Logins::addressOf(request.peer), LogText(request.header("Host"))));
        connection->respond(HttpReply::error(421, QStringLiteral("not this panel's host name")));
        return;
    }
    {
        // The block ends the language's scope before the caller is looked up, whose answer may
        // come later; afterLogin() sets it anew.
        const PageLanguage::Scope language(m_language, english(request));
        if (const std::optional<HttpReply> reply = beforeLogin(connection, request)) {
            connection->respond(*reply);
            return;
        }
    }
    // Only a POST to /login gets here unanswered; without this return it would go on to caller()
    // and could be answered twice.
    if (request.path == "/login" || request.path == "/logout")
        return; // answered by the login, which takes its time
    // The callback may run after this method has returned, so it copies the request and holds the
    // connection by a guarded pointer.
    QPointer<HttpConnection> guarded(connection);
    m_logins->caller(request, connection, [this, guarded, request](std::optional<WebCaller> caller,
                                                                   std::optional<HttpReply> refusal) {
        if (refusal) {
            answer(guarded, *refusal);
            return;
        }
        afterLogin(guarded, request, caller);
    });
}

// An empty result has two meanings: the request is not for this stage, or a login has begun and
// will answer by itself. onRequest tells them apart by the path.
std::optional<HttpReply> WebServer::beforeLogin(HttpConnection *connection, const HttpRequest &request)
{
    // The page's own files, the same for everyone, logged in or not.
    static const QHash<QByteArray, QByteArray> files{{"/static/panel.js", "text/javascript; charset=utf-8"},
                                                     {"/static/panel.css", "text/css; charset=utf-8"},
                                                     {"/static/kavlet.svg", "image/svg+xml"}};
    const bool get = request.isGetOrHead();
    const bool post = request.is("POST");
    if (get && files.contains(request.path)) {
        // mid(8) cuts off "/static/", so "/static/panel.js" is read from ":/web/panel.js"; only
        // paths in the table get this far.
        QFile file(QStringLiteral(":/web/") + QString::fromLatin1(request.path.mid(8)));
        file.open(QIODevice::ReadOnly);
        return HttpReply{200, files.value(request.path), file.readAll(), {}};
    }
    if (get && request.path == "/favicon.ico")
        return HttpReply::redirect(301, "/static/kavlet.svg");
    // A request that changes anything comes from the panel's own page, or
    // from a script that sends no origin at all.
    const QByteArray origin = request.header("Origin");
    // An empty Origin passes here, since it is not known yet how the caller logs in; afterLogin()
    // refuses it if a session's cookie was used.
    if (post && !origin.isEmpty() && !m_names->isOwnOrigin(origin)) {
        Log(LogLevel::Warning, QStringLiteral("refused a request to %1 from %2: another origin")
                                   .arg(LogText(request.path), Logins::addressOf(request.peer)));
        return HttpReply::error(403, QStringLiteral("another origin"));
    }
    if (request.path == "/login") {
        if (!post)
            return get ? HttpReply::redirect(303, "/") : HttpReply::error(405, QStringLiteral("GET or POST"));
        QPointer<HttpConnection> guarded(connection);
        m_logins->login(request, connection, [guarded](const HttpReply &reply) { answer(guarded, reply); });
        return std::nullopt;
    }
    if (request.path == "/logout") {
        if (!post)
            return HttpReply::error(405, QStringLiteral("POST"));
        const HttpReply reply = m_logins->logout(request);
        // Checked at once, rather than at the timer's next tick, which may be 5 seconds away.
        m_live->checkSessions();
        return reply;
    }
    return std::nullopt;
}

void WebServer::afterLogin(QPointer<HttpConnection> connection, const HttpRequest &request,
                           const std::optional<WebCaller> &caller)
{
    if (!connection)
        return;
    const PageLanguage::Scope language(m_language, english(request));
    if (!caller) {
        // A script gets a status it can act on, a browser the login page with status 200. Through
        // splitPath this holds for "/api/module" and "/modules/cab/api/module" alike.
        const bool api = splitPath(request.path).rest.startsWith("/api/");
        connection->respond(api ? HttpReply::error(401, QStringLiteral("log in first"))
                                : HttpReply::html(200, Pages::login({})));
        return;
    }
    m_gate->vouch(connection->socket());
    // A cookie rides along with every request a browser makes, a page of
    // another site's too: a change needs the origin to say it is ours.
    if (request.is("POST") && !caller->token.isEmpty() && request.header("Origin").isEmpty()) {
        connection->respond(HttpReply::error(403, QStringLiteral("no origin")));
        return;
    }
    route(connection, request, *caller);
}

// Each way through it returns a reply, which lets route() dereference the result without a test.
std::optional<HttpReply> WebServer::routeListing(const HttpRequest &request, const WebCaller &caller)
{
    const bool get = request.isGetOrHead();
    if (get && request.path == "/")
        return HttpReply::html(200, Pages::moduleList(m_sites->directory()->modules(), caller.user));
    if (get && request.path == "/api/modules") {
        QJsonArray modules;
        for (const ListedModule &module : m_sites->directory()->modules())
            modules.append(PanelState::listed(module));
        return HttpReply::json(200, QJsonObject{{"modules", modules}});
    }
    return HttpReply::error(404, QStringLiteral("no such page"));
}

void WebServer::route(QPointer<HttpConnection> connection, const HttpRequest &request, const WebCaller &caller)
{
    const Path parts = splitPath(request.path);
    // With a list, a path without an id is for the list's own pages; the opposite mismatch, an id
    // where there is only one module, gives 404 below.
    if (m_sites->listing() && parts.id.isEmpty()) {
        connection->respond(*routeListing(request, caller));
        return;
    }
    if (!m_sites->listing() && !parts.id.isEmpty()) {
        connection->respond(HttpReply::error(404, QStringLiteral("no such page")));
        return;
    }
    // When listing, this opens the module at its first request, even if that request only reads.
    ModuleSite *site = m_sites->site(parts.id);
    if (!site) {
        connection->respond(HttpReply::error(404, QStringLiteral("no module %1 on the broker").arg(LogText(parts.id))));
        return;
    }
    // Comes after the lookup, so an unknown id gives 404 and not a redirect.
    if (parts.moduleRoot) {
        connection->respond(HttpReply::redirect(301, "/modules/" + parts.id.toUtf8() + '/'));
        return;
    }
    const QByteArray rest = m_sites->listing() ? parts.rest : request.path;
    const bool get = request.isGetOrHead();
    if (get && rest == "/") {
        connection->respond(HttpReply::html(200, Pages::panel(site->link()->report().title, caller.user, caller.role,
                                                              m_sites->listing())));
        return;
    }
    if (get && rest == "/api/module") {
        connection->respond(ModuleApi::state(site, caller));
        return;
    }
    // Below this point only POST is left, and it has passed the origin checks of beforeLogin() and
    // afterLogin().
    if (!request.is("POST")) {
        connection->respond(HttpReply::error(rest.startsWith("/api/") ? 405 : 404, QStringLiteral("no such page")));
        return;
    }
    // Stands before the role check, so this method passes on a viewer's refresh as well.
    if (rest == "/api/refresh") {
        connection->respond(ModuleApi::refresh(site, caller));
        return;
    }
    static const QByteArray relayPrefix = "/api/relay/";
    if (!rest.startsWith(relayPrefix)) {
        connection->respond(HttpReply::error(404, QStringLiteral("no such page")));
        return;
    }
    if (!caller.maySwitch()) {
        Log(LogLevel::Warning, QStringLiteral("refused %1 to %2: a viewer").arg(LogText(rest), caller.client()));
        connection->respond(HttpReply::error(403, QStringLiteral("%1 may only watch").arg(caller.user)));
        return;
    }
    // For "/api/relay/2" the API gets "2". The reply comes back through answer(), so it may arrive
    // after this method has returned.
    m_api->switchRelay(site, caller, rest.mid(relayPrefix.size()), request,
                       [connection](const HttpReply &reply) { answer(connection, reply); });
}
