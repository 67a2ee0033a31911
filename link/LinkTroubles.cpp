/*
 * Builds the list of channels with something to show, in the designed order, from the account's
 * records and the setup's names.
 */
#include "LinkTroubles.h"

#include "ChannelAccount.h"
#include "ChannelSetup.h"
#include "ModuleLink.h"

QList<ChannelTrouble> TroublesOf(const ChannelAccount &account, const ChannelSetup &setup)
{
    QList<ChannelTrouble> troubles;
    for (const Channel &channel : ModuleLink::designedOrder()) {
        ChannelTrouble trouble;
        trouble.channel = channel;
        trouble.name = setup.name(channel);
        const Unknown unknown = account.channel(channel).unknown;
        // LinkDown is not copied, so a link that is down does not by itself list a channel.
        if (unknown != Unknown::Known && unknown != Unknown::LinkDown)
            trouble.unknown = unknown;
        if (channel.kind == Channel::Kind::Relay) {
            const RelayRecord &relay = account.relay(channel);
            trouble.note = relay.note;
            trouble.fault = relay.fault;
            trouble.faultSince = relay.faultSince;
            if (relay.blockedBy) {
                trouble.blockedBy = *relay.blockedBy;
                trouble.blockedByName = setup.name(*relay.blockedBy);
                // An unknown state is an empty optional and does not equal true, so this is set
                // just for a blocker known to be on.
                trouble.blockedByOn = account.state(*relay.blockedBy) == true;
            }
        }
        // A blocking relay alone does not list the channel; it goes along with one of these three.
        if (trouble.unknown != Unknown::Known || trouble.note != SwitchNote::None || trouble.fault != RelayFault::None)
            troubles.append(trouble);
    }
    return troubles;
}
