/*
 * Turns a setting's text into subnet ranges and tests peers against them. Parsing stops at the
 * first bad entry and gives the message instead of a list. A text without entries gives an empty
 * list, which contains no address.
 */
#include "AddressList.h"

#include <QRegularExpression>

#include <optional>

namespace {

std::optional<QPair<QHostAddress, int>> parseRange(const QString &entry)
{
    if (!entry.contains(u'/')) {
        const QHostAddress address(entry);
        if (address.isNull())
            return std::nullopt;
        return QPair{address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    }
    const QPair<QHostAddress, int> range = QHostAddress::parseSubnet(entry);
    if (range.first.isNull() || range.second < 0)
        return std::nullopt;
    return range;
}

} // namespace

std::variant<AddressList, QString> AddressList::parse(const QString &text)
{
    AddressList list;
    for (const QString &entry : text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        const auto range = parseRange(entry);
        if (!range)
            return QStringLiteral("%1 is no address or range (e.g. 192.168.1.0/24, fd00::/8)").arg(entry.left(64));
        list.m_ranges.append(*range);
    }
    return list;
}

QHostAddress AddressList::plain(const QHostAddress &address)
{
    bool ipv4 = false;
    const quint32 v4 = address.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(v4) : address;
}

AddressList AddressList::loopback()
{
    AddressList list;
    list.m_ranges = {{QHostAddress(QStringLiteral("127.0.0.0")), 8}, {QHostAddress(QHostAddress::LocalHostIPv6), 128}};
    return list;
}

bool AddressList::contains(const QHostAddress &address) const
{
    const QHostAddress peer = plain(address);
    for (const auto &range : m_ranges) {
        if (peer.isInSubnet(range))
            return true;
    }
    return false;
}
