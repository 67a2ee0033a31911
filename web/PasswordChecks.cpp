/*
 * Runs each password check on a pool thread and returns its result by a queued call to the owner's
 * thread, so that the count of running checks needs no lock as long as start() is called on that
 * thread.
 */
#include "PasswordChecks.h"

#include "Passwords.h"

#include <QPointer>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// A check yields the processor to the event loop: a guesser's checks make
// his own answers slow, not the operator's.
void yieldToTheEventLoop()
{
#ifdef Q_OS_LINUX
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
#endif
}

} // namespace

PasswordChecks::PasswordChecks(int atOnce, QObject *parent) : QObject(parent), m_atOnce(atOnce)
{
    m_pool.setMaxThreadCount(atOnce);
}

PasswordChecks::~PasswordChecks()
{
    // A running check still posts its result to this object, so it must finish before the object
    // goes.
    m_pool.waitForDone();
}

bool PasswordChecks::start(const QByteArray &hash, const QByteArray &password, QObject *context,
                           std::function<void(bool)> done)
{
    // A check counts until its result is delivered, not merely computed.
    if (m_running >= m_atOnce)
        return false;
    ++m_running;
    QPointer<QObject> receiver(context);
    m_pool.start([this, hash, password, receiver, done = std::move(done)] {
        yieldToTheEventLoop();
        const bool match = Passwords::verify(hash, password);
        QMetaObject::invokeMethod(
            this,
            [this, match, receiver, done] {
                --m_running;
                if (receiver)
                    done(match);
            },
            Qt::QueuedConnection);
    });
    return true;
}
