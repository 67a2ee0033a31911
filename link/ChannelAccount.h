#pragma once

#include "Channel.h"
#include "RelayFault.h"
#include "RetryPace.h"
#include "SwitchSource.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

// Why nothing is known of a channel.
enum class Unknown {
    Known,    // not unknown: the module said its state
    NotRead,  // not read since the port opened or the module came back
    NoAnswer, // its query (or its switch, and the read after it) went unanswered
    Refused,  // the module refused to answer about it ("+Er")
    LinkDown, // the module is silent, its device away, the port closed
};

// How the last switch asked of a relay went, while it matters to whoever
// looks: until the relay is switched or read again by request.
enum class SwitchNote {
    None,
    Unconfirmed, // the module did not confirm it
    Refused,     // the module refused the command ("+Er")
    Blocked,     // a relay of its interlock group stayed on, or did not answer
};

// What is known of one channel: what the module last said of it and since
// when, or why nothing is known.
struct ChannelRecord
{
    std::optional<bool> state;
    QDateTime since;
    Unknown unknown = Unknown::NotRead;
    // The last state known, kept while nothing is known: a change meanwhile
    // is a change, and a refresh compares with it.
    std::optional<bool> lastKnown;
};

// A relay switched on that is owed its off: by its deadline on the steady
// clock, and in the pending offs' file by the wall clock.
struct OwedOff
{
    qint64 dueMs = 0;
    QDateTime dueWall;
    bool pulse = false;
    SwitchSource source = SwitchSource::AutoOff;
    // Tried once it was due, and not done: the module did not confirm it.
    bool tried = false;
};

// A switch a rule asked for, for the owner to make when it can.
struct WantedSwitch
{
    bool on = false;
    SwitchSource source = SwitchSource::Schedule;
    // To the other state than the relay has when it is made (a push button).
    bool toggle = false;
    // Only when the relay is not so already (a state to be restored), so
    // that nothing is sent for it.
    bool ifDifferent = false;
};

// What was last commanded of a relay, and by whom.
struct RelayOrder
{
    bool on = false;
    QString source;
    QString client;
    QDateTime at;
};

struct RelayRecord
{
    std::optional<RelayOrder> commanded;
    std::optional<OwedOff> owedOff;
    std::optional<WantedSwitch> wanted;
    SwitchNote note = SwitchNote::None;
    // The relay that blocked the last switch on.
    std::optional<Channel> blockedBy;
    // When what is owed or wanted of it is tried again, after tries that
    // did not go as asked.
    RetryPace pace;
    // It does not do as it is told, since when; ended by seeing it do so.
    RelayFault fault = RelayFault::None;
    QDateTime faultSince;
};

// The one account of a module's eight channels that whoever shows or
// switches them goes by. It holds what is known and what is owed; the
// owner of the port writes into it and settles it, and nothing else keeps
// a state of its own.
class ChannelAccount
{
public:
    const ChannelRecord &channel(const Channel &channel) const { return m_channels[ChannelIndex(channel)]; }
    const RelayRecord &relay(const Channel &relay) const { return m_relays[relay.number - 1]; }
    std::optional<bool> state(const Channel &channel) const { return this->channel(channel).state; }

    // What the module said of a channel; true when that differs from the
    // last state known (none known before is no difference).
    bool setState(const Channel &channel, bool state, const QDateTime &now);
    void setUnknown(const Channel &channel, Unknown why, const QDateTime &now);
    // Every channel: the link went down, or came back and is to be read.
    void setAllUnknown(Unknown why, const QDateTime &now);
    // Nothing of before applies: another module, another device.
    void forgetAll();

    // Someone or a rule commanded the relay: what a rule still wanted of it
    // is done with, and the note of the last switch starts afresh.
    void recordCommand(const Channel &relay, bool on, const QString &source, const QString &client, const QDateTime &now);
    void note(const Channel &relay, SwitchNote note, std::optional<Channel> blockedBy = std::nullopt);
    void clearNotes();

    void oweOff(const Channel &relay, const OwedOff &off);
    // Done with, or no longer owed; true when it was owed.
    bool payOff(const Channel &relay);
    void markTried(const Channel &relay, bool tried);
    bool owesAnything() const;
    // The nearest deadline of an owed off not yet tried.
    std::optional<qint64> nextDeadline() const;

    // A rule's switch for the owner to make when it can; a later one replaces it.
    void want(const Channel &relay, const WantedSwitch &wanted);
    std::optional<WantedSwitch> takeWanted(const Channel &relay);

    // A try at switching the relay did not go as asked; how many in a row
    // have not. The next is made at the pace of RetryPace.
    int failedTry(const Channel &relay, qint64 nowMs);
    // The relay did as it was told: the pace starts afresh.
    void obeyed(const Channel &relay);
    // The module is back after silence or away: what went unanswered
    // meanwhile says nothing of the relays, and every pace starts afresh.
    void paceAfresh();
    bool mayTry(const Channel &relay, qint64 nowMs) const { return this->relay(relay).pace.mayTry(nowMs); }
    // The earliest moment a relay with something owed or wanted may be
    // tried again, where a pace holds it back.
    std::optional<qint64> nextRetry() const;
    void setFault(const Channel &relay, RelayFault fault, const QDateTime &since);

private:
    std::array<ChannelRecord, 8> m_channels{};
    std::array<RelayRecord, 4> m_relays{};
};
