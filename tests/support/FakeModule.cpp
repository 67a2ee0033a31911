/*
 * Plays the module's side of the line: the peer hands each command to answer, which builds the
 * reply from the states of four inputs and four relays. Tests change those states through the
 * setters, under the mutex that answer also takes, while the fault settings are atomics that need
 * no lock. An empty reply means the command goes unanswered.
 */
#include "FakeModule.h"

#include <QStringList>

FakeModule::FakeModule(const QString &relays, const QString &inputs)
    : peer([this](const std::string &command) { return answer(command); })
{
    for (int i = 0; i < 4; ++i) {
        m_relays[i] = relays[i] == u'1';
        m_inputs[i] = inputs[i] == u'1';
    }
}

QString FakeModule::relays() const
{
    const std::lock_guard lock(m_mutex);
    QString text;
    for (const bool on : m_relays)
        text += on ? u'1' : u'0';
    return text;
}

QString FakeModule::inputs() const
{
    const std::lock_guard lock(m_mutex);
    QString text;
    for (const bool on : m_inputs)
        text += on ? u'1' : u'0';
    return text;
}

void FakeModule::setRelay(int number, bool on)
{
    const std::lock_guard lock(m_mutex);
    m_relays[number - 1] = on;
}

bool FakeModule::setInput(int number, bool on, bool reported)
{
    {
        const std::lock_guard lock(m_mutex);
        m_inputs[number - 1] = on;
    }
    // The lock is released by now, so answer can take it while the report goes out. Input 2
    // switched on is sent as "#B1" and a carriage return.
    return !reported || peer.send(std::string("#") + char('A' + number - 1) + (on ? '1' : '0') + '\r');
}

void FakeModule::powerCut()
{
    const std::lock_guard lock(m_mutex);
    m_silent = true;
    m_relays.fill(false);
}

QString FakeModule::switches() const
{
    QStringList words;
    for (const std::string &command : peer.commands()) {
        if (command[1] != 'Q')
            words << QString::fromStdString(command.substr(1));
    }
    return words.join(u' ');
}

std::string FakeModule::answer(const std::string &command)
{
    if (m_silent)
        return {};
    const std::lock_guard lock(m_mutex);
    const bool query = command[1] == 'Q';
    const char letter = query ? command[2] : command[1];
    if (letter == m_ignored)
        return {};
    // The exchange clears the setting only if it holds this letter, so it is spent once. On a
    // mismatch it overwrites once with the stored value, which is why once is set again below.
    char once = letter;
    if (m_ignoreNext.compare_exchange_strong(once, 0))
        return {};
    once = letter;
    if ((!query && letter == m_refused) || m_refuseNext.compare_exchange_strong(once, 0))
        return "+Er\r";
    bool *state = nullptr;
    if (letter >= 'A' && letter <= 'D')
        state = &m_inputs[letter - 'A'];
    else if (letter >= 'R' && letter <= 'U')
        state = &m_relays[letter - 'R'];
    if (!state)
        return "+Er\r";
    // A stuck relay keeps its state when told to go off, and the reply gives the state it really
    // has: with R stuck and on, R0 is answered "+R1".
    if (!query && !(letter == m_stuck && command[2] == '0'))
        *state = command[2] == '1';
    return std::string("+") + letter + (*state ? '1' : '0') + '\r';
}

