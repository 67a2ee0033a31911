#include "ReaderWatch.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/stat.h>
#endif

ReaderWatch::ReaderWatch(int descriptor, QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return;
    // The writing end of a pipe never becomes readable; it reports an error
    // once the last reader has closed, which wakes a read notifier.
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this, descriptor] {
        // A socket may carry data towards us instead; watching it would wake
        // the loop for ever, so a failed write has to tell then.
        m_notifier->setEnabled(false);
        if (readerGone(descriptor))
            emit gone();
    });
#else
    Q_UNUSED(descriptor);
#endif
}

bool ReaderWatch::readerGone(int descriptor)
{
#ifdef Q_OS_UNIX
    pollfd hangUp{descriptor, 0, 0};
    return ::poll(&hangUp, 1, 0) == 1 && (hangUp.revents & (POLLERR | POLLHUP)) != 0;
#else
    Q_UNUSED(descriptor);
    return false;
#endif
}
