/*
 * Keeps failed logins in three tables and turns them into waits. A caller asks waitOf() before a
 * check and reports the outcome to failed() or succeeded(). Waits are read from the sums by user
 * and by address; m_pairs records how much of both came from one user at one address, so that a
 * success takes off just that part.
 */
#include "LoginThrottle.h"

namespace {

// Failures this long after the last one, with no wait left, are forgotten;
// at most so many of each kind are remembered.
constexpr qint64 kForgetMs = 60 * 60 * 1000;
constexpr int kMostTallies = 10000;
// A name longer than any user's is counted by its start.
constexpr int kLongestName = 64;

// Old tallies go; beyond the bound the oldest go, those without a wait first.
template <typename Map>
void trim(Map &tallies, qint64 now)
{
    tallies.removeIf([now](const auto &it) { return now - it.value().lastMs > kForgetMs && now >= it.value().waitUntilMs; });
    // Room is made for the entry failed() adds next: at 10000 the oldest goes and 9999 stay. One
    // still waiting goes only when all are.
    while (tallies.size() >= kMostTallies) {
        auto oldest = tallies.end();
        for (const bool waiting : {false, true}) {
            for (auto it = tallies.begin(); it != tallies.end(); ++it) {
                if ((it->waitUntilMs > now) == waiting && (oldest == tallies.end() || it->lastMs < oldest->lastMs))
                    oldest = it;
            }
            if (oldest != tallies.end())
                break;
        }
        tallies.erase(oldest);
    }
}

} // namespace

LoginThrottle::LoginThrottle(std::function<qint64()> steadyMs) : m_now(std::move(steadyMs)) {}

qint64 LoginThrottle::waitAfter(int failures)
{
    if (failures < kFailuresBeforeWait)
        return 0;
    // 5 failures give 30 s, 6 give 60 s, 9 give 480 s; 10 would give 960 s and are held to 900 s.
    // The 16 keeps the shift small however many failures there are.
    const int doublings = qMin(failures - kFailuresBeforeWait, 16);
    return qMin(kFirstWaitMs << doublings, kLongestWaitMs);
}

QString LoginThrottle::keyOf(const QString &user, const QByteArray &address)
{
    // Hex holds no line break, so the last one in the key parts the two, even when the name has
    // one of its own.
    return user.left(kLongestName) + u'\n' + QString::fromLatin1(address.toHex());
}

std::optional<qint64> LoginThrottle::waitOf(const QString &user, const QByteArray &address) const
{
    const qint64 now = m_now();
    const qint64 until = qMax(m_users.value(user.left(kLongestName)).waitUntilMs, m_addresses.value(address).waitUntilMs);
    if (until <= now)
        return std::nullopt;
    return until - now;
}

void LoginThrottle::count(Tally &tally, int by, qint64 now)
{
    tally.failures += by;
    tally.lastMs = now;
    if (const qint64 wait = waitAfter(tally.failures); wait > 0)
        tally.waitUntilMs = now + wait;
}

std::optional<qint64> LoginThrottle::failed(const QString &user, const QByteArray &address)
{
    const qint64 now = m_now();
    // Done before the references below are taken, as removing entries would break them.
    forgetOld(now);
    const QString name = user.left(kLongestName);
    Tally &pair = m_pairs[keyOf(name, address)];
    pair.failures++;
    pair.lastMs = now;
    Tally &byUser = m_users[name];
    Tally &byAddress = m_addresses[address];
    count(byUser, 1, now);
    count(byAddress, 1, now);
    pair.waitUntilMs = qMax(byUser.waitUntilMs, byAddress.waitUntilMs);
    return waitOf(name, address);
}

void LoginThrottle::succeeded(const QString &user, const QByteArray &address)
{
    const QString name = user.left(kLongestName);
    const Tally pair = m_pairs.take(keyOf(name, address));
    if (pair.failures == 0)
        return;
    const auto lessen = [&pair](auto &sums, const auto &key) {
        const auto it = sums.find(key);
        if (it == sums.end())
            return;
        // With 6 failures of a user, 4 of them from this address, 2 stay counted.
        it->failures -= pair.failures;
        if (it->failures <= 0 && it->waitUntilMs <= pair.lastMs)
            sums.erase(it);
    };
    lessen(m_users, name);
    lessen(m_addresses, address);
}

void LoginThrottle::forgetOld(qint64 now)
{
    trim(m_pairs, now);
    trim(m_users, now);
    trim(m_addresses, now);
}
