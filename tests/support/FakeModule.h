#pragma once

#include "PtyPeer.h"

#include <QString>

#include <array>
#include <atomic>
#include <mutex>

// A module of four inputs and four relays that can go silent, refuse to
// switch a relay off, and lose its relays' states as a power cut does.
class FakeModule
{
public:
    explicit FakeModule(const QString &relays = QStringLiteral("0000"), const QString &inputs = QStringLiteral("0000"));

    // The relays as "1010", relay 1 first; the inputs likewise.
    QString relays() const;
    QString inputs() const;
    bool isSilent() const { return m_silent; }
    void setSilent(bool silent) { m_silent = silent; }
    void setRelay(int number, bool on);
    // An input changes, and the module reports it on its own (unless not
    // reported, as a change while it was silent).
    bool setInput(int number, bool on, bool reported = true);
    // Said off, the relay answers that it is still on; 0 for none.
    void refuseOff(char letter) { m_stuck = letter; }
    // Nothing about this channel is answered, as on a garbled line; 0 for none.
    void ignore(char letter) { m_ignored = letter; }
    // Every switch of this relay is refused ("+Er"); 0 for none.
    void refuseSwitch(char letter) { m_refused = letter; }
    // Only the next command about this channel: refused ("+Er"), or not
    // answered (late, as on a busy line).
    void refuseNext(char letter) { m_refuseNext = letter; }
    void ignoreNext(char letter) { m_ignoreNext = letter; }
    // A refusal or silence of the next command about this channel is still
    // to come (a silent module keeps it for when it speaks again).
    bool holdsOnce(char letter) const { return m_refuseNext == letter || m_ignoreNext == letter; }
    // Silent, and every relay off when it speaks again.
    void powerCut();
    // The switches the module was sent, as "R1 S0".
    QString switches() const;

    PtyPeer peer;

private:
    std::string answer(const std::string &command);

    mutable std::mutex m_mutex;
    std::array<bool, 4> m_relays{};
    std::array<bool, 4> m_inputs{};
    std::atomic<bool> m_silent{false};
    std::atomic<char> m_stuck{0};
    std::atomic<char> m_ignored{0};
    std::atomic<char> m_refused{0};
    std::atomic<char> m_refuseNext{0};
    std::atomic<char> m_ignoreNext{0};
};
