#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

// The names under which the panel is its own: its listening address (every
// address of this machine when it listens on all), "localhost" where
// loopback reaches it, and the names its settings give. A request for any
// other host is not the panel's, however its name resolved: a page of
// another site that renamed its own host to this machine's address (DNS
// rebinding) is refused.
class HostNames
{
public:
    HostNames(const QHostAddress &listen, quint16 port, bool https, const QStringList &serverNames);

    // A Host header: "name", "name:port", "[v6]:port".
    bool isOwnHost(const QByteArray &host) const;
    // An Origin header: the scheme, then a Host as above.
    bool isOwnOrigin(const QByteArray &origin) const;

private:
    bool isOwnName(const QString &name) const;

    quint16 m_port;
    bool m_https;
    QStringList m_names;
    QList<QHostAddress> m_addresses;
};
