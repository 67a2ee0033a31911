#pragma once

#include <QByteArray>
#include <QList>

// Passwords and secrets as libsodium makes them: Argon2id hashes with their
// own salt, and random tokens from the system's generator.
namespace Passwords {

// Must succeed before anything else here is used.
bool initialize();
// libsodium's string form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"), at
// the costs OWASP gives for Argon2id (19 MiB, two passes); empty when the
// memory it needs could not be had.
QByteArray hash(const QByteArray &password);
// An Argon2id hash in libsodium's string form, whose costs it accepts.
bool isValidHash(const QByteArray &hash);
// The memory one check of the hash takes, in bytes; 0 for no valid hash.
qint64 memoryOf(const QByteArray &hash);
// A check for a name that is no user's is made against a hash of the costs
// of these, the users' own, so that it takes their time.
void matchCostsOf(const QList<QByteArray> &hashes);
// Takes the time of a check also for a user that does not exist (hash
// empty), so that a wrong name and a wrong password cannot be told apart.
// Safe to call from any thread.
bool verify(const QByteArray &hash, const QByteArray &password);
// bytes from the system's generator, URL-safe base64 without padding.
QByteArray randomToken(int bytes = 32);

} // namespace Passwords
