#pragma once

#include "HttpRequest.h"

#include <QByteArray>

#include <memory>

// Reads one request at a time from a connection's bytes with Boost.Beast's
// parser, within HttpLimits: the head is checked as soon as it is complete,
// a body announced beyond the limit is refused before it is read, and a
// chunked one is counted as it comes. What HTTP/1.1 leaves ambiguous is
// refused rather than guessed at (a length beside chunked, two lengths,
// an encoding other than chunked, a missing or doubled Host).
class RequestReader
{
public:
    enum class Step {
        NeedMore, // nothing complete yet: feed it what arrives next
        Head,     // the head is complete and acceptable; the body follows
        Complete, // the request is whole (see request())
        Refused,  // answer refusal() and close
    };

    struct Outcome
    {
        Step step = Step::NeedMore;
        // Bytes of the input the reader has taken; the caller drops them.
        qsizetype consumed = 0;
    };

    RequestReader();
    ~RequestReader();

    // The bytes that arrived and were not consumed yet, from the start of
    // the request's head (the head is parsed only once it is all there).
    Outcome feed(const char *data, qsizetype size);
    // Set once the head was complete (Head or Complete).
    const HttpRequest &request() const { return m_request; }
    // The request asks to become a live connection: nothing of it is
    // consumed, so that the live connection's server reads its handshake.
    bool isUpgrade() const { return m_upgrade; }
    // With Refused: the status and the reason.
    int refusal() const { return m_refusal; }
    const QByteArray &reason() const { return m_reason; }
    // The client waits for a "100 Continue" before it sends the body.
    bool expectsContinue() const { return m_expectsContinue; }
    // Ready for the next request on the same connection.
    void reset();

private:
    struct Parser;

    Outcome refuse(int status, const char *reason, qsizetype consumed);
    // The head's own rules, once it is complete; false when refused.
    bool checkHead();

    std::unique_ptr<Parser> m_parser;
    HttpRequest m_request;
    bool m_headChecked = false;
    // Bytes of this request taken by earlier calls.
    qsizetype m_taken = 0;
    bool m_upgrade = false;
    bool m_expectsContinue = false;
    int m_refusal = 0;
    QByteArray m_reason;
};
