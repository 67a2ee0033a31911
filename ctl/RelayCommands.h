#pragma once

class Channel;
class CommandContext;

// get, set and pulse: read the channels, or switch a relay and say what the
// module confirmed; a timed relay is waited for until it is off again.
class RelayCommands
{
public:
    explicit RelayCommands(CommandContext &context) : m_context(context) {}

    int get();
    int set();
    int pulse();

private:
    // Switches and tells whether the module confirmed; an unconfirmed switch
    // shows the state reported, or one read back, or unknown.
    bool switchRelay(const Channel &relay, bool on);
    // Waits until a timed relay is off again; Ctrl-C switches it off at once.
    int waitForOff(const Channel &relay);

    CommandContext &m_context;
};
