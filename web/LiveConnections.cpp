/*
 * Turns a page's HTTP request into a WebSocket and sends it the state of its module. refusal()
 * judges the request while it can still be answered over HTTP, take() hands the socket to the
 * WebSocket server, and accept() checks the session again and lists the connection in m_live.
 * sendState(), ping() and checkSessions() then walk that list. An entry leaves it when its socket
 * disconnects, which can happen inside the call that ends it, so those loops gather what is to end
 * and end it afterwards.
 */
#include "LiveConnections.h"

#include "HostNames.h"
#include "HttpLimits.h"
#include "HttpRequest.h"
#include "Log.h"
#include "Logins.h"
#include "ModuleAccess.h"
#include "ModuleSite.h"
#include "PanelState.h"
#include "Sites.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// A close code of the application's range: the session ended.
constexpr quint16 kSessionEnded = 4401;
// What may wait unsent for a page before it counts as not taking it.
constexpr qint64 kMostUnsentBytes = 256 * 1024;

// The words come out in the language in force, so a caller sets a PageLanguage::Scope first.
QString stateText(ModuleSite *site)
{
    return QString::fromUtf8(QJsonDocument(PanelState::of(*site->link(), site->access().events())).toJson(QJsonDocument::Compact));
}

} // namespace

// The server is never told to listen: it gets its sockets through take(), and any TLS is already
// done on those, hence NonSecureMode.
LiveConnections::LiveConnections(Logins *logins, Sites *sites, PageLanguage &language, QObject *parent)
    : QObject(parent),
      m_logins(logins),
      m_sites(sites),
      m_language(language),
      m_server(new QWebSocketServer(QStringLiteral("kavlet-web"), QWebSocketServer::NonSecureMode, this)),
      m_pinger(new QTimer(this))
{
    m_server->setHandshakeTimeout(HttpLimits::kRequestMs);
    connect(m_server, &QWebSocketServer::newConnection, this, &LiveConnections::accept);
    m_pinger->setInterval(HttpLimits::kLivePingMs);
    connect(m_pinger, &QTimer::timeout, this, &LiveConnections::ping);
    m_pinger->start();
}

LiveConnections::~LiveConnections()
{
    for (const Live &live : std::as_const(m_live))
        delete live.socket;
}

ModuleSite *LiveConnections::siteOf(const QByteArray &path)
{
    if (!m_sites->listing())
        return path == "/live" ? m_sites->single() : nullptr;
    static const QByteArray prefix = "/modules/";
    if (!path.startsWith(prefix) || !path.endsWith("/live"))
        return nullptr;
    // Cuts off the 9 characters in front and the 5 of /live: /modules/3/live has 15, so 1 is left,
    // the 3. An id with a slash in it is no site.
    const QByteArray id = path.mid(prefix.size(), path.size() - prefix.size() - 5);
    return id.contains('/') ? nullptr : m_sites->site(QString::fromUtf8(id));
}

// The session comes first, so a caller without one gets 401 for whatever path and does not learn
// which modules exist.
std::optional<HttpReply> LiveConnections::refusal(const HttpRequest &request)
{
    const Session *session = m_logins->sessionOf(request.header("Cookie"));
    // A browser lets a page of any site open a WebSocket here, so the Origin has to be one of the
    // panel's own. Until setHostNames() has given the names, nobody passes.
    const bool ownPage = m_names && m_names->isOwnOrigin(request.header("Origin"));
    QString why;
    int status = 403;
    if (!session) {
        why = QStringLiteral("no session");
        status = 401;
    } else if (!ownPage) {
        why = QStringLiteral("another origin");
    } else if (!siteOf(request.path)) {
        why = QStringLiteral("no such module");
        status = 404;
    } else if (std::count_if(m_live.cbegin(), m_live.cend(), [session](const Live &live) { return live.token == session->token; })
               >= HttpLimits::kMaxLivePerSession) {
        why = QStringLiteral("too many live connections of one session");
        status = 429;
    } else {
        return std::nullopt;
    }
    Log(LogLevel::Warning, QStringLiteral("refused a live connection from %1: %2").arg(Logins::addressOf(request.peer), why));
    return HttpReply::error(status, why);
}

void LiveConnections::take(QTcpSocket *socket)
{
    // The live connection does not own its socket: it goes when it ends.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // Sockets deleted before accept() took them off the list are null by now; without this they
    // would pile up.
    m_handshaking.removeAll(nullptr);
    m_handshaking.append(socket);
    m_server->handleConnection(socket);
    // Its handshake came already: read now.
    emit socket->readyRead();
}

void LiveConnections::accept()
{
    while (m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        socket->setMaxAllowedIncomingFrameSize(HttpLimits::kMaxLiveMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(HttpLimits::kMaxLiveMessageBytes);
        const QNetworkRequest request = socket->request();
        // Checked when it asked, and again now that it is one.
        const Session *session = m_logins->sessionOf(request.rawHeader("Cookie"));
        ModuleSite *site = siteOf(request.url().path().toUtf8());
        if (!session || !site) {
            socket->close(QWebSocketProtocol::CloseCode(kSessionEnded));
            socket->deleteLater();
            continue;
        }
        // The token is copied, as the Session may be gone later. When no TCP socket is found,
        // vouched() is not sent and tooSlow() is never true for this connection.
        const Live live{socket, socketOf(socket), session->token,
                        PageLanguage::english(request.rawHeader("Accept-Language")), site};
        m_live.append(live);
        if (live.tcp)
            emit vouched(live.tcp);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_live.removeIf([socket](const Live &each) { return each.socket == socket; });
            socket->deleteLater();
        });
        // Found by its socket at each pong, as entries of m_live move when others leave.
        connect(socket, &QWebSocket::pong, this, [this, socket] {
            for (Live &each : m_live) {
                if (each.socket == socket)
                    each.answered = true;
            }
        });
        // What the page shows first; then every change.
        const PageLanguage::Scope language(m_language, live.english);
        socket->sendTextMessage(stateText(site));
    }
}

// QWebSocket does not give out the socket beneath it, so it is found by the peer's address and
// port, which two open connections to the same port cannot share. It is taken off the list, so it
// matches once.
QPointer<QTcpSocket> LiveConnections::socketOf(const QWebSocket *live)
{
    for (qsizetype i = 0; i < m_handshaking.size(); ++i) {
        QTcpSocket *socket = m_handshaking.at(i);
        if (socket && socket->peerPort() == live->peerPort() && socket->peerAddress() == live->peerAddress())
            return m_handshaking.takeAt(i);
    }
    return nullptr;
}

bool LiveConnections::tooSlow(const Live &live) const
{
    return live.tcp && live.tcp->bytesToWrite() > kMostUnsentBytes;
}

void LiveConnections::sendState(ModuleSite *site)
{
    // Put into words once for each language that is watching.
    std::optional<QString> words[2];
    QList<QPointer<QWebSocket>> slow;
    for (const Live &live : std::as_const(m_live)) {
        if (live.site != site)
            continue;
        if (tooSlow(live)) {
            slow.append(live.socket);
            continue;
        }
        // With five English pages and three others, stateText() runs twice for eight messages.
        std::optional<QString> &text = words[live.english ? 1 : 0];
        if (!text) {
            const PageLanguage::Scope language(m_language, live.english);
            text = stateText(site);
        }
        live.socket->sendTextMessage(*text);
    }
    // Ended after the loop: an end takes the connection off the list.
    for (const QPointer<QWebSocket> &socket : std::as_const(slow)) {
        // abort(), as the frame of a close() would wait behind the bytes the page is not taking.
        if (socket)
            socket->abort();
    }
}

// Each round judges the answer to the last ping, then asks again. At 30 s a round, a peer that
// vanishes is dropped 30 to 60 s later; a new connection starts as answered, so its first round
// cannot drop it.
void LiveConnections::ping()
{
    QList<QPointer<QWebSocket>> gone;
    for (Live &live : m_live) {
        // No answer to the last ping: the peer is gone.
        if (!live.answered) {
            gone.append(live.socket);
            continue;
        }
        live.answered = false;
        live.socket->ping();
    }
    for (const QPointer<QWebSocket> &socket : std::as_const(gone)) {
        if (socket)
            socket->abort();
    }
}

void LiveConnections::checkSessions()
{
    // A session ended, by logout or by time: its pages lose their connection.
    QList<QPointer<QWebSocket>> ended;
    for (const Live &live : std::as_const(m_live)) {
        if (!m_logins->lasts(live.token))
            ended.append(live.socket);
    }
    for (const QPointer<QWebSocket> &socket : std::as_const(ended)) {
        if (socket)
            socket->close(QWebSocketProtocol::CloseCode(kSessionEnded));
    }
}
