#include "ChannelEvent.h"

#include "JsonLine.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString stateWord(std::optional<bool> state)
{
    if (!state)
        return QStringLiteral("UNKNOWN");
    return *state ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

QString IsoTime(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QStringLiteral("%1%2:%3")
                 .arg(QLatin1Char(offset < 0 ? '-' : '+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

const QStringList &ChannelEvent::sources()
{
    static const QStringList all{"window",     "refresh",  "kavletctl", "web",      "broker",   "interlock",
                                 "pulse",      "auto-off", "after-return", "schedule", "input",
                                 "broker-lost", "stop",    "pending",   "module"};
    return all;
}

QString ChannelEvent::sourceOf(SwitchSource source, const Requester &requester)
{
    switch (source) {
    case SwitchSource::Asked:
        return requester.source;
    case SwitchSource::Refresh:
        return QStringLiteral("refresh");
    case SwitchSource::Interlock:
        return QStringLiteral("interlock");
    case SwitchSource::Pulse:
        return QStringLiteral("pulse");
    case SwitchSource::AutoOff:
        return QStringLiteral("auto-off");
    case SwitchSource::AfterReturn:
        return QStringLiteral("after-return");
    case SwitchSource::Stop:
        return QStringLiteral("stop");
    case SwitchSource::Schedule:
        return QStringLiteral("schedule");
    case SwitchSource::Input:
        return QStringLiteral("input");
    case SwitchSource::BrokerLost:
        return QStringLiteral("broker-lost");
    case SwitchSource::Pending:
        return QStringLiteral("pending");
    }
    return requester.source;
}

QByteArray ChannelEvent::toJson() const
{
    JsonLine line;
    line.add("time", IsoTime(time))
        .add("kind", channel.kindName())
        .add("channel", channel.number)
        .add("name", name)
        .add("state", stateWord(state))
        .add("previous", stateWord(previous))
        .add("source", source)
        .add("client", client);
    if (fault != RelayFault::None)
        line.add("fault", FaultName(fault)).add("fault_ended", faultEnded);
    return line.toUtf8();
}

std::optional<ChannelEvent> ChannelEvent::fromJson(const QByteArray &payload)
{
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    const QString kind = object.value("kind").toString();
    const int number = object.value("channel").toInt();
    const QString state = object.value("state").toString();
    const QString previous = object.value("previous").toString();
    ChannelEvent event;
    event.time = QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs);
    if (!event.time.isValid() || (kind != QStringLiteral("relay") && kind != QStringLiteral("input")) || number < 1
        || number > 4 || (state != QStringLiteral("ON") && state != QStringLiteral("OFF"))
        || !QStringList({"ON", "OFF", "UNKNOWN"}).contains(previous) || !object.value("source").isString())
        return std::nullopt;
    event.channel = Channel{kind == QStringLiteral("relay") ? Channel::Kind::Relay : Channel::Kind::Input, number};
    event.name = object.value("name").toString();
    event.state = state == QStringLiteral("ON");
    if (previous != QStringLiteral("UNKNOWN"))
        event.previous = previous == QStringLiteral("ON");
    event.source = object.value("source").toString();
    event.client = object.value("client").toString();
    if (object.contains("fault")) {
        const std::optional<RelayFault> fault = ParseFault(object.value("fault").toString());
        if (!fault || *fault == RelayFault::None || event.channel.kind != Channel::Kind::Relay)
            return std::nullopt;
        event.fault = *fault;
        event.faultEnded = object.value("fault_ended").toBool();
    }
    return event;
}
