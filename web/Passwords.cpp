#include "Passwords.h"

#include <sodium.h>

namespace Passwords {

bool initialize()
{
    return sodium_init() >= 0;
}

QByteArray hash(const QByteArray &password)
{
    QByteArray out(crypto_pwhash_STRBYTES, '\0');
    // The costs libsodium gives for a login on a server's interactive path.
    if (crypto_pwhash_str(out.data(), password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    out.truncate(qsizetype(qstrlen(out.constData())));
    return out;
}

bool verify(const QByteArray &hash, const QByteArray &password)
{
    static const QByteArray nobody = Passwords::hash(randomToken());
    const QByteArray &against = hash.isEmpty() ? nobody : hash;
    const bool match = crypto_pwhash_str_verify(against.constData(), password.constData(), quint64(password.size())) == 0;
    return match && !hash.isEmpty();
}

QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, '\0');
    randombytes_buf(raw.data(), size_t(raw.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace Passwords
