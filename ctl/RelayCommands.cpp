#include "RelayCommands.h"

#include "CommandContext.h"
#include "CommandTexts.h"
#include "ExitStatus.h"
#include "Interrupt.h"
#include "LinkWait.h"
#include "ModuleLink.h"
#include "Output.h"
#include "StateWords.h"
#include "SwitchOutcome.h"

bool RelayCommands::switchRelay(const Channel &relay, bool on)
{
    // What the rules switch on the way is said too.
    const QObject scope;
    QObject::connect(&m_context.link, &ModuleLink::switched, &scope,
                     [&](const Channel &switched, bool asked, std::optional<bool> state, bool confirmed, SwitchSource source) {
                         if (source != SwitchSource::Asked)
                             m_context.printer.switched(switched, asked, state, confirmed, source);
                     });
    SwitchOutcome outcome(&m_context.link, relay, on);
    m_context.link.switchRelay(relay, on);
    const SwitchResult result = outcome.wait();
    const bool confirmed = result.confirmed;
    const std::optional<Channel> blockedBy = result.blockedBy;
    m_context.printer.switched(relay, on, result.state, confirmed);
    // The cause, once: nobody answers, or a partner that did not go off, or
    // a module that answered otherwise.
    if (m_context.unanswered()) {
        m_context.sayIfSilent();
    } else if (blockedBy) {
        PrintError(CommandTexts::blocked(m_context.link, relay, *blockedBy));
    } else if (!confirmed) {
        PrintError(QStringLiteral("%1: the module did not confirm %2").arg(m_context.label(relay), StateName(on)));
    }
    return confirmed;
}

int RelayCommands::waitForOff(const Channel &relay)
{
    if (m_context.link.knownState(relay) == false)
        return kExitDone;
    // Taken from here on, so that a Ctrl-C after the line below is never lost.
    const Interrupt interrupt;
    // The time as whoever keeps it says (this owner, or the bridge), as a
    // person reads it: to 10 ms below 10 s, to the second above.
    const std::optional<qint64> ms = m_context.link.msUntilOff(relay);
    const QString after = !ms                ? QStringLiteral("its time")
                          : *ms < 10000     ? QStringLiteral("%1 ms").arg((*ms + 9) / 10 * 10)
                                             : QStringLiteral("%1 s").arg((*ms + 999) / 1000);
    PrintError(QStringLiteral("%1 goes off by itself after %2; waiting for that (Ctrl-C switches it off now)")
                   .arg(m_context.label(relay), after));
    std::optional<bool> ended;
    // What is connected here reads this frame's locals: it goes with them.
    const QObject scope;
    QObject::connect(&m_context.link, &ModuleLink::pulseEnded, &scope, [&](const Channel &channel, bool off) {
        if (channel == relay)
            ended = off;
    });
    QObject::connect(&interrupt, &Interrupt::requested, &m_context.link, [this] { m_context.link.endTimedOffs(); });
    if (Interrupt::happened())
        m_context.link.endTimedOffs();
    // Through a broker the bridge runs the time: its state says the relay is off.
    WaitFor(m_context.link, [&] {
        return ended.has_value() || m_context.link.knownState(relay) == false || !m_context.link.report().isUp();
    });
    const bool off = ended.value_or(m_context.link.knownState(relay) == false);
    m_context.printer.switched(relay, false, m_context.link.knownState(relay), off);
    if (!off) {
        PrintError(QStringLiteral("%1 may still be on").arg(m_context.label(relay)));
        return kExitNoAnswer;
    }
    return Interrupt::happened() ? kExitInterrupted : kExitDone;
}

int RelayCommands::get()
{
    bool allKnown = true;
    for (const Channel &channel : m_context.options.channels) {
        const std::optional<bool> state = m_context.link.state(channel);
        allKnown = allKnown && state.has_value();
        m_context.printer.state(channel, state);
    }
    if (!allKnown)
        m_context.sayIfSilent();
    return allKnown ? kExitDone : kExitNoAnswer;
}

int RelayCommands::set()
{
    const Channel relay = m_context.options.channels.first();
    const ChannelSetup setup = m_context.link.setup();
    const bool confirmed = switchRelay(relay, m_context.options.state);
    if (!m_context.options.state || !setup.isTimed(relay) || m_context.link.knownState(relay) == false)
        return confirmed ? kExitDone : kExitNoAnswer;
    // An on that failed leaves nothing to wait for: a pulse's off was tried
    // at once, and an automatic off needs the relay seen on.
    if (!m_context.link.offPending(relay)) {
        PrintError(QStringLiteral("%1 may still be on").arg(m_context.label(relay)));
        return kExitNoAnswer;
    }
    if (m_context.options.noWait) {
        // Whoever keeps the time says what comes of it.
        PrintError(m_context.link.report().device.isEmpty()
                       ? QStringLiteral("%1 left on; its bridge switches it off by its time").arg(m_context.label(relay))
                       : QStringLiteral("%1 left on; nothing switches it off now that kavletctl ends (--no-wait)")
                             .arg(m_context.label(relay)));
        return confirmed ? kExitDone : kExitNoAnswer;
    }
    const int status = waitForOff(relay);
    return status == kExitDone && !confirmed ? kExitNoAnswer : status;
}

int RelayCommands::pulse()
{
    const Channel relay = m_context.options.channels.first();
    const Interrupt interrupt;
    std::optional<bool> onConfirmed;
    std::optional<bool> switchedOff;
    // What is connected here reads this frame's locals: it goes with them,
    // before the stop at the end switches anything.
    const QObject scope;
    QObject::connect(&m_context.link, &ModuleLink::switched, &scope,
                     [&](const Channel &switched, bool asked, std::optional<bool> state, bool confirmed,
                         SwitchSource source) {
                         if (switched != relay) {
                             m_context.printer.switched(switched, asked, state, confirmed, source);
                             return;
                         }
                         // The pulse's own off is what was asked.
                         m_context.printer.switched(relay, asked, state, confirmed);
                         if (!confirmed && m_context.unanswered())
                             m_context.sayIfSilent();
                         else if (!confirmed)
                             PrintError(QStringLiteral("%1: the module did not confirm %2").arg(m_context.label(relay), StateName(asked)));
                         if (asked && !onConfirmed)
                             onConfirmed = confirmed;
                     });
    QObject::connect(&m_context.link, &ModuleLink::pulseEnded, &scope, [&](const Channel &ended, bool off) {
        if (ended == relay)
            switchedOff = off;
    });
    // Ctrl-C switches the relay off at once.
    QObject::connect(&interrupt, &Interrupt::requested, &m_context.link, [this] { m_context.link.endTimedOffs(); });
    m_context.link.pulseRelay(relay, m_context.options.pulseMs);
    if (Interrupt::happened())
        m_context.link.endTimedOffs();
    // The link ends every pulse it started, by its own time.
    WaitFor(m_context.link, [&] { return switchedOff.has_value(); });
    if (switchedOff != true) {
        PrintError(QStringLiteral("%1 may still be on").arg(m_context.label(relay)));
        return kExitNoAnswer;
    }
    if (Interrupt::happened())
        return kExitInterrupted;
    return onConfirmed == true ? kExitDone : kExitNoAnswer;
}

