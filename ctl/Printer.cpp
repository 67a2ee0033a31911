/*
 * Turns channel states into lines of words or compact JSON. A switch and a watch report only
 * prepare extra fields, a prefix and a suffix, and state() writes the line, so that a relay's
 * fault shows in both. The channel setup is copied at construction, but the link is kept by
 * reference and asked for the fault at each line, so it must outlive the printer.
 */
#include "Printer.h"

#include "ChannelEvent.h"
#include "LinkTexts.h"
#include "ModuleLink.h"
#include "Output.h"
#include "StateWords.h"

#include <QDateTime>
#include <QJsonDocument>

Printer::Printer(bool json, const ModuleLink &link) : m_json(json), m_setup(link.setup()), m_link(link)
{
}

bool Printer::state(const Channel &channel, std::optional<bool> state, const QJsonObject &extra, const QString &prefix,
                    const QString &suffix) const
{
    const RelayFault fault = channel.kind == Channel::Kind::Relay ? m_link.fault(channel) : RelayFault::None;
    if (!m_json) {
        const QString faultText =
            fault == RelayFault::None ? QString() : QStringLiteral(" (%1)").arg(LinkTexts::faultWords(fault));
        return PrintData(prefix + m_setup.label(channel) + u' ' + StateName(state) + faultText + suffix);
    }
    // The fixed keys go in after the extra ones and replace any of the same name. Prefix and
    // suffix are for words only, so what they say must be in extra as well.
    QJsonObject object = extra;
    if (fault != RelayFault::None)
        object.insert("fault", FaultName(fault));
    object.insert("channel", channel.name());
    if (const QString name = m_setup.name(channel); !name.isEmpty())
        object.insert("name", name);
    object.insert("kind", channel.kindName());
    object.insert("number", channel.number);
    object.insert("letter", QString(QChar::fromLatin1(channel.letter())));
    object.insert("state", StateName(state));
    return PrintData(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void Printer::switched(const Channel &channel, bool asked, std::optional<bool> state, bool confirmed,
                       SwitchSource source) const
{
    QJsonObject extra{{"asked", StateName(asked)}, {"confirmed", confirmed}};
    QString suffix;
    if (source != SwitchSource::Asked) {
        const QString name = ChannelEvent::sourceOf(source, Requester());
        extra.insert("source", name);
        suffix = QStringLiteral(" (%1)").arg(name);
    }
    // The parameter named state hides the method, hence this->.
    this->state(channel, state, extra, {}, suffix);
}

bool Printer::report(const Channel &channel, std::optional<bool> state, const QString &source,
                     const QString &client) const
{
    const QString time = IsoTime(QDateTime::currentDateTime());
    QJsonObject extra{{"time", time}};
    QString suffix;
    if (!source.isEmpty()) {
        extra.insert("source", source);
        // With words, a change the module reported carries no source, while JSON still gets it;
        // the client goes to JSON alone.
        if (source != ChannelEvent::moduleSource())
            suffix = QStringLiteral(" (%1)").arg(source);
    }
    if (!client.isEmpty())
        extra.insert("client", client);
    return this->state(channel, state, extra, time + u' ', suffix);
}
