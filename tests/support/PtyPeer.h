#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted module on the far end of a pseudo-terminal, answering from a
// thread of its own (an exchange blocks the thread that runs it). Each
// three-byte command starting with '*' is passed to the script, and what the
// script returns is written back, after the delay if one is set.
class PtyPeer
{
public:
    using Script = std::function<std::string(const std::string &command)>;

    explicit PtyPeer(Script script = {}, int answerDelayMs = 0);
    ~PtyPeer();

    QString path() const { return m_path; }

    // Bytes the module sends on its own; false when the host did not make
    // room for all of them within the time (nobody reads, say).
    bool send(const std::string &bytes, int timeoutMs = 5000);
    // Waits until at least this many bytes sit in the host's input queue,
    // not yet read by anyone.
    bool waitUntilQueued(int bytes, int timeoutMs = 5000) const;
    // Bytes in the host's input queue, not yet read by anyone.
    int queued() const;
    std::vector<std::string> commands() const;
    // Nothing the host wrote waits to be read, and the module has dealt with
    // all it read: commands() holds everything sent so far.
    bool idle() const;
    int answersSent() const { return m_answersSent; }

    // Both ends close, as when the cable or adapter goes away.
    void hangUp();

private:
    void run();

    Script m_script;
    int m_answerDelayMs;
    QString m_path;
    int m_master = -1;
    int m_keeper = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::atomic<int> m_answersSent{0};
    std::atomic<bool> m_busy{false};
};
