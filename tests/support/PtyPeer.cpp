/*
 * Plays the module's side of a serial line: a thread reads what the host writes to the
 * pseudo-terminal, cuts it into commands and sends back the script's answers. The constructor
 * starts that thread last, once the descriptors it polls exist. hangUp() stops it through a pipe
 * and closes both ends, and the destructor goes the same way. A mutex guards the command list,
 * while the busy flag and the answer count are atomics, so the test's thread can look at them
 * while the peer works.
 */
#include "PtyPeer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

PtyPeer::PtyPeer(Script script, int answerDelayMs) : m_script(std::move(script)), m_answerDelayMs(answerDelayMs)
{
    // Not handed to the programs a test starts: one that held the far end
    // open would keep the line from ever hanging up.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // Never blocks: a writer whose reader went away must not hang the test.
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_path = QString::fromLocal8Bit(::ptsname(m_master));
    // Kept open so the pseudo-terminal survives the host's closing it.
    m_keeper = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Without raw mode the terminal would echo answers back as if the host had written them, and
    // hold input from the host until a newline.
    termios raw{};
    ::tcgetattr(m_keeper, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_keeper, TCSANOW, &raw);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    m_thread = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer()
{
    hangUp();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void PtyPeer::hangUp()
{
    // After the first call the thread is no longer joinable and the descriptors are -1, so the
    // destructor may call this again. The join comes before the closing, so run() never polls a
    // closed descriptor.
    if (m_thread.joinable()) {
        const char stop = 'x';
        (void)!::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    if (m_master >= 0)
        ::close(m_master);
    if (m_keeper >= 0)
        ::close(m_keeper);
    m_master = m_keeper = -1;
}

bool PtyPeer::send(const std::string &bytes, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A write may take only part: of 10 bytes with 6 taken, the next turn starts at offset 6
        // with 4 left.
        const ssize_t count = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
        if (count > 0) {
            sent += size_t(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd writable{m_master, POLLOUT, 0};
        ::poll(&writable, 1, int(std::min<long long>(left.count(), 100)));
    }
    return true;
}

int PtyPeer::queued() const
{
    int count = 0;
    return ::ioctl(m_keeper, FIONREAD, &count) == 0 ? count : -1;
}

bool PtyPeer::waitUntilQueued(int bytes, int timeoutMs) const
{
    // The host's side has one input queue, whichever descriptor looks at it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int queued = 0;
        if (::ioctl(m_keeper, FIONREAD, &queued) == 0 && queued >= bytes)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PtyPeer::idle() const
{
    // Busy from the moment the poll returns, before the bytes leave the queue.
    int unread = 0;
    return !m_busy && ::ioctl(m_master, FIONREAD, &unread) == 0 && unread == 0;
}

std::vector<std::string> PtyPeer::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void PtyPeer::run()
{
    std::string command;
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Cleared only here, so the peer counts as busy through the script, the delay and the
        // sending.
        m_busy = false;
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        m_busy = true;
        char bytes[64];
        const ssize_t count = ::read(m_master, bytes, sizeof bytes);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            // Bytes before a '*' are dropped, and a partial command outlives the read: "x*Q"
            // followed by "A" still gives "*QA".
            if (command.empty() && bytes[i] != '*')
                continue;
            command += bytes[i];
            if (command.size() < 3)
                continue;
            {
                // Recorded before the script runs, so a command is listed by the time its answer
                // arrives. The lock is released first, so a script may call commands().
                std::lock_guard lock(m_mutex);
                m_commands.push_back(command);
            }
            const std::string answer = m_script ? m_script(command) : std::string();
            command.clear();
            if (answer.empty())
                continue;
            if (m_answerDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_answerDelayMs));
            if (send(answer))
                ++m_answersSent;
        }
    }
}
