#pragma once

#include <QByteArray>

// Passwords and secrets as libsodium makes them: Argon2id hashes with their
// own salt, and random tokens from the system's generator.
namespace Passwords {

// Must succeed before anything else here is used.
bool initialize();
// libsodium's string form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash");
// empty when the memory it needs could not be had.
QByteArray hash(const QByteArray &password);
// Takes the time of a check also for a user that does not exist (hash
// empty), so that a wrong name and a wrong password cannot be told apart.
bool verify(const QByteArray &hash, const QByteArray &password);
// bytes from the system's generator, URL-safe base64 without padding.
QByteArray randomToken(int bytes = 32);

} // namespace Passwords
