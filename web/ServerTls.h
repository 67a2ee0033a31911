#pragma once

#include <QSslConfiguration>
#include <QString>

#include <variant>

// The panel's HTTPS, read and checked once at the start so that nothing
// about it fails later: the certificate (PEM, with its chain), a private
// key that is readable, not encrypted, RSA or EC, and the certificate's
// own; TLS 1.2 and 1.3 only, with forward-secret AEAD suites only (ECDHE
// with AES-GCM or ChaCha20-Poly1305, and TLS 1.3's own). A problem names
// the file and the reason.
std::variant<QSslConfiguration, QString> LoadServerTls(const QString &certFile, const QString &keyFile);
