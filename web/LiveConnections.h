#pragma once

#include "HttpReply.h"
#include "PageLanguage.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class HostNames;
class Logins;
class ModuleSite;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class Sites;
struct HttpRequest;

// Each page's live connection (a WebSocket): the module's state sent at
// once and at every change, in the page's language. Only a session's own
// page may open one, at most HttpLimits::kMaxLivePerSession a session; a
// page may send nothing bigger than kMaxLiveMessageBytes; a peer that does
// not answer a ping by the next is gone, and so is one that does not take
// what it is sent. A connection whose session ended is closed.
class LiveConnections : public QObject
{
    Q_OBJECT

public:
    LiveConnections(Logins *logins, Sites *sites, PageLanguage &language, QObject *parent = nullptr);
    ~LiveConnections() override;

    void setHostNames(const HostNames *names) { m_names = names; }
    // Why the request may not become a live connection; empty when it may.
    std::optional<HttpReply> refusal(const HttpRequest &request);
    // The socket of an allowed request, its handshake unread.
    void take(QTcpSocket *socket);
    // Closes the connections of sessions that ended.
    void checkSessions();
    // Tell every page of the site what changed.
    void sendState(ModuleSite *site);

signals:
    // A live connection now stands for its socket's login.
    void vouched(const QTcpSocket *socket);

private:
    struct Live
    {
        QWebSocket *socket = nullptr;
        QPointer<QTcpSocket> tcp;
        QByteArray token;
        bool english = false;
        ModuleSite *site = nullptr;
        bool answered = true;
    };

    ModuleSite *siteOf(const QByteArray &path);
    // The socket under a live connection just made.
    QPointer<QTcpSocket> socketOf(const QWebSocket *live);
    void accept();
    void ping();
    // Not taking what it is sent: closed, and the page connects anew.
    bool tooSlow(const Live &live) const;

    Logins *m_logins;
    Sites *m_sites;
    PageLanguage &m_language;
    const HostNames *m_names = nullptr;
    QWebSocketServer *m_server;
    QList<Live> m_live;
    QList<QPointer<QTcpSocket>> m_handshaking;
    QTimer *m_pinger;
};
