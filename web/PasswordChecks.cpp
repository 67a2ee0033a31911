#include "PasswordChecks.h"

#include "Passwords.h"

#include <QPointer>

PasswordChecks::PasswordChecks(int atOnce, QObject *parent) : QObject(parent), m_atOnce(atOnce)
{
    m_pool.setMaxThreadCount(atOnce);
}

PasswordChecks::~PasswordChecks()
{
    m_pool.waitForDone();
}

bool PasswordChecks::start(const QByteArray &hash, const QByteArray &password, QObject *context,
                           std::function<void(bool)> done)
{
    if (m_running >= m_atOnce)
        return false;
    ++m_running;
    QPointer<QObject> receiver(context);
    m_pool.start([this, hash, password, receiver, done = std::move(done)] {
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
