/*
 * Signals reach the Qt event loop through a socket pair: the handler sets a flag and writes one
 * byte, and a notifier on the other end emits requested() from ordinary code. Flag and pair are
 * process-wide, since a signal handler is given no object.
 */
#include "Interrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

std::atomic<bool> g_happened{false};
int g_wake[2] = {-1, -1};

extern "C" void onSignal(int)
{
    g_happened = true;
#ifdef Q_OS_UNIX
    // Only what is safe in a signal handler: one byte to wake the event loop.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_wake[1], &byte, 1);
#endif
}

} // namespace

Interrupt::Interrupt(Signals taken, QObject *parent) : QObject(parent), m_hangUp(taken == WithHangUp)
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_wake) == 0) {
        m_notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            // Several signals may have queued bytes: taking them all gives one requested(), and
            // the non-blocking end stops the loop once it is empty.
            while (::read(g_wake[0], bytes, sizeof bytes) > 0) {
            }
            emit requested();
        });
    }
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    if (m_hangUp)
        sigaction(SIGHUP, &action, nullptr);
#else
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#endif
}

Interrupt::~Interrupt()
{
    // Default handling returns before the pair closes, so onSignal cannot write to a closed or
    // reused descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef Q_OS_UNIX
    if (m_hangUp)
        std::signal(SIGHUP, SIG_DFL);
    delete m_notifier;
    for (int &end : g_wake) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
#endif
}

bool Interrupt::happened()
{
    return g_happened;
}
