#pragma once

#include "PageLanguage.h"
#include "Sessions.h"
#include "WebSettings.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>

class ModuleSite;
class QTimer;
class QWebSocket;
class Sites;
struct Channel;

// The panel's HTTP server: the login, the pages, the JSON interface and one
// live connection a page. Every request is checked against its session (or,
// for scripts, a user's Basic login over HTTPS or loopback); what changes
// anything must come from the panel's own origin, and from an operator.
class WebServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    WebServer(const WebSettings &settings, Sites *sites, std::function<qint64()> steadyMs, QObject *parent = nullptr);
    ~WebServer() override;

    // Listens as the settings say; empty, or why it could not.
    QString start();
    quint16 port() const { return m_port; }

    // Who made a request, and how.
    struct Caller
    {
        QString user;
        WebUser::Role role = WebUser::Role::Viewer;
        // The session's token; empty for a Basic login.
        QByteArray token;
        QString address;

        bool maySwitch() const { return role == WebUser::Role::Operator; }
    };

    struct Reply
    {
        int status = 200;
        QByteArray type;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Live
    {
        QWebSocket *socket = nullptr;
        QByteArray token;
        bool english = false;
        ModuleSite *site = nullptr;
    };

    void send(QTcpSocket *socket, const Reply &reply) const;
    Reply route(const QHttpServerRequest &request, QTcpSocket *socket, bool *later);
    Reply login(const QHttpServerRequest &request, const QString &address);
    Reply logout(const QHttpServerRequest &request);
    Reply moduleState(ModuleSite *site, const Caller &caller) const;
    // Switches and answers once the module confirmed, or did not in time.
    void switchRelay(ModuleSite *site, const Caller &caller, const Channel &relay, const QByteArray &body,
                     QTcpSocket *socket, bool *later, Reply *refused);
    std::optional<Caller> caller(const QHttpServerRequest &request, const QString &address);
    bool ownOrigin(const QByteArray &origin, const QByteArray &host) const;
    QByteArray sessionCookie(const QByteArray &token, bool expire = false) const;
    QByteArray cookieName() const;
    static QByteArray cookieFrom(const QByteArray &header, const QByteArray &name);

    // Why a live connection may not be taken up; empty when it may.
    std::optional<Reply> liveRefusal(const QHttpServerRequest &request);
    void acceptLive();
    void sendState(ModuleSite *site);
    void checkLive();

    WebSettings m_settings;
    Sites *m_sites;
    Sessions m_sessions;
    PageLanguage m_language;
    quint16 m_port = 0;
    QList<Live> m_live;
    QTimer *m_liveCheck;
};
