#pragma once

#include <QtGlobal>

// What a stranger who reaches the panel's port can make it hold, and for how
// long. Each is checked where the bytes arrive, before anything is kept.
namespace HttpLimits {

// The request line and the headers together, and how many headers.
constexpr int kMaxHeadBytes = 16 * 1024;
constexpr int kMaxHeaders = 100;
// A request's body: the panel's own are a form or a few JSON fields.
constexpr int kMaxBodyBytes = 64 * 1024;
// What a socket reads ahead of the parser; the rest waits in the system.
constexpr int kReadAheadBytes = 32 * 1024;

// A TLS handshake; a request's head from its first byte, and its body from
// the head's end; a connection with nothing to do between requests.
constexpr int kHandshakeMs = 10 * 1000;
constexpr int kRequestMs = 10 * 1000;
constexpr int kIdleMs = 60 * 1000;

// Connections from one address (an IPv6 one by its /64) that no login has
// vouched for yet, and all connections together, within the descriptors
// the process may open (kReservedDescriptors kept for its files, the port,
// the broker, and one to accept and close a connection over the limit).
constexpr int kMaxPerAddress = 16;
constexpr int kMostConnections = 256;
constexpr int kReservedDescriptors = 64;

// Live connections: a session's, the size of what a page may send, and
// how often a peer is asked whether it is still there (one that has not
// answered by the next ping is gone).
constexpr int kMaxLivePerSession = 16;
constexpr int kMaxLiveMessageBytes = 4 * 1024;
constexpr int kLivePingMs = 30 * 1000;

// Password checks at once; more are answered "try again" at once.
constexpr int kPasswordChecksAtOnce = 2;

} // namespace HttpLimits
