/*
 * Holds what is known of each channel and, for each relay, the last command, one wanted switch,
 * one owed off and the pace of its retries. Times are passed in by the caller; no clock is read
 * here. An owed off or a wanted switch is written first, nextDeadline() and nextRetry() then tell
 * when to act on it, and payOff() or takeWanted() clears it.
 */
#include "ChannelAccount.h"

// True only when the state differs from the last one known, which setUnknown() keeps. On, unknown,
// off returns true for the off; on, unknown, on returns false, though since moves to the new time;
// the very first state returns false.
bool ChannelAccount::setState(const Channel &channel, bool state, const QDateTime &now)
{
    ChannelRecord &record = m_channels[ChannelIndex(channel)];
    const bool changed = record.lastKnown && *record.lastKnown != state;
    if (record.state != state)
        record.since = now;
    record.state = state;
    record.unknown = Unknown::Known;
    record.lastKnown = state;
    return changed;
}

void ChannelAccount::setUnknown(const Channel &channel, Unknown why, const QDateTime &now)
{
    ChannelRecord &record = m_channels[ChannelIndex(channel)];
    // The same reason again leaves the time alone, so it tells when the channel became unknown for
    // that reason.
    if (record.state || record.unknown != why)
        record.since = now;
    record.state.reset();
    record.unknown = why;
}

void ChannelAccount::setAllUnknown(Unknown why, const QDateTime &now)
{
    for (const Channel &channel : Channel::all())
        setUnknown(channel, why, now);
}

void ChannelAccount::forgetAll()
{
    for (ChannelRecord &record : m_channels) {
        record.lastKnown.reset();
        record.state.reset();
        record.unknown = Unknown::NotRead;
    }
    // An owed off outlasts this, while the last command and the wanted switch go.
    for (RelayRecord &record : m_relays) {
        record.commanded.reset();
        record.wanted.reset();
        record.note = SwitchNote::None;
        record.blockedBy.reset();
        record.pace.obeyed();
        record.fault = RelayFault::None;
        record.faultSince = {};
    }
}

void ChannelAccount::recordCommand(const Channel &relay, bool on, const QString &source, const QString &client,
                             const QDateTime &now)
{
    RelayRecord &record = m_relays[relay.number - 1];
    record.commanded = RelayOrder{on, source, client, now};
    // A command made replaces a switch still waiting, so takeWanted() does not hand out the older
    // wish afterwards.
    record.wanted.reset();
    record.note = SwitchNote::None;
    record.blockedBy.reset();
}

void ChannelAccount::note(const Channel &relay, SwitchNote note, std::optional<Channel> blockedBy)
{
    RelayRecord &record = m_relays[relay.number - 1];
    record.note = note;
    record.blockedBy = blockedBy;
}

void ChannelAccount::clearNotes()
{
    for (RelayRecord &record : m_relays) {
        record.note = SwitchNote::None;
        record.blockedBy.reset();
    }
}

void ChannelAccount::oweOff(const Channel &relay, const OwedOff &off)
{
    m_relays[relay.number - 1].owedOff = off;
}

bool ChannelAccount::payOff(const Channel &relay)
{
    std::optional<OwedOff> &off = m_relays[relay.number - 1].owedOff;
    const bool was = off.has_value();
    off.reset();
    return was;
}

void ChannelAccount::markTried(const Channel &relay, bool tried)
{
    if (std::optional<OwedOff> &off = m_relays[relay.number - 1].owedOff)
        off->tried = tried;
}

bool ChannelAccount::owesAnything() const
{
    for (const RelayRecord &record : m_relays) {
        if (record.owedOff || record.wanted)
            return true;
    }
    return false;
}

std::optional<qint64> ChannelAccount::nextDeadline() const
{
    std::optional<qint64> next;
    for (const RelayRecord &record : m_relays) {
        // A tried off no longer sets the deadline but stays owed; nextRetry() covers it from then
        // on. With one off due at 3000 and tried, and another due at 5000 and untried, the result
        // is 5000.
        if (record.owedOff && !record.owedOff->tried && (!next || record.owedOff->dueMs < *next))
            next = record.owedOff->dueMs;
    }
    return next;
}

void ChannelAccount::want(const Channel &relay, const WantedSwitch &wanted)
{
    m_relays[relay.number - 1].wanted = wanted;
}

std::optional<WantedSwitch> ChannelAccount::takeWanted(const Channel &relay)
{
    return std::exchange(m_relays[relay.number - 1].wanted, std::nullopt);
}

int ChannelAccount::failedTry(const Channel &relay, qint64 nowMs)
{
    return m_relays[relay.number - 1].pace.failed(nowMs);
}

void ChannelAccount::obeyed(const Channel &relay)
{
    m_relays[relay.number - 1].pace.obeyed();
}

void ChannelAccount::paceAfresh()
{
    for (RelayRecord &record : m_relays)
        record.pace.obeyed();
}

std::optional<qint64> ChannelAccount::nextRetry() const
{
    std::optional<qint64> next;
    for (const RelayRecord &record : m_relays) {
        const std::optional<qint64> at = record.pace.nextTryMs();
        // A pace left over from a relay with nothing owed or wanted is passed over, so it asks for
        // no retry.
        if (at && (record.owedOff || record.wanted) && (!next || *at < *next))
            next = at;
    }
    return next;
}

void ChannelAccount::setFault(const Channel &relay, RelayFault fault, const QDateTime &since)
{
    RelayRecord &record = m_relays[relay.number - 1];
    record.fault = fault;
    record.faultSince = fault == RelayFault::None ? QDateTime() : since;
}
