/*
 * Decides whether a Host or Origin header names this panel. The constructor gathers names and
 * addresses once; isOwnOrigin strips the scheme for isOwnHost, which checks the port and leaves
 * the name to isOwnName.
 */
#include "HostNames.h"

#include <QNetworkInterface>

HostNames::HostNames(const QHostAddress &listen, quint16 port, bool https, const QStringList &serverNames)
    : m_port(port), m_https(https)
{
    // Kept in lower case, as isOwnName lowers what it looks up.
    for (const QString &name : serverNames)
        m_names.append(name.toLower());
    const bool everywhere = listen == QHostAddress::Any || listen == QHostAddress::AnyIPv4
                            || listen == QHostAddress::AnyIPv6;
    if (everywhere)
        m_addresses = QNetworkInterface::allAddresses();
    else
        m_addresses.append(listen);
    if (everywhere || listen.isLoopback()) {
        m_names.append(QStringLiteral("localhost"));
        m_addresses.append(QHostAddress(QHostAddress::LocalHost));
        m_addresses.append(QHostAddress(QHostAddress::LocalHostIPv6));
    }
}

bool HostNames::isOwnName(const QString &name) const
{
    if (name.startsWith(u'[')) {
        if (!name.endsWith(u']'))
            return false;
        const QHostAddress address(name.mid(1, name.size() - 2));
        return address.protocol() == QAbstractSocket::IPv6Protocol && m_addresses.contains(address);
    }
    const QHostAddress address(name);
    if (!address.isNull())
        return address.protocol() == QAbstractSocket::IPv4Protocol && m_addresses.contains(address);
    return m_names.contains(name.toLower());
}

bool HostNames::isOwnHost(const QByteArray &host) const
{
    const QString text = QString::fromLatin1(host.trimmed());
    // The port follows the last ':' outside an IPv6 address's brackets.
    const qsizetype colon = text.lastIndexOf(u':');
    // In "[::1]:8080" the last ':' is at 5, after the ']' at 4, so a port follows; in "[::1]" it
    // is at 2, inside the address.
    const bool hasPort = colon > 0 && colon > text.lastIndexOf(u']');
    QString name = hasPort ? text.left(colon) : text;
    if (hasPort) {
        bool ok = false;
        const uint port = text.mid(colon + 1).toUInt(&ok);
        if (!ok || port != m_port)
            return false;
    } else if (m_port != (m_https ? 443 : 80)) {
        // Without a port the scheme's default is meant, so a panel on 8080 refuses plain
        // "localhost".
        return false;
    }
    return !name.isEmpty() && isOwnName(name);
}

bool HostNames::isOwnOrigin(const QByteArray &origin) const
{
    const QByteArray scheme = m_https ? "https://" : "http://";
    // An origin of the other scheme, or "null", fails here before its host is read.
    return origin.startsWith(scheme) && isOwnHost(origin.mid(scheme.size()));
}
