#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>

// One request as the reader took it: its head checked against the limits
// and the rules of HTTP/1.1, its body whole.
struct HttpRequest
{
    QByteArray method;
    // As sent: "/api/relay/1?x"; the path is the part before any '?', never decoded.
    QByteArray target;
    QByteArray path;
    // 10 for HTTP/1.0, 11 for HTTP/1.1.
    int version = 11;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;
    // The connection stays open after the answer.
    bool keepAlive = true;

    bool is(const char *name) const { return method == name; }
    // A HEAD is answered as a GET, without the body.
    bool isGetOrHead() const { return method == "GET" || method == "HEAD"; }
    // The first header of that name, whatever its case; empty when none.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    int count(const QByteArray &name) const
    {
        int n = 0;
        for (const auto &pair : headers)
            n += pair.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
        return n;
    }
};
