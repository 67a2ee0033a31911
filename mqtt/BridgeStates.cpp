// What the bridge says of the module: its states, whether it is available
// and how it stands, the next switch, a relay's fault and its time left.

#include "Bridge.h"

#include "Log.h"
#include "LinkTexts.h"
#include "ModuleLink.h"
#include "StateWords.h"

#include <QTimer>

using Payload::kOffline;
using Payload::kOnline;

bool Bridge::portOpen() const
{
    const LinkState state = m_link->linkState();
    return state != LinkState::Closed && state != LinkState::Lost;
}

void Bridge::onLinkChanged()
{
    const bool open = portOpen();
    if (open && !m_wasOpen) {
        Log(LogLevel::Info, QStringLiteral("the module's device is back; reading it"));
        // Not inside the open that said it; what the link has read on its
        // own by then is not read twice.
        QTimer::singleShot(0, this, [this] {
            if (!allRead())
                refresh();
        });
    }
    m_wasOpen = open;
    updateAvailability();
}

void Bridge::logTimedOff(const Channel &relay)
{
    if (const auto ms = m_link->msUntilOff(relay))
        Log(LogLevel::Info, QStringLiteral("%1 off again in %2 ms").arg(label(relay)).arg(*ms));
}

void Bridge::refresh()
{
    if (portOpen()) {
        m_reading = true;
        m_link->read(Channel::all());
        m_reading = false;
    }
    const bool wasAvailable = m_available;
    updateAvailability();
    // A refresh republishes everything, so that a report missed meanwhile
    // cannot leave a wrong retained state for long.
    if (m_available && wasAvailable) {
        for (const Channel &channel : Channel::all())
            publishState(channel);
    }
}

void Bridge::publishStateWhenSettled(const Channel &channel)
{
    if (m_available && !m_reading)
        publishState(channel);
}

void Bridge::publishState(const Channel &channel)
{
    if (const std::optional<bool> state = m_link->knownState(channel))
        publish(m_topics.state(channel), Payload::state(*state), true);
}

void Bridge::publishRemaining(const Channel &relay, std::optional<qint64> seconds)
{
    publish(m_topics.remaining(relay), QByteArray::number(seconds.value_or(0)), false);
}

void Bridge::onSwitched(const Channel &relay, bool asked, std::optional<bool> reported, bool confirmed)
{
    // A change is logged with its event; a switch to the state the relay had
    // is no change; a relay that does not do as it is told was said once.
    if (confirmed || m_link->fault(relay) != RelayFault::None)
        Log(LogLevel::Debug, QStringLiteral("%1 switched %2: %3").arg(label(relay), StateName(asked), StateName(reported)));
    else
        Log(LogLevel::Warning, QStringLiteral("%1: the module did not confirm %2; it reports %3")
                                   .arg(label(relay), StateName(asked),
                                        reported ? StateName(reported) : QStringLiteral("nothing")));
    updateAvailability();
    if (m_available)
        publishState(relay);
}

ModuleState Bridge::moduleState() const
{
    const LinkReport report = m_link->report();
    switch (report.state) {
    case LinkState::Open:
        // Answering once what it says can be used: never while it is offline.
        return allRead() ? ModuleState::Answering : ModuleState::Silent;
    case LinkState::BadData:
    case LinkState::Silent:
        return ModuleState::Silent;
    case LinkState::Lost:
        return ModuleState::Away;
    default:
        break;
    }
    return report.waiting ? ModuleState::Away : ModuleState::Closed;
}

bool Bridge::allRead() const
{
    const LinkReport report = m_link->report();
    for (const ChannelTrouble &trouble : report.troubles) {
        if (trouble.unknown == Unknown::NotRead)
            return false;
    }
    return report.isUp();
}

void Bridge::updateAvailability()
{
    // How the module stands, for the lists of modules.
    const ModuleState state = moduleState();
    if (publishing() && m_linkPublished != state) {
        m_linkPublished = state;
        publish(m_topics.link(), Payload::moduleState(state), true);
    }
    // Nothing is known of a module that does not answer: the link forgets
    // it. Back, it is available once read, so that no state kept on the
    // broker from before passes for a new one.
    const bool available = allRead();
    if (portOpen() && !available) {
        if (!m_probeTimer->isActive())
            m_probeTimer->start();
    } else {
        m_probeTimer->stop();
    }
    if (available == m_available && m_availabilityPublished)
        return;
    if (available != m_available) {
        Log(available ? LogLevel::Info : LogLevel::Warning,
            available ? QStringLiteral("the module answers")
                      : QStringLiteral("the module is unavailable: %1").arg(LinkTexts::status(m_link->report())));
    }
    m_available = available;
    if (!publishing())
        return;
    // The states before the module's return, so that a client that sees it
    // back has them already.
    if (available) {
        for (const Channel &channel : Channel::all())
            publishState(channel);
    }
    publish(m_topics.availability(), available ? kOnline : kOffline, true);
    m_availabilityPublished = true;
}

void Bridge::publishNext(const Channel &relay)
{
    if (m_config.channels.scheduleOf(relay).isEmpty())
        return;
    const std::optional<NextSwitch> next = m_link->nextSwitch(relay);
    publish(m_topics.next(relay),
                      next ? Payload::nextSwitch(next->at, m_access->clock().zone, next->on) : QByteArray(), true);
}

void Bridge::publishFault(const Channel &relay)
{
    const RelayFault fault = m_link->fault(relay);
    publish(m_topics.fault(relay), FaultName(fault).toUtf8(), true);
}
