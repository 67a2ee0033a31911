#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// One answer of the panel, and its bytes with the headers every answer
// carries: no caching, no sniffing, no framing, nothing but the panel's
// own files run in its pages, and HSTS under HTTPS.
struct HttpReply
{
    int status = 200;
    QByteArray type;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpReply json(int status, const QJsonObject &object);
    // {"error": text}
    static HttpReply error(int status, const QString &text);
    static HttpReply html(int status, const QByteArray &page);
    static HttpReply redirect(int status, const QByteArray &to);

    // head: the headers alone (an answer to HEAD); close: the connection
    // ends after it.
    QByteArray bytes(bool https, bool head, bool close) const;
};

// The Content-Security-Policy of every answer.
extern const char kContentSecurityPolicy[];
