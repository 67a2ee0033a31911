/*
 * Builds and takes apart the topics of one module, and turns the payloads on them into values and
 * back. Topics are made from a base of prefix and id, and the parsing side checks a topic against
 * the same parts. Parsers return an empty optional for input they do not accept, so a caller must
 * test before use. Commands come in a plain and a JSON form, and parseCommand() brings both to the
 * same value and client.
 */
#include "ModuleTopics.h"

#include "JsonLine.h"
#include "StateWords.h"

#include <QJsonDocument>
#include <QJsonObject>

ModuleTopics::ModuleTopics(const QString &prefix, const QString &id)
    : m_prefix(prefix), m_id(id), m_base(prefix + u'/' + id)
{
}

QString ModuleTopics::state(const Channel &channel) const
{
    return QStringLiteral("%1/%2/%3/state").arg(m_base, channel.kindName()).arg(channel.number);
}

QString ModuleTopics::set(const Channel &relay) const
{
    return QStringLiteral("%1/relay/%2/set").arg(m_base).arg(relay.number);
}

QString ModuleTopics::pulse(const Channel &relay) const
{
    return QStringLiteral("%1/relay/%2/pulse").arg(m_base).arg(relay.number);
}

QString ModuleTopics::remaining(const Channel &relay) const
{
    return QStringLiteral("%1/relay/%2/remaining").arg(m_base).arg(relay.number);
}

QString ModuleTopics::next(const Channel &relay) const
{
    return QStringLiteral("%1/relay/%2/next").arg(m_base).arg(relay.number);
}

QString ModuleTopics::fault(const Channel &relay) const
{
    return QStringLiteral("%1/relay/%2/fault").arg(m_base).arg(relay.number);
}

// The length test leaves room for exactly one character between head and tail, which also makes
// the index below valid. With base "kavlet/m1" and verb "set", head has 16 characters and tail 4,
// so "kavlet/m1/relay/3/set" with its 21 gives relay 3, while "relay/12/set" is too long.
std::optional<Channel> ModuleTopics::commandRelay(const QString &topic, const QString &verb) const
{
    const QString head = m_base + QStringLiteral("/relay/");
    const QString tail = u'/' + verb;
    if (!topic.startsWith(head) || !topic.endsWith(tail) || topic.size() != head.size() + 1 + tail.size())
        return std::nullopt;
    const QChar digit = topic[head.size()];
    if (digit < u'1' || digit > u'4')
        return std::nullopt;
    return Channel{Channel::Kind::Relay, digit.digitValue()};
}

std::optional<Channel> ModuleTopics::stateChannel(const QString &topic) const
{
    // Compares with the topics state() builds, so both directions follow one format.
    for (const Channel &channel : Channel::all()) {
        if (topic == state(channel))
            return channel;
    }
    return std::nullopt;
}

bool ModuleTopics::isUsableId(const QString &id)
{
    return !id.isEmpty() && !id.contains(u'/') && !id.contains(u'+') && !id.contains(u'#') && !id.contains(QChar(0));
}

std::optional<QString> ModuleTopics::idOf(const QString &prefix, const QString &topic, const QString &leaf)
{
    const QString head = prefix + u'/';
    const QString tail = u'/' + leaf;
    // The size test demands an id of at least one character and keeps head and tail from sharing a
    // slash: with prefix "home" and leaf "info", "home/info" passes the first two tests, but its 9
    // characters are not more than 5 + 5.
    if (!topic.startsWith(head) || !topic.endsWith(tail) || topic.size() <= head.size() + tail.size())
        return std::nullopt;
    const QString id = topic.mid(head.size(), topic.size() - head.size() - tail.size());
    if (id.contains(u'/'))
        return std::nullopt;
    return id;
}

std::optional<bool> Payload::parseState(const QByteArray &payload)
{
    return ParseOnOff(QString::fromUtf8(payload));
}

QByteArray Payload::nextSwitch(const QDateTime &at, const QTimeZone &zone, bool on)
{
    return (at.toTimeZone(zone).toString(Qt::ISODate) + u' ' + StateName(on)).toUtf8();
}

std::optional<std::pair<QDateTime, bool>> Payload::parseNextSwitch(const QByteArray &payload)
{
    // Two spaces in a row make an empty third word, so such a payload is refused.
    const QList<QByteArray> words = payload.trimmed().split(' ');
    if (words.size() != 2)
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(words[0]), Qt::ISODate);
    const std::optional<bool> on = parseState(words[1]);
    if (!at.isValid() || !on)
        return std::nullopt;
    return std::pair{at, *on};
}

namespace {

// A name as a log line and a list can show it: no control characters, and
// not without end.
QString cleanClient(const QString &name)
{
    // Cut before cleaning, so the work is bounded too; trimming afterwards can only shorten the
    // name further.
    QString clean = name.left(Payload::kMaxClientName);
    for (QChar &c : clean) {
        // Format characters, such as zero-width and text direction marks, are invisible but can
        // change how the rest of a line is shown.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    return clean.trimmed();
}

QByteArray withClient(const QString &valueKey, const QJsonValue &value, const QString &client)
{
    return JsonLine().add(valueKey, value).add("client", cleanClient(client)).toUtf8();
}

} // namespace

QByteArray Payload::setCommand(bool on, const QString &client)
{
    return client.isEmpty() ? state(on) : withClient("state", QString::fromLatin1(state(on)), client);
}

QByteArray Payload::pulseCommand(qint64 ms, const QString &client)
{
    return client.isEmpty() ? QByteArray::number(ms) : withClient("ms", ms, client);
}

std::optional<Payload::Command> Payload::parseCommand(const QByteArray &payload, const QString &valueKey)
{
    const QByteArray trimmed = payload.trimmed();
    // Whatever does not open with a brace is taken as a plain command, even an empty payload.
    if (!trimmed.startsWith('{'))
        return Command{trimmed, QString()};
    const QJsonDocument document = QJsonDocument::fromJson(trimmed);
    // Text that is not valid JSON gives a null document, whose object is empty, so these lookups
    // do no harm before the isObject() test. A missing client is accepted, one that is not a
    // string refuses the whole command.
    const QJsonValue value = document.object().value(valueKey);
    const QJsonValue client = document.object().value("client");
    if (!document.isObject() || !(client.isString() || client.isUndefined()))
        return std::nullopt;
    Command command;
    command.client = cleanClient(client.toString());
    // Both kinds end as the text a plain command would have: {"ms":500} gives "500". With 17
    // significant digits a double keeps its exact value, so a fraction such as 500.5 reaches the
    // caller unrounded.
    if (value.isString())
        command.value = value.toString().toUtf8();
    else if (value.isDouble())
        command.value = QByteArray::number(value.toDouble(), 'g', 17);
    else
        return std::nullopt;
    return command;
}

QByteArray Payload::moduleState(ModuleState state)
{
    switch (state) {
    case ModuleState::Answering:
        return "answering";
    case ModuleState::Silent:
        return "silent";
    case ModuleState::Away:
        return "away";
    case ModuleState::Closed:
        break;
    }
    return "closed";
}

std::optional<ModuleState> Payload::parseModuleState(const QByteArray &payload)
{
    // Compares with the words moduleState() writes, so they are spelled in one place. A new state
    // must be added to this list as well, or it can be sent but not read.
    for (const ModuleState state : {ModuleState::Answering, ModuleState::Silent, ModuleState::Away, ModuleState::Closed}) {
        if (payload.trimmed() == moduleState(state))
            return state;
    }
    return std::nullopt;
}

QByteArray ModuleInfo::toJson() const
{
    // The bridge's own keys go into the same flat object as the channel setup, so a channel key of
    // the same name would be overwritten. fromJson() hands that whole object to ChannelSetup in
    // turn.
    QJsonObject object = channels.toJson();
    object.insert("id", id);
    object.insert("port", port);
    object.insert("version", version);
    if (!name.isEmpty())
        object.insert("name", name);
    if (!host.isEmpty())
        object.insert("host", host);
    if (!token.isEmpty())
        object.insert("token", token);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ModuleInfo> ModuleInfo::fromJson(const QByteArray &payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // The values follow the order in which ModuleInfo declares its fields; many are strings, so a
    // swap would still compile. A missing key, or one that is not a string, reads as empty, and
    // just the id is required.
    ModuleInfo info{object.value("id").toString(),   object.value("port").toString(),
                    object.value("version").toString(), ChannelSetup::fromJson(object),
                    object.value("name").toString(), object.value("host").toString(),
                    object.value("token").toString()};
    if (info.id.isEmpty())
        return std::nullopt;
    return info;
}
