/*
 * Builds one-line English messages for a relay that its interlock kept off and for a switch that
 * took place, with each channel named by its label in the setup.
 */
#include "CommandTexts.h"

#include "ModuleLink.h"
#include "StateWords.h"

QString CommandTexts::blocked(const ModuleLink &link, const Channel &relay, const Channel &by)
{
    const ChannelSetup setup = link.setup();
    if (link.knownState(by) == true)
        return QStringLiteral("%1 not switched on: %2 of its interlock is on and did not go off")
            .arg(setup.label(relay), setup.label(by));
    return QStringLiteral("%1 not switched on: %2 of its interlock did not answer; its state is unknown")
        .arg(setup.label(relay), setup.label(by));
}

QString CommandTexts::eventLine(const ChannelSetup &setup, const ChannelEvent &event)
{
    if (event.fault != RelayFault::None)
        return {};
    // One arg call fills all four places in a single pass, so a label that itself contains "%2"
    // stays as it is.
    QString line = QStringLiteral("%1 %2 (was %3), by %4")
                       .arg(setup.label(event.channel), StateName(event.state), StateName(event.previous), event.source);
    if (!event.client.isEmpty())
        line += QStringLiteral(": %1").arg(event.client);
    return line;
}
