#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// Where a server listens, as its settings write it: "127.0.0.1:8080",
// "[::1]:8443", "0.0.0.0:80"; port 0 takes any free one.
struct ListenAddress
{
    QHostAddress address;
    quint16 port = 0;

    // A host name is no address to listen on; "[::]" is every address,
    // IPv4's too.
    static std::optional<ListenAddress> parse(const QString &text);
    // "127.0.0.1:8080", "[::1]:8443": the address as a URL writes it.
    static QString hostAndPort(const QHostAddress &address, quint16 port);
};
