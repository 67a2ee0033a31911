#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>

// Password checks away from the event loop, a few at once: a check takes
// its Argon2id time and memory on a thread of its own, so that a guesser
// slows down the guessing and nothing else. Beyond the few, a check is
// refused at once, for its caller to say "try again".
class PasswordChecks : public QObject
{
    Q_OBJECT

public:
    explicit PasswordChecks(int atOnce, QObject *parent = nullptr);
    ~PasswordChecks() override;

    // Checks the password; done(match) follows on this object's thread,
    // unless context is gone by then. False, and nothing started, when
    // as many checks as allowed run already.
    bool start(const QByteArray &hash, const QByteArray &password, QObject *context, std::function<void(bool)> done);
    int running() const { return m_running; }

private:
    QThreadPool m_pool;
    int m_atOnce;
    int m_running = 0;
};
