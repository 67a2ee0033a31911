/*
 * Puts a module's live state, its recent events and a broker's list entries into JSON for the page
 * and for scripts. The function of takes the link's report and collects the parts from channelOf
 * and eventOf; listed stands alone and needs no link. Many values go out twice, as a fixed word
 * for programs and as a text for people. The texts are made during the call, so the language
 * wanted has to be installed by then.
 */
#include "PanelState.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "LinkTexts.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleTopics.h"
#include "RelayTexts.h"
#include "StateWords.h"

#include <QJsonArray>

namespace PanelState {

// These words are what clients compare with, so they stay the same in every language, and they
// differ from the enum's names: Open is "answering", Lost is "away".
QString linkStateName(const ModuleLink &link)
{
    switch (link.linkState()) {
    case LinkState::Open:
        return QStringLiteral("answering");
    case LinkState::Silent:
        return QStringLiteral("silent");
    case LinkState::BadData:
        return QStringLiteral("bad-data");
    case LinkState::Lost:
        return QStringLiteral("away");
    case LinkState::Closed:
        return QStringLiteral("closed");
    case LinkState::Connecting:
        return QStringLiteral("connecting");
    case LinkState::BridgeAway:
        return QStringLiteral("bridge-away");
    case LinkState::BrokerAway:
        return QStringLiteral("broker-away");
    case LinkState::LoginRefused:
        return QStringLiteral("login-refused");
    }
    // The switch has no default, so a compiler can warn of a state left out; this return is for a
    // value outside the enum.
    return QStringLiteral("closed");
}

namespace {

QJsonObject channelOf(const ModuleLink &link, const Channel &channel)
{
    const ChannelSetup setup = link.setup();
    const QString name = setup.name(channel);
    const std::optional<bool> state = link.knownState(channel);
    QJsonObject object{{"kind", channel.kindName()},
                       {"number", channel.number},
                       {"name", name},
                       {"label", LinkTexts::caption(channel, name)},
                       {"state", StateName(state)},
                       {"state_text", LinkTexts::stateWord(state)}};
    // Time is left just for a relay known to be on: an unknown state is not equal to true, so it
    // gives none, as does an input.
    const std::optional<qint64> left = channel.kind == Channel::Kind::Relay && state == true
                                           ? link.secondsUntilOff(channel)
                                           : std::nullopt;
    // JSON has no 64-bit integers, so the seconds go as a double: 90 seconds left is 90, and none
    // is null, which is not the same as 0.
    object.insert("time_left", left ? QJsonValue(double(*left)) : QJsonValue());
    object.insert("time_left_text", RelayTexts::timeLeft(left));
    const std::optional<NextSwitch> next =
        channel.kind == Channel::Kind::Relay ? link.nextSwitch(channel) : std::nullopt;
    // Null when nothing is planned, so the key is there for inputs too. The time is turned to
    // local time before it is written.
    object.insert("next", next ? QJsonValue(QJsonObject{{"time", IsoTime(next->at.toLocalTime())},
                                                        {"state", StateName(next->on)}})
                               : QJsonValue());
    object.insert("next_text", RelayTexts::nextSwitch(next));
    // An input has no fault keys at all, while a relay in order has "fault" as null.
    if (channel.kind == Channel::Kind::Relay) {
        // A relay that does not do as it is told, and since when.
        const RelayFault fault = link.fault(channel);
        object.insert("fault", fault == RelayFault::None ? QJsonValue() : QJsonValue(FaultName(fault)));
        object.insert("fault_text", LinkTexts::faultSince(fault, link.faultSince(channel)));
    }
    return object;
}

QJsonObject eventOf(const ChannelEvent &event)
{
    QJsonObject object{{"time", IsoTime(event.time)}};
    // This asks whether the event is about the link at all, not whether the link is up: a lost
    // link holds false and comes in here too. Such an event has no channel, so it ends with its
    // time, link and text.
    if (event.linkUp) {
        object.insert("link", *event.linkUp);
        object.insert("text", event.linkText);
        return object;
    }
    // The name is the one kept in the event, not the one in the present setup.
    const QString label = LinkTexts::caption(event.channel, event.name);
    object.insert("kind", event.channel.kindName());
    object.insert("channel", event.channel.number);
    object.insert("name", event.name);
    object.insert("state", StateName(event.state));
    object.insert("source", event.source);
    object.insert("client", event.client);
    // Unlike in channelOf, the fault keys are left out when there is none; fault_ended tells the
    // end of a fault from its start.
    if (event.fault != RelayFault::None) {
        object.insert("fault", FaultName(event.fault));
        object.insert("fault_ended", event.faultEnded);
    }
    object.insert("text", QStringLiteral("%1: %2").arg(label, EventTexts::lastSwitch(event)));
    return object;
}

} // namespace

QJsonObject of(const ModuleLink &link, const EventLog &events)
{
    // Taken once, so that the title and the link's texts come from the same report.
    const LinkReport report = link.report();
    QJsonArray channels;
    for (const Channel &channel : Channel::all())
        channels.append(channelOf(link, channel));
    QJsonArray recent;
    // Newest first, at most kEvents of them; with fewer in the log the loop ends at its size, and
    // an empty log gives an empty array.
    for (int i = 0; i < qMin(kEvents, events.size()); ++i)
        recent.append(eventOf(events.newest(i)));
    // unknown_text is the same word channelOf gives for a state not known, sent along so that the
    // page can show it without an own translation.
    return QJsonObject{{"title", report.title},
                       {"link", QJsonObject{{"state", linkStateName(link)},
                                            {"up", report.isUp()},
                                            {"text", LinkTexts::problem(report)},
                                            {"status", LinkTexts::status(report)}}},
                       {"channels", channels},
                       {"events", recent},
                       {"unknown_text", LinkTexts::stateWord(std::nullopt)}};
}

QJsonObject listed(const ListedModule &module)
{
    // online is about the bridge and module about the module behind it; a module whose state has
    // not been told is "unknown", not away.
    return QJsonObject{{"id", module.id},
                       {"name", module.name},
                       {"online", module.bridgeRunning},
                       {"module", module.module ? QString::fromLatin1(Payload::moduleState(*module.module))
                                                : QStringLiteral("unknown")},
                       {"port", module.port},
                       {"version", module.version}};
}

} // namespace PanelState
