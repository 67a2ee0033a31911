#pragma once

#include "HttpReply.h"
#include "PageLanguage.h"
#include "WebCaller.h"
#include "WebSettings.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>

class ConnectionGate;
class HostNames;
class HttpConnection;
class HttpListener;
class LiveConnections;
class Logins;
class ModuleApi;
class ModuleSite;
class QTcpSocket;
class QTimer;
class Sites;
struct HttpRequest;

// The panel's HTTP server: the login, the pages, the JSON interface and one
// live connection a page. Every request is checked where it arrives: for
// the panel's own host name, against its session (or, for scripts, a
// user's Basic login over HTTPS or loopback); what changes anything must
// come from the panel's own origin, and from an operator.
class WebServer : public QObject
{
    Q_OBJECT

public:
    WebServer(const WebSettings &settings, Sites *sites, std::function<qint64()> steadyMs, QObject *parent = nullptr);
    ~WebServer() override;

    // Listens as the settings say, under TLS when it is given; empty, or
    // why it could not.
    QString start(const std::optional<QSslConfiguration> &tls);
    quint16 port() const;

private:
    void onConnection(QTcpSocket *socket);
    void onRequest(HttpConnection *connection, const HttpRequest &request);
    void onUpgrade(HttpConnection *connection, const HttpRequest &request);
    // What needs no login: the page's files, the login and logout.
    std::optional<HttpReply> beforeLogin(HttpConnection *connection, const HttpRequest &request);
    // What the caller asked for, once known; none: the login.
    void afterLogin(QPointer<HttpConnection> connection, const HttpRequest &request, const std::optional<WebCaller> &caller);
    void route(QPointer<HttpConnection> connection, const HttpRequest &request, const WebCaller &caller);
    std::optional<HttpReply> routeListing(const HttpRequest &request, const WebCaller &caller);
    static void answer(const QPointer<HttpConnection> &connection, const HttpReply &reply);

    WebSettings m_settings;
    Sites *m_sites;
    PageLanguage m_language;
    ConnectionGate *m_gate;
    HttpListener *m_listener = nullptr;
    std::unique_ptr<HostNames> m_names;
    Logins *m_logins;
    ModuleApi *m_api;
    LiveConnections *m_live;
    QTimer *m_sessionCheck;
};
