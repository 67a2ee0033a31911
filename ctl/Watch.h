#pragma once

#include "ChannelEvent.h"
#include "ModuleLink.h"

#include <QEventLoop>

#include <array>
#include <optional>

class CommandContext;

// kavletctl watch: each change the module reports, with what made it,
// until interrupted, its reader gone, its time or count reached, or the
// state awaited seen. The link's going and coming is said too: every
// channel unknown once while it is down, and read again when it is back,
// so that a log loses nothing that changed meanwhile.
class Watch
{
public:
    explicit Watch(CommandContext &context);

    int run();

private:
    // What the watch said last of a channel: nothing before its first line.
    enum class Said { Nothing, Known, Unknown };

    void start();
    void connectLink();
    void finish();
    // counted: a change the module or another client made, as --count
    // counts them; what the watch says of the link's going and coming is not.
    void show(const Channel &channel, std::optional<bool> state, bool counted = true);
    // A change the account recorded, and shown now: its event came first.
    bool changed(const Channel &channel, std::optional<bool> state) const;
    void onStateRead(const Channel &channel, std::optional<bool> state);
    void onLinkChanged();
    void sayKnownAgain();
    // What is awaited may be so already, or have become so while the module was away.
    void readAwaited();
    int status() const;

    CommandContext &m_context;
    ModuleLink &m_link;
    QEventLoop m_loop;
    bool m_done = false;
    bool m_matched = false;
    int m_reports = 0;
    std::array<Said, 8> m_said{};
    // Who or what made each channel's change, from its event, which comes
    // before the report, read or switch that shows it (through a broker, as
    // a message of its own just before the state).
    std::array<std::optional<ChannelEvent>, 8> m_cause{};
    LinkReport m_shown;
    // The device was away at some time while the link was down, whatever
    // came after it (a module slow to answer once it is back).
    bool m_deviceAway = false;
};
