#pragma once

#include "HttpReply.h"
#include "RequestReader.h"

#include <QObject>

class QTcpSocket;
class QTimer;

// One connection of the panel, between its requests and their answers. It
// reads one request at a time, within HttpLimits' sizes and times: idle
// between requests for at most kIdleMs, a request's head and then its body
// each within kRequestMs. A request that breaks a limit or a rule is
// answered with its status and the connection closed. HTTP/1.0 and
// "Connection: close" close after the answer; HEAD has no body.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, bool https, QObject *parent = nullptr);

    QTcpSocket *socket() const { return m_socket; }
    // Answers the request under way; the next one is read after it, unless
    // the connection closes (close, or the request asked it to).
    void respond(const HttpReply &reply, bool close = false);
    // The request under way asked to become a live connection, and may:
    // the socket, its handshake unread, goes to whoever takes it, and this
    // connection is done.
    QTcpSocket *handOver();

signals:
    void requestArrived(HttpConnection *connection, const HttpRequest &request);
    void upgradeRequested(HttpConnection *connection, const HttpRequest &request);

private:
    enum class Phase { Idle, Reading, Handling, Closing };

    void readRequests();
    // Answers with the refusal and closes.
    void refuse(int status, const QByteArray &reason);
    void close();
    void onTimeout();

    QTcpSocket *m_socket;
    bool m_https;
    RequestReader m_reader;
    Phase m_phase = Phase::Idle;
    bool m_head = false;
    bool m_keepAlive = true;
    QTimer *m_deadline;
};
