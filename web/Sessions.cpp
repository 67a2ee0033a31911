/*
 * Keeps the logged-in sessions in a hash by token, timed by the clock handed in. Old sessions are
 * cleared when a new one opens, and an expired one also goes when it is looked up, so no timer is
 * needed.
 */
#include "Sessions.h"

#include "Passwords.h"

#include <sodium.h>

namespace {

// At most so many sessions are kept, the least recently used dropped first.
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
    // With idleMs 60000, a session last used at 1000 still holds at 60999 and is gone at 61000.
    if (now - it->lastUsedMs >= m_idleMs) {
        m_sessions.erase(it);
        return nullptr;
    }
    if (touch)
        it->lastUsedMs = now;
    // The pointer leads into the hash, so opening or closing a session may invalidate it; use it
    // at once.
    return &*it;
}

void Sessions::close(const QByteArray &token)
{
    m_sessions.remove(token);
}

void Sessions::forgetOld()
{
    const qint64 now = m_now();
    m_sessions.removeIf([&](const auto &it) { return now - it.value().lastUsedMs >= m_idleMs; });
    // Each round drops the session unused for longest, found by a scan of the whole hash.
    while (m_sessions.size() > kMostSessions) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->lastUsedMs < oldest->lastUsedMs)
                oldest = it;
        }
        m_sessions.erase(oldest);
    }
}
