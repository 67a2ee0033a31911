/*
 * Reads the channel settings from the ini file into a ChannelSetup, collecting a message for each
 * value it refuses. ReadChannelSetup() passes one ChannelKeys through all the readers; it hands
 * out values, notes which keys were asked for and writes refusals to the result's error list. The
 * order matters: a relay's InputWhen needs its Input, the sun schedules can be judged after the
 * channels and the location are read, and unknown keys can be told once all known ones were asked
 * for. A refused value leaves its field at the default and reading goes on.
 */
#include "ChannelSetup.h"

#include "ChannelWords.h"
#include "IniFile.h"
#include "KnownKeys.h"
#include "SettingsKeys.h"

using namespace ChannelWords;

namespace {

// The keys of [Channels] as they are read: each key asked for is known, a
// value left out or empty is unset, and a refused one is said with its file.
class ChannelKeys
{
public:
    // Keeps references to the file and the error list, so both must outlive this object. Members
    // are initialized in the order of their declaration: m_present is filled with the help of
    // m_ini and m_section and has to stay declared after them.
    ChannelKeys(const IniFile &ini, QStringList &errors)
        : m_ini(ini), m_errors(errors), m_section(QString::fromLatin1(kChannelsSection)), m_present(ini.keys(m_section))
    {
    }

    std::optional<QString> value(const QString &key)
    {
        // Noted before the key is looked up, so that m_known also lists keys the file lacks. That
        // full list goes into the message about an unknown key.
        m_known.append(key);
        if (!m_present.contains(key, Qt::CaseInsensitive))
            return std::nullopt;
        const QString text = m_ini.readString(m_section, key, QString());
        // A key with nothing after the equals sign counts as left out: it keeps the default and
        // brings no error.
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }

    void refuse(const QString &key, const QString &value, const QString &why)
    {
        // A single arg() call with all five texts, so that a "%2" inside the refused value is not
        // taken for a placeholder.
        m_errors.append(QStringLiteral("%1: [%2] %3=%4: %5").arg(m_ini.fileName(), m_section, key, value, why));
    }

    // Every key present that nothing asked for.
    void refuseUnknown()
    {
        // Correct once all readers have run: a key not asked for by then counts as unknown, so
        // calling this earlier would report valid keys.
        for (const QString &key : std::as_const(m_present)) {
            if (!m_known.contains(key, Qt::CaseInsensitive))
                m_errors.append(UnknownKeyMessage(m_ini.fileName(), m_section, key,
                                                  m_ini.readString(m_section, key, QString()), m_known));
        }
    }

private:
    const IniFile &m_ini;
    QStringList &m_errors;
    const QString m_section;
    const QStringList m_present;
    QStringList m_known;
};

// "1" or "0" for a flag.
void readFlag(ChannelKeys &keys, const QString &key, bool &flag, const QString &meaning)
{
    if (const auto text = keys.value(key)) {
        // Exactly one character is accepted. "true" or "01" is refused with the meaning as the
        // reason, and the flag keeps its value.
        if (*text == u'0' || *text == u'1')
            flag = *text == u'1';
        else
            keys.refuse(key, *text, meaning);
    }
}

// Stores a channel's own name unless it has a forbidden form or could be mistaken for another
// channel. One reason is reported, the first that applies.
void readName(ChannelKeys &keys, ChannelSetup &setup, const Channel &channel)
{
    const QString key = keyOf(channel, "Name");
    const auto name = keys.value(key);
    if (!name)
        return;
    std::optional<Channel> clash;
    for (const Channel &other : Channel::all()) {
        // Looks at lower indexes alone, so of "Pump" and "pump" the later channel is refused and
        // the earlier keeps its name. This counts on Channel::all() giving the lower index first.
        // Names still unset are empty and cannot match, as value() does not return empty text.
        if (ChannelIndex(other) < ChannelIndex(channel) && setup.name(other).compare(*name, Qt::CaseInsensitive) == 0)
            clash = other;
    }
    // Tells whether the name itself reads as a channel. One that means a different channel would
    // make commands ambiguous and is refused; a channel may repeat its own standard name.
    const auto standard = ParseChannels({*name});
    if (const QString problem = nameProblem(*name); !problem.isEmpty())
        keys.refuse(key, *name, problem);
    else if (clash)
        keys.refuse(key, *name, QStringLiteral("%1 has that name already").arg(clash->name()));
    else if (standard && standard->size() == 1 && standard->first() != channel)
        keys.refuse(key, *name, QStringLiteral("that is %1's own name").arg(standard->first().name()));
    else
        setup.names[ChannelIndex(channel)] = *name;
}

void readInput(ChannelKeys &keys, ChannelSetup &setup, const Channel &input)
{
    readFlag(keys, keyOf(input, "Inverted"), setup.inverted[input.number - 1], QStringLiteral("1 (inverted) or 0"));
    const QString classKey = keyOf(input, "Class");
    if (const auto text = keys.value(classKey)) {
        // The comparison is case-sensitive: "door" is taken and "Door" is refused.
        if (ChannelSetup::knownInputClasses().contains(*text))
            setup.inputClasses[input.number - 1] = *text;
        else
            keys.refuse(classKey, *text, QStringLiteral("a class Home Assistant knows: %1")
                                              .arg(ChannelSetup::knownInputClasses().join(u' ')));
    }
}

// PulseMs, AutoOffSeconds and AfterReturn: how long a relay stays on, and
// what becomes of it when the module is back.
void readRelayTimes(ChannelKeys &keys, ChannelSetup &setup, const Channel &relay)
{
    const int i = relay.number - 1;
    const QString pulseKey = keyOf(relay, "PulseMs");
    // ParsePulseMs() trims its text and wants 1 to 86400000; 0 is refused, and a relay without a
    // pulse leaves the key out.
    if (const auto text = keys.value(pulseKey)) {
        // As a pulse asked through the broker.
        if (const auto ms = ParsePulseMs(text->toUtf8()))
            setup.pulseMs[i] = *ms;
        else
            keys.refuse(pulseKey, *text, QStringLiteral("milliseconds, 1 to %1").arg(kMaxPulseMs));
    }
    const QString autoOffKey = keyOf(relay, "AutoOffSeconds");
    if (const auto text = keys.value(autoOffKey)) {
        // wholeNumber() takes digits, so "60" passes while "60s" and "1.5" are refused.
        if (const auto seconds = wholeNumber(*text, kMaxAutoOffSeconds))
            setup.autoOffSeconds[i] = *seconds;
        else
            keys.refuse(autoOffKey, *text, QStringLiteral("seconds, 1 to %1").arg(kMaxAutoOffSeconds));
    }
    const QString afterKey = keyOf(relay, "AfterReturn");
    if (const auto text = keys.value(afterKey)) {
        if (const auto after = afterReturnFromWord(*text))
            setup.afterReturn[i] = *after;
        else
            keys.refuse(afterKey, *text, QStringLiteral("keep, off or restore"));
    }
}

// Schedule, ScheduleAtStart, Input, InputWhen and WhenBrokerLost: what
// switches a relay besides a person.
void readRelayRules(ChannelKeys &keys, ChannelSetup &setup, const Channel &relay)
{
    const int i = relay.number - 1;
    const QString scheduleKey = keyOf(relay, "Schedule");
    if (const auto text = keys.value(scheduleKey)) {
        QString why;
        // ParseSchedule() fills why when it fails, so the refusal names the part of the text that
        // did not fit.
        if (const auto schedule = ParseSchedule(*text, &why))
            setup.schedules[i] = *schedule;
        else
            keys.refuse(scheduleKey, *text, why);
    }
    readFlag(keys, keyOf(relay, "ScheduleAtStart"), setup.scheduleAtStart[i],
             QStringLiteral("1 (set to the last entry's state at the start) or 0"));
    const QString inputKey = keyOf(relay, "Input");
    if (const auto text = keys.value(inputKey)) {
        // The new rule starts with onlyWithoutBroker false, which InputWhen below may change.
        if (const auto rule = inputRuleFrom(*text))
            setup.inputRules[i] = *rule;
        else
            keys.refuse(inputKey, *text, QStringLiteral("an input 1 to 4 and follow, toggle or on, such as 1 toggle"));
    }
    // Read after Input, since it changes the rule stored there. If Input was refused, there is no
    // rule and InputWhen is refused as well, which gives two messages for the relay.
    const QString whenKey = keyOf(relay, "InputWhen");
    if (const auto text = keys.value(whenKey)) {
        const QString word = text->toLower();
        // The word is checked before the rule, so a misspelt word is reported as such even on a
        // relay without an Input.
        if (word != QStringLiteral("always") && word != QStringLiteral("offline"))
            keys.refuse(whenKey, *text, QStringLiteral("always or offline"));
        else if (!setup.inputRules[i])
            keys.refuse(whenKey, *text, QStringLiteral("%1 has no rule to apply").arg(inputKey));
        else
            setup.inputRules[i]->onlyWithoutBroker = word == QStringLiteral("offline");
    }
    const QString lostKey = keyOf(relay, "WhenBrokerLost");
    if (const auto text = keys.value(lostKey)) {
        if (const auto action = whenBrokerLostFromWord(*text))
            setup.whenBrokerLost[i] = *action;
        else
            keys.refuse(lostKey, *text, QStringLiteral("keep, off or on"));
    }
}

void readRelay(ChannelKeys &keys, ChannelSetup &setup, const Channel &relay)
{
    const int i = relay.number - 1;
    readRelayTimes(keys, setup, relay);
    readRelayRules(keys, setup, relay);
    // A relay goes off by one means. With PulseMs=500 and AutoOffSeconds=60 the pulse stays, the
    // automatic off is reported and set back to 0. Both keys must have been read before this test,
    // and the message shows the parsed number, not the text of the file.
    if (setup.pulseMs[i] > 0 && setup.autoOffSeconds[i] > 0) {
        keys.refuse(keyOf(relay, "AutoOffSeconds"), QString::number(setup.autoOffSeconds[i]),
                    QStringLiteral("%1 is a pulse already (%2)").arg(relay.name(), keyOf(relay, "PulseMs")));
        setup.autoOffSeconds[i] = 0;
    }
}

// Location and Interlocks: the module's place, and relays that exclude each other.
void readSiteKeys(ChannelKeys &keys, ChannelSetup &setup)
{
    // Comes before the loop over the schedules, which depends on whether a location was accepted.
    if (const auto text = keys.value(QStringLiteral("Location"))) {
        QString why;
        if (const auto place = ParseLocation(*text, &why))
            setup.location = *place;
        else
            keys.refuse(QStringLiteral("Location"), *text, why);
    }
    // Sunrise and sunset are somewhere's.
    for (const Channel &relay : Channel::relays()) {
        Schedule &schedule = setup.schedules[relay.number - 1];
        // One sunrise or sunset entry without a location drops the relay's whole schedule, its
        // clock entries included, so that no half of a plan runs. A refused Location has the same
        // effect as a missing one.
        if (schedule.usesTheSun() && !setup.location) {
            keys.refuse(keyOf(relay, "Schedule"), schedule.text(),
                        QStringLiteral("sunrise and sunset need [Channels] Location=<latitude>,<longitude>"));
            // schedule is a reference into the setup, so this clears the relay's stored schedule;
            // the message above has taken its text by then.
            schedule = Schedule();
        }
    }
    if (const auto text = keys.value(QStringLiteral("Interlocks"))) {
        QString why;
        if (const auto groups = interlockGroups(*text, &why))
            setup.interlocks = *groups;
        else
            keys.refuse(QStringLiteral("Interlocks"), *text, why);
    }
}

} // namespace

ChannelSetupRead ReadChannelSetup(const IniFile &ini)
{
    ChannelSetupRead read;
    ChannelKeys keys(ini, read.errors);
    for (const Channel &channel : Channel::all()) {
        readName(keys, read.setup, channel);
        if (channel.kind == Channel::Kind::Input)
            readInput(keys, read.setup, channel);
        else
            readRelay(keys, read.setup, channel);
    }
    // Must follow the loop: it checks the schedules that readRelay() has stored.
    readSiteKeys(keys, read.setup);
    // Last, when each reader has noted its keys.
    keys.refuseUnknown();
    return read;
}
