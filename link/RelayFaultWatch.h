#pragma once

#include "Channel.h"
#include "ChannelEvent.h"
#include "ChannelSetup.h"
#include "Clock.h"
#include "SwitchSource.h"

#include <functional>

class ChannelAccount;

// Whether each relay does as it is told, as the tries of its switches show:
// a fault begins after kTriesBeforeFault tries the module heard and that
// did not go as asked, and ends when the relay is seen to do as asked
// again. Each beginning and end is said once, in words and as an event.
class RelayFaultWatch
{
public:
    // Tries that did not go as asked before a relay counts as not doing as
    // it is told: the first, and the one made at once after it.
    static constexpr int kTriesBeforeFault = 2;

    // Where a fault's beginning and end are said.
    struct Sayings
    {
        std::function<void(const QString &text)> notice;
        std::function<void(const ChannelEvent &event)> event;
        std::function<void(const Channel &relay)> changed;
    };

    // The account, setup and clock are the owner's, and outlive the watch.
    RelayFaultWatch(ChannelAccount &account, const ChannelSetup &setup, const Clock &clock, Sayings sayings);

    // A switch was tried; heard: the module answered it (or refused it).
    void tried(const Channel &relay, bool on, bool confirmed, bool heard, const QString &source, const QString &client);
    // The relay did as it was told, or was seen so: the pace starts afresh,
    // and a fault of that way ends.
    void obeyed(const Channel &relay, bool state, const QString &source, const QString &client);

private:
    void start(const Channel &relay, RelayFault fault, int tries, const QString &source, const QString &client);
    void say(const Channel &relay, RelayFault fault, bool ended, const QString &source, const QString &client);

    ChannelAccount &m_account;
    const ChannelSetup &m_setup;
    const Clock &m_clock;
    Sayings m_sayings;
};
