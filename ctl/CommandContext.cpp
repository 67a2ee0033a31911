/*
 * Holds what the steps of one command share, and keeps them from repeating that the module gave no
 * answer.
 */
#include "CommandContext.h"

#include "ModuleLink.h"
#include "Output.h"

CommandContext::CommandContext(ModuleLink &link, const Options &options, const QString &where)
    : link(link), options(options), where(where), printer(options.json, link)
{
}

bool CommandContext::unanswered() const
{
    const LinkReport report = link.report();
    bool unanswered = report.state == LinkState::Silent;
    for (const ChannelTrouble &trouble : report.troubles)
        unanswered = unanswered || trouble.unknown == Unknown::NoAnswer;
    return unanswered;
}

void CommandContext::sayIfSilent()
{
    // The flag is set only once something is printed, so that a call made while the module still
    // answers does not use up the message.
    if (m_saidSilent || !unanswered())
        return;
    m_saidSilent = true;
    PrintError(QStringLiteral("no answer from the module on %1").arg(where));
}

QString CommandContext::label(const Channel &channel) const
{
    return link.setup().label(channel);
}
