/*
 * Puts a channel event into the window's translated words. lastSwitch joins a phrase for the state
 * or fault with the time from when and the origin from madeBy, which in turn takes its word from
 * sourceWord. The functions keep no state; each call works from the event and, for the time, from
 * today's date.
 */
#include "EventTexts.h"

#include "LinkTexts.h"

#include <QHash>

QString EventTexts::sourceWord(const QString &source)
{
    // Built at each call, so that the words follow the language installed.
    const QHash<QString, QString> words{
        {QStringLiteral("window"), tr("okno")},
        {QStringLiteral("refresh"), tr("aktualizace")},
        {QStringLiteral("kavletctl"), QStringLiteral("kavletctl")},
        {QStringLiteral("web"), QStringLiteral("web")},
        {QStringLiteral("broker"), tr("server MQTT")},
        {QStringLiteral("interlock"), tr("blokování")},
        {QStringLiteral("pulse"), tr("impuls")},
        {QStringLiteral("auto-off"), tr("automatické vypnutí")},
        {QStringLiteral("after-return"), tr("návrat modulu")},
        {QStringLiteral("schedule"), tr("plán")},
        {QStringLiteral("input"), tr("pravidlo vstupu")},
        {QStringLiteral("broker-lost"), tr("ztráta serveru")},
        {QStringLiteral("stop"), tr("ukončení programu")},
        {QStringLiteral("pending"), tr("čekající vypnutí")},
        {QStringLiteral("module"), tr("modul")},
    };
    // The source is its own default, so one without an entry, such as "modbus", is shown
    // unchanged.
    return words.value(source, source);
}

QString EventTexts::madeBy(const ChannelEvent &event)
{
    const QString source = sourceWord(event.source);
    return event.client.isEmpty() ? source : QStringLiteral("%1 (%2)").arg(source, event.client);
}

QString EventTexts::when(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    // Both dates are local: an event of 23:59:50 looked at ten seconds after midnight gets its
    // date.
    if (local.date() == QDate::currentDate())
        return local.toString(QStringLiteral("HH:mm:ss"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString EventTexts::stateText(const ChannelEvent &event)
{
    if (event.fault == RelayFault::None)
        return LinkTexts::stateWord(event.state);
    // While the fault lasts its own words are shown; once it has ended, the state is shown with a
    // note that the relay obeys again.
    if (!event.faultEnded)
        return LinkTexts::faultWords(event.fault);
    return tr("%1, opět poslouchá").arg(LinkTexts::stateWord(event.state));
}

QString EventTexts::lastSwitch(const ChannelEvent &event)
{
    // The fault is tested before the state: a relay stuck on is one that would not go off, so the
    // end of that fault reads as switched off again.
    if (event.fault == RelayFault::StuckOn)
        return event.faultEnded ? tr("Opět vypnuto %1 – %2").arg(when(event.time), madeBy(event))
                                : tr("Nejde vypnout %1 – %2").arg(when(event.time), madeBy(event));
    if (event.fault == RelayFault::StuckOff)
        return event.faultEnded ? tr("Opět zapnuto %1 – %2").arg(when(event.time), madeBy(event))
                                : tr("Nejde zapnout %1 – %2").arg(when(event.time), madeBy(event));
    return event.state ? tr("Zapnuto %1 – %2").arg(when(event.time), madeBy(event))
                       : tr("Vypnuto %1 – %2").arg(when(event.time), madeBy(event));
}
