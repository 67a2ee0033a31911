#include "HttpConnection.h"

#include "HttpLimits.h"

#include <QTcpSocket>
#include <QTimer>

HttpConnection::HttpConnection(QTcpSocket *socket, bool https, QObject *parent)
    : QObject(parent), m_socket(socket), m_https(https), m_deadline(new QTimer(this))
{
    socket->setParent(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    // An answer not yet taken by the client holds back the next request.
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::readRequests);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_deadline->start(HttpLimits::kIdleMs);
    // Bytes that came with the handshake are read at once.
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

void HttpConnection::readRequests()
{
    while (m_phase == Phase::Idle || m_phase == Phase::Reading) {
        // Answers pile up no further than a body's worth for a client that
        // sends requests and never reads.
        if (m_socket->bytesToWrite() > HttpLimits::kMaxBodyBytes)
            return;
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            return;
        if (m_phase == Phase::Idle) {
            m_phase = Phase::Reading;
            m_deadline->start(HttpLimits::kRequestMs);
        }
        const QByteArray bytes = m_socket->peek(qMin<qint64>(available, HttpLimits::kReadAheadBytes));
        const RequestReader::Outcome outcome = m_reader.feed(bytes.constData(), bytes.size());
        m_socket->skip(outcome.consumed);
        switch (outcome.step) {
        case RequestReader::Step::NeedMore:
            if (outcome.consumed == 0)
                return;
            break;
        case RequestReader::Step::Head:
            // The body has its own time, from the head's end.
            m_deadline->start(HttpLimits::kRequestMs);
            if (m_reader.expectsContinue())
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            break;
        case RequestReader::Step::Complete: {
            m_phase = Phase::Handling;
            m_deadline->stop();
            HttpRequest request = m_reader.request();
            request.peer = m_socket->peerAddress();
            m_head = request.is("HEAD");
            m_keepAlive = request.keepAlive;
            if (m_reader.isUpgrade())
                emit upgradeRequested(this, request);
            else
                emit requestArrived(this, request);
            return;
        }
        case RequestReader::Step::Refused:
            refuse(m_reader.refusal(), m_reader.reason());
            return;
        }
    }
}

void HttpConnection::respond(const HttpReply &reply, bool close)
{
    if (m_phase != Phase::Handling)
        return;
    close = close || !m_keepAlive;
    m_socket->write(reply.bytes(m_https, m_head, close));
    if (close) {
        this->close();
        return;
    }
    m_reader.reset();
    m_phase = Phase::Idle;
    m_deadline->start(HttpLimits::kIdleMs);
    // A request that came behind this one is read now.
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

void HttpConnection::refuse(int status, const QByteArray &reason)
{
    m_phase = Phase::Handling;
    m_head = false;
    respond(HttpReply::error(status, QString::fromLatin1(reason)), true);
}

void HttpConnection::close()
{
    m_phase = Phase::Closing;
    // What was written still goes out; a client that takes none of it is
    // not waited for beyond a request's time.
    m_deadline->start(HttpLimits::kRequestMs);
    m_socket->disconnectFromHost();
}

void HttpConnection::onTimeout()
{
    switch (m_phase) {
    case Phase::Reading:
        refuse(408, "the request took too long");
        break;
    case Phase::Idle:
        close();
        break;
    case Phase::Closing:
        m_socket->abort();
        deleteLater();
        break;
    case Phase::Handling:
        break;
    }
}

QTcpSocket *HttpConnection::handOver()
{
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    socket->setParent(nullptr);
    m_phase = Phase::Closing;
    m_deadline->stop();
    deleteLater();
    return socket;
}
