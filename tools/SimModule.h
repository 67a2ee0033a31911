#pragma once

// The module itself: its inputs and relays, what it answers and reports,
// its power cuts and its stuck contact, on the master side of the
// pseudo-terminal, with the line's timing when asked.

#include "SimBasics.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace sim {

class Module
{
public:
    Module(int master, const Options &options)
        : m_master(master), m_options(options), m_start(monotonicNow()), m_stuck(options.stuck)
    {
        for (int i = 0; i < 4; ++i) {
            m_inputs[i] = options.inputs[i] == '1';
            m_relays[i] = options.relays[i] == '1';
        }
    }

    // A byte from the host, at the moment it has fully arrived.
    void receive(char byte, Nanos at)
    {
        if (m_command.empty() && byte != '*')
            return; // line noise between commands
        m_command += byte;
        if (m_command.size() < 3)
            return;
        // Without power nothing is heard: the trace still shows what the
        // line carried ("dk"), as the line's budget counts it.
        if (at < m_darkUntil) {
            trace("dk", m_command);
        } else {
            trace("rx", m_command);
            answer(m_command, at + m_options.answerDelay);
        }
        m_command.clear();
    }

    // Silent until then, and every relay off, as after a power cut.
    void cutPower(Nanos until)
    {
        m_darkUntil = until;
        m_tx.clear();
        for (bool &relay : m_relays)
            relay = false;
        trace("--", "power cut");
    }

    // The next off of any relay is answered, and not carried out.
    void ignoreNextOff()
    {
        m_ignoreNextOff = true;
        trace("--", "next off ignored");
    }

    // The stuck relay's contact frees itself: its offs are carried out again.
    void unstick()
    {
        m_stuck = 0;
        trace("--", "stuck relay freed");
    }

    // The next switch of any relay is refused, as a command not understood.
    void refuseNextSwitch()
    {
        m_refuseNextSwitch = true;
        trace("--", "next switch refused");
    }

    void toggleInput(int index, Nanos at)
    {
        if (at < m_darkUntil)
            return;
        m_inputs[index] = !m_inputs[index];
        send('#', char('A' + index), m_inputs[index], at);
    }

    // The earliest moment something is due, or -1.
    Nanos nextDue() const
    {
        return m_tx.empty() ? -1 : handedOn(lineEnd(m_tx.front().notBefore));
    }

    // Puts on the line every byte whose time has come.
    void transmit(Nanos now)
    {
        while (!m_tx.empty()) {
            const Nanos end = lineEnd(m_tx.front().notBefore);
            if (handedOn(end) > now)
                return;
            const char byte = m_tx.front().byte;
            m_tx.pop_front();
            // No host reading and the queue full: the byte is lost, as on a real line.
            if (::write(m_master, &byte, 1) < 0 && errno != EAGAIN)
                std::perror("kavlet-sim: write");
            m_lineFree = end;
        }
    }

private:
    struct Pending
    {
        Nanos notBefore;
        char byte;
    };

    Nanos lineEnd(Nanos notBefore) const
    {
        return m_options.paced ? std::max(notBefore, m_lineFree) + kByteTime : notBefore;
    }

    // An adapter's latency timer fires every so often and hands on whatever
    // it holds: a byte waits until the next tick after it came off the line.
    Nanos handedOn(Nanos arrived) const
    {
        const Nanos period = m_options.latency;
        if (period <= 0)
            return arrived;
        return m_start + ((arrived - m_start) / period + 1) * period;
    }

    void answer(const std::string &command, Nanos at)
    {
        const char channel = command[2];
        if (command[1] == 'Q' && channel >= 'A' && channel <= 'D')
            return send('+', channel, m_inputs[channel - 'A'], at);
        if (command[1] == 'Q' && channel >= 'R' && channel <= 'U')
            return send('+', channel, m_relays[channel - 'R'], at);
        const char output = command[1];
        if (output >= 'R' && output <= 'U' && (channel == '0' || channel == '1') && m_refuseNextSwitch) {
            m_refuseNextSwitch = false;
            return enqueue("+Er\r", at);
        }
        if (output >= 'R' && output <= 'U' && (channel == '0' || channel == '1')) {
            const bool off = channel == '0';
            if (off && (output == m_stuck || m_ignoreNextOff)) {
                // Heard, answered with the state it has, and not carried out.
                m_ignoreNextOff = false;
                trace("--", std::string("off of ") + output + " ignored");
            } else {
                m_relays[output - 'R'] = channel == '1';
            }
            return send('+', output, m_relays[output - 'R'], at);
        }
        enqueue("+Er\r", at);
    }

    void send(char head, char channel, bool on, Nanos at)
    {
        enqueue(std::string{head, channel, on ? '1' : '0', '\r'}, at);
    }

    void enqueue(const std::string &message, Nanos at)
    {
        trace("tx", message.substr(0, 3));
        for (const char byte : message)
            m_tx.push_back({at, byte});
    }

    void trace(const char *direction, const std::string &frame) const
    {
        if (!m_options.trace)
            return;
        std::printf("%s %s\n", direction, frame.c_str());
        std::fflush(stdout);
    }

    int m_master;
    const Options &m_options;
    Nanos m_start;
    bool m_inputs[4]{};
    bool m_relays[4]{};
    std::string m_command;
    std::deque<Pending> m_tx;
    Nanos m_lineFree = 0;
    Nanos m_darkUntil = 0;
    bool m_ignoreNextOff = false;
    bool m_refuseNextSwitch = false;
    char m_stuck = 0;
};

} // namespace sim
