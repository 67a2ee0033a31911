/*
 * Builds the HTTPS configuration from two PEM files, or returns the text of the first problem
 * found. Both files are read whole into memory and then parsed twice: by OpenSSL, which can tell
 * an encrypted key from a missing one and match the key to the certificate, and by Qt, whose types
 * the configuration needs. The configuration is put together only after these checks have passed.
 */
#include "ServerTls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// The deleter is the type of a lambda without captures, so it needs no function pointer at run
// time, and an early return still frees the OpenSSL object.
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, decltype([](T *p) { Free(p); })>;

std::variant<QByteArray, QString> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    return file.readAll();
}

// Called by OpenSSL only for a key that needs a passphrase: none is given.
int noPassphrase(char *, int, int, void *asked)
{
    *static_cast<bool *>(asked) = true;
    // A negative length makes the PEM read fail, and the flag tells the caller why.
    return -1;
}

// TLS 1.3 suites pass untested, as that protocol has only AEAD ciphers. A TLS 1.2 suite needs both
// halves: ECDHE-RSA-AES256-GCM-SHA384 is kept, but its CBC counterpart, or a suite with plain RSA
// key exchange, is left out.
QList<QSslCipher> forwardSecretAead()
{
    QList<QSslCipher> ciphers;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        const bool tls13 = cipher.protocol() == QSsl::TlsV1_3;
        const bool ecdheAead = cipher.protocol() == QSsl::TlsV1_2 && cipher.keyExchangeMethod() == QStringLiteral("ECDH")
                               && (cipher.encryptionMethod().startsWith(QStringLiteral("AESGCM"))
                                   || cipher.encryptionMethod().startsWith(QStringLiteral("CHACHA20")));
        if (tls13 || ecdheAead)
            ciphers.append(cipher);
    }
    return ciphers;
}

} // namespace

std::variant<QSslConfiguration, QString> LoadServerTls(const QString &certFile, const QString &keyFile)
{
    const auto certText = readFile(certFile);
    if (const auto *problem = std::get_if<QString>(&certText))
        return *problem;
    const auto keyText = readFile(keyFile);
    if (const auto *problem = std::get_if<QString>(&keyText))
        return *problem;
    const QByteArray &certPem = std::get<QByteArray>(certText);
    const QByteArray &keyPem = std::get<QByteArray>(keyText);

    // The BIO reads the array's memory without copying it, so certPem must outlive it.
    Owned<BIO, BIO_free_all> certBio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    Owned<X509, X509_free> certificate(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (!certificate || chain.isEmpty())
        return QStringLiteral("%1: no PEM certificate in it").arg(certFile);

    bool asked = false;
    Owned<BIO, BIO_free_all> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    Owned<EVP_PKEY, EVP_PKEY_free> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, &asked));
    // Tested before the null key, since an encrypted key gives null as well and would be reported
    // as missing.
    if (asked)
        return QStringLiteral("%1: the key is encrypted; the panel starts unattended, so give it one without a "
                              "passphrase, readable by the service alone (openssl pkey -in %1 -out plain.pem)")
            .arg(keyFile);
    if (!key)
        return QStringLiteral("%1: no PEM private key in it").arg(keyFile);
    const int type = EVP_PKEY_base_id(key.get());
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC)
        return QStringLiteral("%1: an RSA or EC key is needed").arg(keyFile);
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
        return QStringLiteral("%1: the key does not belong to the certificate in %2").arg(keyFile, certFile);
    // QSslKey must be told the algorithm, so the type has to be known by now.
    const QSslKey qtKey(keyPem, type == EVP_PKEY_RSA ? QSsl::Rsa : QSsl::Ec, QSsl::Pem);
    if (qtKey.isNull())
        return QStringLiteral("%1: the key cannot be used").arg(keyFile);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first in the file: OpenSSL read only that one above,
    // and the key was matched to it.
    configuration.setLocalCertificate(chain.first());
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(qtKey);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setCiphers(forwardSecretAead());
    // Clients are not asked for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
