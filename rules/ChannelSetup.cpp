#include "ChannelSetup.h"

#include "IniFile.h"
#include "KnownKeys.h"
#include "SettingsKeys.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace {

Channel relay(int number)
{
    return Channel{Channel::Kind::Relay, number};
}

// "Input1Name", "Relay3AfterReturn"
QString keyOf(const Channel &channel, const char *what)
{
    return QStringLiteral("%1%2%3")
        .arg(channel.kind == Channel::Kind::Input ? "Input" : "Relay")
        .arg(channel.number)
        .arg(QLatin1String(what));
}

std::optional<qint64> within(qint64 value, qint64 highest)
{
    if (value < 1 || value > highest)
        return std::nullopt;
    return value;
}

std::optional<qint64> wholeNumber(const QString &text, qint64 highest)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return within(text.toLongLong(), highest);
}

std::optional<AfterReturn> afterReturnFromWord(const QString &word)
{
    for (const AfterReturn value : {AfterReturn::Keep, AfterReturn::Off, AfterReturn::Restore}) {
        if (word.compare(AfterReturnWord(value), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Why a name cannot be taken, or empty.
QString nameProblem(const QString &name)
{
    if (name.contains(QChar::ReplacementCharacter))
        return QStringLiteral("a name is UTF-8 text");
    if (name.size() > ChannelSetup::kMaxNameLength)
        return QStringLiteral("a name has at most %1 characters").arg(ChannelSetup::kMaxNameLength);
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("a name holds no control characters");
    }
    return {};
}

// "1+2, 3+4"; empty with why on a value that is no such list.
std::optional<QList<QList<int>>> interlockGroups(const QString &text, QString *why)
{
    QList<QList<int>> groups;
    for (const QString &part : text.split(u',')) {
        QList<int> group;
        for (const QString &member : part.split(u'+')) {
            const auto number = wholeNumber(member.trimmed(), 4);
            if (!number) {
                *why = QStringLiteral("groups of relay numbers 1 to 4, such as 1+2, 3+4");
                return std::nullopt;
            }
            if (group.contains(int(*number))) {
                *why = QStringLiteral("relay %1 twice in one group").arg(*number);
                return std::nullopt;
            }
            group.append(int(*number));
        }
        if (group.size() < 2) {
            *why = QStringLiteral("a group holds at least two relays, such as 1+2");
            return std::nullopt;
        }
        std::sort(group.begin(), group.end());
        groups.append(group);
    }
    return groups;
}

const QStringList kInputModes{"follow", "toggle", "on"};

std::optional<InputRule> inputRuleFrom(const QString &text)
{
    const QStringList words = text.simplified().split(u' ');
    if (words.size() != 2)
        return std::nullopt;
    const auto input = wholeNumber(words[0], 4);
    const qsizetype mode = kInputModes.indexOf(words[1].toLower());
    if (!input || mode < 0)
        return std::nullopt;
    return InputRule{int(*input), InputRule::Mode(mode), false};
}

std::optional<WhenBrokerLost> whenBrokerLostFromWord(const QString &word)
{
    for (const WhenBrokerLost value : {WhenBrokerLost::Keep, WhenBrokerLost::Off, WhenBrokerLost::On}) {
        if (word.compare(WhenBrokerLostWord(value), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace

QString InputRuleText(const InputRule &rule)
{
    return QStringLiteral("%1 %2").arg(rule.input).arg(kInputModes[int(rule.mode)]);
}

QString WhenBrokerLostWord(WhenBrokerLost action)
{
    switch (action) {
    case WhenBrokerLost::Off:
        return QStringLiteral("off");
    case WhenBrokerLost::On:
        return QStringLiteral("on");
    case WhenBrokerLost::Keep:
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
    return own.isEmpty() ? channel.name() : QStringLiteral("%1 (%2)").arg(channel.name(), own);
}

bool ChannelSetup::isInverted(const Channel &channel) const
{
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

QList<Channel> ChannelSetup::interlockedWith(const Channel &channel) const
{
    QList<Channel> others;
    if (channel.kind != Channel::Kind::Relay)
        return others;
    for (int number = 1; number <= 4; ++number) {
        for (const QList<int> &group : interlocks) {
            if (number != channel.number && group.contains(channel.number) && group.contains(number)) {
                others.append(relay(number));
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
        if (channel.kind == Channel::Kind::Relay) {
            const int i = channel.number - 1;
            if (!schedules[i].isEmpty())
                entry.insert("schedule", schedules[i].text());
            if (scheduleAtStart[i])
                entry.insert("schedule_at_start", true);
            if (inputRules[i]) {
                entry.insert("input", InputRuleText(*inputRules[i]));
                if (inputRules[i]->onlyWithoutBroker)
                    entry.insert("input_when", "offline");
            }
            if (whenBrokerLost[i] != WhenBrokerLost::Keep)
                entry.insert("when_broker_lost", WhenBrokerLostWord(whenBrokerLost[i]));
        }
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
        if (nameProblem(name).isEmpty())
            setup.names[ChannelIndex(channel)] = name.trimmed();
        if (channel.kind == Channel::Kind::Input) {
            setup.inverted[channel.number - 1] = entry.value("inverted").toBool();
            if (const QString type = entry.value("class").toString(); knownInputClasses().contains(type))
                setup.inputClasses[channel.number - 1] = type;
            continue;
        }
        const int i = channel.number - 1;
        setup.pulseMs[i] = within(entry.value("pulse_ms").toInteger(), kMaxPulseMs).value_or(0);
        setup.autoOffSeconds[i] = within(entry.value("auto_off_s").toInteger(), kMaxAutoOffSeconds).value_or(0);
        setup.afterReturn[i] = afterReturnFromWord(entry.value("after_return").toString()).value_or(AfterReturn::Keep);
        setup.schedules[i] = ParseSchedule(entry.value("schedule").toString(), nullptr).value_or(Schedule());
        setup.scheduleAtStart[i] = entry.value("schedule_at_start").toBool();
        setup.inputRules[i] = inputRuleFrom(entry.value("input").toString());
        if (setup.inputRules[i])
            setup.inputRules[i]->onlyWithoutBroker = entry.value("input_when").toString() == QStringLiteral("offline");
        setup.whenBrokerLost[i] =
            whenBrokerLostFromWord(entry.value("when_broker_lost").toString()).value_or(WhenBrokerLost::Keep);
    }
    if (const QJsonArray place = object.value("location").toArray(); place.size() == 2) {
        const double latitude = place[0].toDouble(999);
        const double longitude = place[1].toDouble(999);
        if (qAbs(latitude) <= 90 && qAbs(longitude) <= 180)
            setup.location = Location{latitude, longitude};
    }
    for (const QJsonValue &group : object.value("interlocks").toArray()) {
        QList<int> numbers;
        for (const QJsonValue &number : group.toArray()) {
            const int value = number.toInt();
            if (value >= 1 && value <= 4 && !numbers.contains(value))
                numbers.append(value);
        }
        if (numbers.size() >= 2)
            setup.interlocks.append(numbers);
    }
    return setup;
}

ChannelSetupRead ReadChannelSetup(const IniFile &ini)
{
    ChannelSetupRead read;
    ChannelSetup &setup = read.setup;
    const QString section = QString::fromLatin1(kChannelsSection);
    const QStringList present = ini.keys(section);
    QStringList known;
    const auto refuse = [&](const QString &key, const QString &value, const QString &why) {
        read.errors.append(QStringLiteral("%1: [%2] %3=%4: %5").arg(ini.fileName(), section, key, value, why));
    };
    // A key with a value; one left out or left empty is unset.
    const auto value = [&](const QString &key) -> std::optional<QString> {
        known.append(key);
        if (!present.contains(key, Qt::CaseInsensitive))
            return std::nullopt;
        const QString text = ini.readString(section, key, QString());
        if (text.isEmpty())
            return std::nullopt;
        return text;
    };

    for (const Channel &channel : Channel::all()) {
        const QString key = keyOf(channel, "Name");
        if (const auto name = value(key)) {
            std::optional<Channel> clash;
            for (const Channel &other : Channel::all()) {
                if (ChannelIndex(other) < ChannelIndex(channel) && setup.name(other).compare(*name, Qt::CaseInsensitive) == 0)
                    clash = other;
            }
            const auto standard = ParseChannels({*name});
            if (const QString problem = nameProblem(*name); !problem.isEmpty())
                refuse(key, *name, problem);
            else if (clash)
                refuse(key, *name, QStringLiteral("%1 has that name already").arg(clash->name()));
            else if (standard && standard->size() == 1 && standard->first() != channel)
                refuse(key, *name, QStringLiteral("that is %1's own name").arg(standard->first().name()));
            else
                setup.names[ChannelIndex(channel)] = *name;
        }
        if (channel.kind == Channel::Kind::Input) {
            const QString invertedKey = keyOf(channel, "Inverted");
            if (const auto text = value(invertedKey)) {
                if (*text == u'0' || *text == u'1')
                    setup.inverted[channel.number - 1] = *text == u'1';
                else
                    refuse(invertedKey, *text, QStringLiteral("1 (inverted) or 0"));
            }
            const QString classKey = keyOf(channel, "Class");
            if (const auto text = value(classKey)) {
                if (ChannelSetup::knownInputClasses().contains(*text))
                    setup.inputClasses[channel.number - 1] = *text;
                else
                    refuse(classKey, *text, QStringLiteral("a class Home Assistant knows: %1")
                                                .arg(ChannelSetup::knownInputClasses().join(u' ')));
            }
            continue;
        }
        const int i = channel.number - 1;
        const QString pulseKey = keyOf(channel, "PulseMs");
        if (const auto text = value(pulseKey)) {
            // As a pulse asked through the broker.
            if (const auto ms = ParsePulseMs(text->toUtf8()))
                setup.pulseMs[i] = *ms;
            else
                refuse(pulseKey, *text, QStringLiteral("milliseconds, 1 to %1").arg(kMaxPulseMs));
        }
        const QString autoOffKey = keyOf(channel, "AutoOffSeconds");
        if (const auto text = value(autoOffKey)) {
            if (const auto seconds = wholeNumber(*text, kMaxAutoOffSeconds))
                setup.autoOffSeconds[i] = *seconds;
            else
                refuse(autoOffKey, *text, QStringLiteral("seconds, 1 to %1").arg(kMaxAutoOffSeconds));
        }
        const QString afterKey = keyOf(channel, "AfterReturn");
        if (const auto text = value(afterKey)) {
            if (const auto after = afterReturnFromWord(*text))
                setup.afterReturn[i] = *after;
            else
                refuse(afterKey, *text, QStringLiteral("keep, off or restore"));
        }
        const QString scheduleKey = keyOf(channel, "Schedule");
        if (const auto text = value(scheduleKey)) {
            QString why;
            if (const auto schedule = ParseSchedule(*text, &why))
                setup.schedules[i] = *schedule;
            else
                refuse(scheduleKey, *text, why);
        }
        const QString atStartKey = keyOf(channel, "ScheduleAtStart");
        if (const auto text = value(atStartKey)) {
            if (*text == u'0' || *text == u'1')
                setup.scheduleAtStart[i] = *text == u'1';
            else
                refuse(atStartKey, *text, QStringLiteral("1 (set to the last entry's state at the start) or 0"));
        }
        const QString inputKey = keyOf(channel, "Input");
        if (const auto text = value(inputKey)) {
            if (const auto rule = inputRuleFrom(*text))
                setup.inputRules[i] = *rule;
            else
                refuse(inputKey, *text, QStringLiteral("an input 1 to 4 and follow, toggle or on, such as 1 toggle"));
        }
        const QString whenKey = keyOf(channel, "InputWhen");
        if (const auto text = value(whenKey)) {
            const QString word = text->toLower();
            if (word != QStringLiteral("always") && word != QStringLiteral("offline"))
                refuse(whenKey, *text, QStringLiteral("always or offline"));
            else if (!setup.inputRules[i])
                refuse(whenKey, *text, QStringLiteral("%1 has no rule to apply").arg(inputKey));
            else
                setup.inputRules[i]->onlyWithoutBroker = word == QStringLiteral("offline");
        }
        const QString lostKey = keyOf(channel, "WhenBrokerLost");
        if (const auto text = value(lostKey)) {
            if (const auto action = whenBrokerLostFromWord(*text))
                setup.whenBrokerLost[i] = *action;
            else
                refuse(lostKey, *text, QStringLiteral("keep, off or on"));
        }
        if (setup.pulseMs[i] > 0 && setup.autoOffSeconds[i] > 0) {
            refuse(autoOffKey, QString::number(setup.autoOffSeconds[i]),
                   QStringLiteral("%1 is a pulse already (%2)").arg(channel.name(), pulseKey));
            setup.autoOffSeconds[i] = 0;
        }
    }
    if (const auto text = value(QStringLiteral("Location"))) {
        QString why;
        if (const auto place = ParseLocation(*text, &why))
            setup.location = *place;
        else
            refuse(QStringLiteral("Location"), *text, why);
    }
    // Sunrise and sunset are somewhere's.
    for (int i = 0; i < 4; ++i) {
        if (setup.schedules[i].usesTheSun() && !setup.location) {
            const Channel relay{Channel::Kind::Relay, i + 1};
            refuse(keyOf(relay, "Schedule"), setup.schedules[i].text(),
                   QStringLiteral("sunrise and sunset need [Channels] Location=<latitude>,<longitude>"));
            setup.schedules[i] = Schedule();
        }
    }
    if (const auto text = value(QStringLiteral("Interlocks"))) {
        QString why;
        if (const auto groups = interlockGroups(*text, &why))
            setup.interlocks = *groups;
        else
            refuse(QStringLiteral("Interlocks"), *text, why);
    }
    for (const QString &key : present) {
        if (!known.contains(key, Qt::CaseInsensitive))
            read.errors.append(UnknownKeyMessage(ini.fileName(), section, key, ini.readString(section, key, QString()), known));
    }
    return read;
}
