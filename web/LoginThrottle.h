#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// Failed logins, counted for each user from every address (a name that is
// no user's too) and for each address for every user: five failures of a
// user make that user wait, from every address, and five from an address
// make that address wait. Each further failure doubles the wait, up to
// kLongestWaitMs; a success forgets only that user's failures from that
// address. What a flood of tries leaves behind is bounded.
class LoginThrottle
{
public:
    static constexpr int kFailuresBeforeWait = 5;
    static constexpr qint64 kFirstWaitMs = 30 * 1000;
    static constexpr qint64 kLongestWaitMs = 15 * 60 * 1000;

    explicit LoginThrottle(std::function<qint64()> steadyMs);

    // How long the user, or the address (ConnectionGate::addressKey), must
    // still wait before a try; empty when either may try now.
    std::optional<qint64> waitOf(const QString &user, const QByteArray &address) const;
    // A failed check; the wait it makes, if any.
    std::optional<qint64> failed(const QString &user, const QByteArray &address);
    void succeeded(const QString &user, const QByteArray &address);

    // The wait after so many failures.
    static qint64 waitAfter(int failures);

private:
    struct Tally
    {
        int failures = 0;
        qint64 lastMs = 0;
        qint64 waitUntilMs = 0;
    };

    static QString keyOf(const QString &user, const QByteArray &address);
    void count(Tally &tally, int by, qint64 now);
    void forgetOld(qint64 now);

    std::function<qint64()> m_now;
    // Each user's failures from each address, and the sums they make.
    QHash<QString, Tally> m_pairs;
    QHash<QString, Tally> m_users;
    QHash<QByteArray, Tally> m_addresses;
};
