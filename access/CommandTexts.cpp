#include "CommandTexts.h"

#include "ModuleLink.h"

QString CommandTexts::blocked(const ModuleLink &link, const Channel &relay, const Channel &by)
{
    const ChannelSetup setup = link.setup();
    if (link.knownState(by) == true)
        return QStringLiteral("%1 not switched on: %2 of its interlock is on and did not go off")
            .arg(setup.label(relay), setup.label(by));
    return QStringLiteral("%1 not switched on: %2 of its interlock did not answer; its state is unknown")
        .arg(setup.label(relay), setup.label(by));
}
