#include "Sessions.h"

#include "Passwords.h"

#include <sodium.h>

namespace {

// Failures older than this are forgotten, and at most so many addresses
// are remembered, so that a flood of tries keeps memory flat.
constexpr qint64 kForgetFailuresMs = 15 * 60 * 1000;
constexpr int kMostAddresses = 10000;
constexpr int kMostSessions = 10000;

} // namespace

Sessions::Sessions(std::function<qint64()> steadyMs, qint64 idleMs) : m_now(std::move(steadyMs)), m_idleMs(idleMs) {}

QByteArray Sessions::open(const QString &user, WebUser::Role role)
{
    forgetOld();
    // 256 bits from the system's generator.
    const QByteArray token = Passwords::randomToken(32);
    m_sessions.insert(token, Session{token, user, role, m_now()});
    return token;
}

const Session *Sessions::find(const QByteArray &token, bool touch)
{
    if (token.isEmpty())
        return nullptr;
    // Looked up by hash; the stored token then compared in constant time.
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end() || it->token.size() != token.size()
        || sodium_memcmp(it->token.constData(), token.constData(), size_t(token.size())) != 0)
        return nullptr;
    const qint64 now = m_now();
    if (now - it->lastUsedMs >= m_idleMs) {
        m_sessions.erase(it);
        return nullptr;
    }
    if (touch)
        it->lastUsedMs = now;
    return &*it;
}

void Sessions::close(const QByteArray &token)
{
    m_sessions.remove(token);
}

std::optional<qint64> Sessions::waitOf(const QString &address) const
{
    const auto it = m_failures.constFind(address);
    if (it == m_failures.constEnd())
        return std::nullopt;
    const qint64 left = it->waitUntilMs - m_now();
    if (left <= 0)
        return std::nullopt;
    return left;
}

bool Sessions::failed(const QString &address)
{
    forgetOld();
    Failures &failures = m_failures[address];
    failures.count++;
    failures.lastMs = m_now();
    // From the fifth on, each failure waits again: a wait passed gives one try.
    if (failures.count >= kFailuresBeforeWait)
        failures.waitUntilMs = failures.lastMs + kWaitMs;
    return failures.waitUntilMs > failures.lastMs;
}

void Sessions::succeeded(const QString &address)
{
    m_failures.remove(address);
}

void Sessions::forgetOld()
{
    const qint64 now = m_now();
    m_sessions.removeIf([&](const auto &it) { return now - it.value().lastUsedMs >= m_idleMs; });
    m_failures.removeIf([&](const auto &it) {
        return now - it.value().lastMs > kForgetFailuresMs && now >= it.value().waitUntilMs;
    });
    // Beyond the bound the oldest go; never an address that waits.
    while (m_failures.size() > kMostAddresses) {
        auto oldest = m_failures.end();
        for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
            if (it->waitUntilMs <= now && (oldest == m_failures.end() || it->lastMs < oldest->lastMs))
                oldest = it;
        }
        if (oldest == m_failures.end())
            break;
        m_failures.erase(oldest);
    }
    while (m_sessions.size() > kMostSessions) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->lastUsedMs < oldest->lastUsedMs)
                oldest = it;
        }
        m_sessions.erase(oldest);
    }
}
