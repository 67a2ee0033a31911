#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <variant>

// Who a setting lets in: addresses and CIDR ranges, IPv4 and IPv6
// ("192.168.1.0/24, 10.0.0.7, fd00::/8"). An IPv4 peer seen through an
// IPv6 socket (::ffff:192.168.1.7) is the IPv4 address it stands for.
class AddressList
{
public:
    // The list, or why an entry is none, naming it.
    static std::variant<AddressList, QString> parse(const QString &text);
    // This machine: 127.0.0.0/8 and ::1.
    static AddressList loopback();

    // The IPv4 address an IPv4-mapped IPv6 one stands for; the address
    // itself otherwise.
    static QHostAddress plain(const QHostAddress &address);

    bool isEmpty() const { return m_ranges.isEmpty(); }
    bool contains(const QHostAddress &address) const;

private:
    QList<QPair<QHostAddress, int>> m_ranges;
};
