/*
 * Answers questions about the channels' settings and carries those settings to a remote panel and
 * back as JSON. toJson() goes through the per-channel accessors and leaves out what is at its
 * default; fromJson() starts from a default setup and fills in what passes the checks of
 * ChannelWords and ParseSchedule(). A missing value and a refused one therefore end alike, at the
 * default and without a message. The arrays per input and per relay are indexed by channel number
 * less one, so the accessors look at the channel's kind before they index.
 */
#include "ChannelSetup.h"

#include "ChannelWords.h"

#include <QJsonArray>

#include <algorithm>

QString InputRuleText(const InputRule &rule)
{
    // The mode's enum value is the index into inputModes(), so input 1 with Mode::Toggle gives "1
    // toggle". inputRuleFrom() reads the same text back.
    return QStringLiteral("%1 %2").arg(rule.input).arg(ChannelWords::inputModes()[int(rule.mode)]);
}

QString WhenBrokerLostWord(WhenBrokerLost action)
{
    switch (action) {
    case WhenBrokerLost::Off:
        return QStringLiteral("off");
    case WhenBrokerLost::On:
        return QStringLiteral("on");
    case WhenBrokerLost::Keep:
        // Keep leaves the switch for the return below, which also gives a value outside the enum a
        // word. With no default label, a compiler can still warn when a new enumerator has no
        // case.
        break;
    }
    return QStringLiteral("keep");
}

bool ChannelSetup::hasSchedules() const
{
    return std::any_of(schedules.begin(), schedules.end(), [](const Schedule &s) { return !s.isEmpty(); });
}

bool ChannelSetup::hasInputRules() const
{
    return std::any_of(inputRules.begin(), inputRules.end(), [](const auto &rule) { return rule.has_value(); });
}

QString AfterReturnWord(AfterReturn afterReturn)
{
    switch (afterReturn) {
    case AfterReturn::Off:
        return QStringLiteral("off");
    case AfterReturn::Restore:
        return QStringLiteral("restore");
    case AfterReturn::Keep:
        break;
    }
    return QStringLiteral("keep");
}

QString ChannelSetup::label(const Channel &channel) const
{
    const QString own = name(channel);
    // Both texts go into one arg() call, which replaces in a single pass: a "%1" within the
    // operator's name stays as it was typed.
    return own.isEmpty() ? channel.name() : QStringLiteral("%1 (%2)").arg(channel.name(), own);
}

bool ChannelSetup::isInverted(const Channel &channel) const
{
    // Relay 1 and input 1 share index 0, so without the kind test a relay would be reported with
    // the inversion of the input of the same number.
    return channel.kind == Channel::Kind::Input && inverted[channel.number - 1];
}

QString ChannelSetup::inputClass(const Channel &channel) const
{
    return channel.kind == Channel::Kind::Input ? inputClasses[channel.number - 1] : QString();
}

const QStringList &ChannelSetup::knownInputClasses()
{
    // Home Assistant's BinarySensorDeviceClass values; a class it does not
    // know would make it refuse the whole entity.
    static const QStringList classes{"battery", "battery_charging", "carbon_monoxide", "cold", "connectivity",
                                     "door", "garage_door", "gas", "heat", "light", "lock", "moisture", "motion",
                                     "moving", "occupancy", "opening", "plug", "power", "presence", "problem",
                                     "running", "safety", "smoke", "sound", "tamper", "update", "vibration",
                                     "window"};
    return classes;
}

qint64 ChannelSetup::pulseMsOf(const Channel &relay) const
{
    // 0 stands for "not timed", so an input gets the same answer as a relay without a pulse and
    // isTimed() needs no kind test of its own.
    return relay.kind == Channel::Kind::Relay ? pulseMs[relay.number - 1] : 0;
}

qint64 ChannelSetup::autoOffSecondsOf(const Channel &relay) const
{
    return relay.kind == Channel::Kind::Relay ? autoOffSeconds[relay.number - 1] : 0;
}

AfterReturn ChannelSetup::afterReturnOf(const Channel &relay) const
{
    return relay.kind == Channel::Kind::Relay ? afterReturn[relay.number - 1] : AfterReturn::Keep;
}

// Goes through the relay numbers rather than the groups, which gives ascending order and, with the
// break, names a relay once even if two groups hold the pair. Exclusion does not pass from group
// to group: with 1+2 and 2+3, relay 2 gets 1 and 3, but relay 1 gets 2 alone.
QList<Channel> ChannelSetup::interlockedWith(const Channel &channel) const
{
    QList<Channel> others;
    if (channel.kind != Channel::Kind::Relay)
        return others;
    for (int number = 1; number <= 4; ++number) {
        for (const QList<int> &group : interlocks) {
            if (number != channel.number && group.contains(channel.number) && group.contains(number)) {
                others.append(Channel::relay(number));
                break;
            }
        }
    }
    return others;
}

QJsonObject ChannelSetup::toJson() const
{
    QJsonObject channels;
    for (const Channel &channel : Channel::all()) {
        QJsonObject entry;
        // The accessors answer with a default for a channel of the other kind, so these tests also
        // keep relay keys out of an input's entry and input keys out of a relay's.
        if (!name(channel).isEmpty())
            entry.insert("name", name(channel));
        if (isInverted(channel))
            entry.insert("inverted", true);
        if (!inputClass(channel).isEmpty())
            entry.insert("class", inputClass(channel));
        if (pulseMsOf(channel) > 0)
            entry.insert("pulse_ms", pulseMsOf(channel));
        if (autoOffSecondsOf(channel) > 0)
            entry.insert("auto_off_s", autoOffSecondsOf(channel));
        if (afterReturnOf(channel) != AfterReturn::Keep)
            entry.insert("after_return", AfterReturnWord(afterReturnOf(channel)));
        // These arrays are read directly, without an accessor that checks the kind, so the block
        // must stay behind this test.
        if (channel.kind == Channel::Kind::Relay) {
            const int i = channel.number - 1;
            if (!schedules[i].isEmpty())
                entry.insert("schedule", schedules[i].text());
            if (scheduleAtStart[i])
                entry.insert("schedule_at_start", true);
            if (inputRules[i]) {
                entry.insert("input", InputRuleText(*inputRules[i]));
                // Written inside the rule's block because the flag belongs to the rule; "always"
                // is the default and is left out.
                if (inputRules[i]->onlyWithoutBroker)
                    entry.insert("input_when", "offline");
            }
            if (whenBrokerLost[i] != WhenBrokerLost::Keep)
                entry.insert("when_broker_lost", WhenBrokerLostWord(whenBrokerLost[i]));
        }
        // A channel with nothing set gets no entry, and a setup at its defaults gives an empty
        // object.
        if (!entry.isEmpty())
            channels.insert(channel.name(), entry);
    }
    QJsonObject object;
    if (!channels.isEmpty())
        object.insert("channels", channels);
    if (location)
        object.insert("location", QJsonArray{location->latitude, location->longitude});
    if (!interlocks.isEmpty()) {
        QJsonArray groups;
        for (const QList<int> &group : interlocks)
            groups.append(QJsonArray::fromVariantList(QVariantList(group.begin(), group.end())));
        object.insert("interlocks", groups);
    }
    return object;
}

ChannelSetup ChannelSetup::fromJson(const QJsonObject &object)
{
    // What a bridge says is taken only as far as it holds what a file may.
    ChannelSetup setup;
    const QJsonObject channels = object.value("channels").toObject();
    for (const Channel &channel : Channel::all()) {
        const QJsonObject entry = channels.value(channel.name()).toObject();
        const QString name = entry.value("name").toString();
        // A missing name reads as an empty string, in which nameProblem() finds nothing wrong, and
        // so stays "no name of its own".
        if (ChannelWords::nameProblem(name).isEmpty())
            setup.names[ChannelIndex(channel)] = name.trimmed();
        if (channel.kind == Channel::Kind::Input) {
            setup.inverted[channel.number - 1] = entry.value("inverted").toBool();
            // A class that is not in the list is dropped and the input keeps none, because an
            // unknown one would cost the whole entity.
            if (const QString type = entry.value("class").toString(); knownInputClasses().contains(type))
                setup.inputClasses[channel.number - 1] = type;
            // What follows indexes the relay arrays, which an input must not reach.
            continue;
        }
        const int i = channel.number - 1;
        // A missing or non-numeric value reads as 0, which within() refuses, and value_or(0) makes
        // it "not timed" again. A pulse of 90000000 ms is above the 86400000 of a day and ends as
        // 0 too, rather than being cut to the limit.
        setup.pulseMs[i] = ChannelWords::within(entry.value("pulse_ms").toInteger(), kMaxPulseMs).value_or(0);
        setup.autoOffSeconds[i] = ChannelWords::within(entry.value("auto_off_s").toInteger(), kMaxAutoOffSeconds).value_or(0);
        setup.afterReturn[i] = ChannelWords::afterReturnFromWord(entry.value("after_return").toString()).value_or(AfterReturn::Keep);
        // No reason is asked for, hence the null pointer. A missing schedule is empty text, which
        // does not parse and leaves an empty Schedule.
        setup.schedules[i] = ParseSchedule(entry.value("schedule").toString(), nullptr).value_or(Schedule());
        setup.scheduleAtStart[i] = entry.value("schedule_at_start").toBool();
        setup.inputRules[i] = ChannelWords::inputRuleFrom(entry.value("input").toString());
        // The rule has to be stored first: the flag lives inside the optional, and writing to it
        // without a rule would be undefined behaviour.
        if (setup.inputRules[i])
            setup.inputRules[i]->onlyWithoutBroker = entry.value("input_when").toString() == QStringLiteral("offline");
        setup.whenBrokerLost[i] =
            ChannelWords::whenBrokerLostFromWord(entry.value("when_broker_lost").toString()).value_or(WhenBrokerLost::Keep);
    }
    if (const QJsonArray place = object.value("location").toArray(); place.size() == 2) {
        // 999 is out of range for both coordinates, so an element that is not a number fails the
        // test below instead of passing as 0 degrees.
        const double latitude = place[0].toDouble(999);
        const double longitude = place[1].toDouble(999);
        if (qAbs(latitude) <= 90 && qAbs(longitude) <= 180)
            setup.location = Location{latitude, longitude};
    }
    for (const QJsonValue &group : object.value("interlocks").toArray()) {
        QList<int> numbers;
        for (const QJsonValue &number : group.toArray()) {
            const int value = number.toInt();
            // toInt() gives 0 for what is no whole number, so the lower bound refuses that as
            // well.
            if (value >= 1 && value <= 4 && !numbers.contains(value))
                numbers.append(value);
        }
        // Counted after the filtering: [1, 1, 7] shrinks to [1] and is dropped, since one relay
        // excludes nothing.
        if (numbers.size() >= 2)
            setup.interlocks.append(numbers);
    }
    return setup;
}
