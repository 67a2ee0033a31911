#include "Watch.h"

#include "CommandContext.h"
#include "ExitStatus.h"
#include "Interrupt.h"
#include "LinkTexts.h"
#include "Output.h"
#include "ReaderWatch.h"

#include <QTimer>

#include <cstdio>

namespace {

bool isAway(LinkState state)
{
    return state == LinkState::Lost || state == LinkState::Closed;
}

} // namespace

Watch::Watch(CommandContext &context) : m_context(context), m_link(context.link)
{
}

int Watch::run()
{
    // Taken before the first question to the module: a Ctrl-C or SIGTERM
    // while the watch starts ends it as one later does, never kills it.
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &m_loop, [this] { finish(); });
    start();
    connectLink();
    const ReaderWatch reader(fileno(stdout));
    QObject::connect(&reader, &ReaderWatch::gone, &m_loop, [this] { finish(); });
    if (m_context.options.forMs)
        QTimer::singleShot(std::chrono::milliseconds(*m_context.options.forMs), &m_loop, [this] { finish(); });
    if (m_link.report().isUp())
        readAwaited();
    if (!m_done && !Interrupt::happened())
        m_loop.exec();
    return status();
}

void Watch::start()
{
    // The owner of a port keeps the account while it watches: every channel
    // is read once, so that a relay found on goes off by its time. What is
    // read first is no change, and is not printed.
    if (m_link.report().isUp())
        m_link.readAll();
    // Nobody there, or a device awaited: said at once, not only at the end.
    if (m_context.unanswered())
        m_context.sayIfSilent();
    else if (!m_link.report().isUp())
        PrintError(m_context.where + QStringLiteral(": ") + LinkTexts::problem(m_link.report()));
    for (const Channel &channel : Channel::all()) {
        if (m_link.knownState(channel))
            m_said[ChannelIndex(channel)] = Said::Known;
    }
    m_shown = m_link.report();
    m_deviceAway = isAway(m_shown.state);
}

void Watch::connectLink()
{
    QObject::connect(&m_link, &ModuleLink::event, &m_loop, [this](const ChannelEvent &event) {
        if (!event.linkUp)
            m_cause[ChannelIndex(event.channel)] = event;
    });
    // A report is printed as it comes.
    QObject::connect(&m_link, &ModuleLink::stateReported, &m_loop,
                     [this](const Channel &channel, bool state) { show(channel, state); });
    QObject::connect(&m_link, &ModuleLink::stateRead, &m_loop,
                     [this](const Channel &channel, std::optional<bool> state) { onStateRead(channel, state); });
    // A switch the owner's rules made (a pending off, a schedule) is printed
    // by its event, also where the watch had not read the relay.
    QObject::connect(&m_link, &ModuleLink::switched, &m_loop,
                     [this](const Channel &relay, bool, std::optional<bool> state, bool, SwitchSource) {
                         if (changed(relay, state))
                             show(relay, state);
                     });
    // A relay that stops doing as it is told, or does so again, is said
    // with its state: "relay 2 on (does not go off)".
    QObject::connect(&m_link, &ModuleLink::faultChanged, &m_loop,
                     [this](const Channel &relay) { show(relay, m_link.knownState(relay), false); });
    QObject::connect(&m_link, &ModuleLink::linkChanged, &m_loop, [this] { onLinkChanged(); });
}

void Watch::finish()
{
    m_done = true;
    m_loop.quit();
}

void Watch::show(const Channel &channel, std::optional<bool> state, bool counted)
{
    if (m_done)
        return;
    const int index = ChannelIndex(channel);
    m_said[index] = state ? Said::Known : Said::Unknown;
    std::optional<ChannelEvent> made;
    if (m_cause[index] && state == m_cause[index]->state)
        made = std::exchange(m_cause[index], std::nullopt);
    // Nobody reads any more: nothing left to do.
    if (!m_context.printer.report(channel, state, made ? made->source : QString(), made ? made->client : QString()))
        return finish();
    const auto &until = m_context.options.until;
    if (until && state && until->channel == channel && until->state == *state) {
        m_matched = true;
        return finish();
    }
    if (counted && m_context.options.count && ++m_reports >= *m_context.options.count)
        finish();
}

bool Watch::changed(const Channel &channel, std::optional<bool> state) const
{
    const std::optional<ChannelEvent> &made = m_cause[ChannelIndex(channel)];
    return state && made && made->state == *state;
}

void Watch::onStateRead(const Channel &channel, std::optional<bool> state)
{
    // Printed when it is known again after it was said unknown, or when the
    // account found it changed. Known again is no report, also when it
    // differs from what was known before the link went: the owner may or
    // may not still hold that, as its device came back.
    Said &before = m_said[ChannelIndex(channel)];
    if ((before == Said::Unknown && state) || (before == Said::Known && !state))
        show(channel, state, false);
    else if (changed(channel, state))
        show(channel, state);
    else if (before == Said::Nothing && state)
        before = Said::Known;
}

void Watch::onLinkChanged()
{
    const LinkReport now = m_link.report();
    const bool wasUp = m_shown.isUp();
    const LinkState before = m_shown.state;
    m_shown = now;
    const bool wasAway = m_deviceAway || isAway(now.state);
    m_deviceAway = !now.isUp() && wasAway;
    const QString problem = m_context.where + QStringLiteral(": ") + LinkTexts::problem(now);
    if (now.isUp() == wasUp) {
        if (!now.isUp() && now.state != before && now.state != LinkState::Connecting)
            PrintError(problem);
        return;
    }
    if (!now.isUp()) {
        // The link down: every channel is unknown, said once.
        PrintError(problem);
        for (const Channel &channel : Channel::all()) {
            if (m_said[ChannelIndex(channel)] != Said::Unknown)
                show(channel, std::nullopt, false);
        }
        return;
    }
    PrintError(wasAway ? QStringLiteral("%1: the device is back").arg(m_context.where)
                       : QStringLiteral("%1: the module answers again").arg(m_context.where));
    sayKnownAgain();
    // Not inside the exchange that heard the module come back.
    QTimer::singleShot(0, &m_loop, [this] { readAwaited(); });
}

void Watch::sayKnownAgain()
{
    // What is known already is said known again; the owner of a port reads
    // the rest now, and each is said as it is read.
    for (const Channel &channel : ModuleLink::designedOrder()) {
        if (m_done)
            break;
        const std::optional<bool> state = m_link.knownState(channel);
        if (state && m_said[ChannelIndex(channel)] == Said::Unknown)
            show(channel, state, changed(channel, state));
    }
}

void Watch::readAwaited()
{
    const auto &until = m_context.options.until;
    if (!until || m_done)
        return;
    if (m_link.state(until->channel) == until->state)
        show(until->channel, until->state);
}

int Watch::status() const
{
    // Only the state awaited, seen, says yes to a script: not when the time
    // ran out, the watch was interrupted or its reader went away. A module
    // that does not answer at the end is said so, as get says it.
    if (!m_link.report().isUp()) {
        if (!m_context.options.until || !m_matched)
            m_context.sayIfSilent();
        return m_matched ? kExitDone : kExitNoAnswer;
    }
    if (m_context.options.until && !m_matched)
        return kExitNoAnswer;
    return kExitDone;
}
