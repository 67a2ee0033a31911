/*
 * Makes and checks Argon2id hashes through libsodium, and draws random tokens. New hashes use the
 * two limits below, while an existing hash carries its own costs in its text, from which they are
 * read back. A check without a hash runs against a shared dummy, which a mutex guards because
 * checks may run on several threads. The dummy is made at first use, or beforehand by matchCostsOf
 * at the costliest of the users' settings.
 */
#include "Passwords.h"

#include <QMutex>
#include <QRegularExpression>

#include <sodium.h>

namespace {

// OWASP's Password Storage Cheat Sheet: Argon2id, 19 MiB, 2 passes, 1 lane.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19 * 1024 * 1024;

QMutex g_nobodyLock;
QByteArray g_nobody;

struct Costs
{
    unsigned long long ops = 0;
    size_t memory = 0;
};

// The string gives the memory in KiB: m=19456,t=2 becomes 19456 * 1024 = 19922944 bytes and 2
// passes. Text that does not match gives zero for both, which isValidHash takes as no hash.
Costs costsOf(const QByteArray &hash)
{
    static const QRegularExpression costs(QStringLiteral("^\\$argon2id\\$v=19\\$m=(\\d+),t=(\\d+),p=1\\$"));
    const QRegularExpressionMatch match = costs.match(QString::fromLatin1(hash));
    if (!match.hasMatch())
        return {};
    return {match.captured(2).toULongLong(), size_t(match.captured(1).toULongLong()) * 1024};
}

QByteArray hashAt(const QByteArray &password, const Costs &costs)
{
    QByteArray out(crypto_pwhash_STRBYTES, '\0');
    if (crypto_pwhash_str_alg(out.data(), password.constData(), quint64(password.size()), costs.ops, costs.memory,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return {};
    out.truncate(qsizetype(qstrlen(out.constData())));
    return out;
}

QByteArray nobody()
{
    const QMutexLocker lock(&g_nobodyLock);
    if (g_nobody.isEmpty())
        g_nobody = hashAt(Passwords::randomToken(), {kOpsLimit, kMemLimit});
    return g_nobody;
}

} // namespace

namespace Passwords {

bool initialize()
{
    return sodium_init() >= 0;
}

QByteArray hash(const QByteArray &password)
{
    return hashAt(password, {kOpsLimit, kMemLimit});
}

bool isValidHash(const QByteArray &hash)
{
    // libsodium decodes the whole string; -1 is no hash it could check.
    return hash.startsWith("$argon2id$") && costsOf(hash).ops > 0
           && crypto_pwhash_str_needs_rehash(hash.constData(), kOpsLimit, kMemLimit) != -1;
}

qint64 memoryOf(const QByteArray &hash)
{
    return isValidHash(hash) ? qint64(costsOf(hash).memory) : 0;
}

void matchCostsOf(const QList<QByteArray> &hashes)
{
    Costs most{kOpsLimit, kMemLimit};
    for (const QByteArray &hash : hashes) {
        const Costs costs = costsOf(hash);
        // Memory times passes stands for the time: 64 MiB at 3 passes (192) outweighs the default
        // 19 MiB at 2 (38).
        if (costs.memory * costs.ops > most.memory * most.ops)
            most = costs;
    }
    const QByteArray dummy = hashAt(randomToken(), most);
    // Locked only after the slow hashing, so that checks on other threads do not wait for it.
    const QMutexLocker lock(&g_nobodyLock);
    g_nobody = dummy;
}

bool verify(const QByteArray &hash, const QByteArray &password)
{
    const QByteArray against = hash.isEmpty() ? nobody() : hash;
    const bool match = crypto_pwhash_str_verify(against.constData(), password.constData(), quint64(password.size())) == 0;
    // The dummy's result is dropped: an empty hash never matches.
    return match && !hash.isEmpty();
}

QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, '\0');
    randombytes_buf(raw.data(), size_t(raw.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace Passwords
