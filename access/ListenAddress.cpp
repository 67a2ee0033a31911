/*
 * Reads a listening address and port from text, giving nothing for malformed text, and writes such
 * a pair back with brackets around a host that is not IPv4.
 */
#include "ListenAddress.h"

std::optional<ListenAddress> ListenAddress::parse(const QString &text)
{
    // The last colon is the one before the port: "[::1]:8443" gives "[::1]" and "8443", while
    // ":8080" has no host and is refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QHostAddress address(host);
    // The range is checked before the cast to quint16, which would turn 65616 into 80.
    if (!ok || port > 65535 || address.isNull())
        return std::nullopt;
    if (address == QHostAddress(QHostAddress::AnyIPv6))
        address = QHostAddress(QHostAddress::Any);
    return ListenAddress{address, quint16(port)};
}

QString ListenAddress::hostAndPort(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv4Protocol
                             ? address.toString()
                             : QStringLiteral("[%1]").arg(address.toString());
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
