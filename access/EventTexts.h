#pragma once

#include "ChannelEvent.h"

#include <QCoreApplication>
#include <QString>

// An event in the window's words: its source as the operator reads it, and
// the tooltip's line about a relay's last switch ("Zapnuto 14:03:12 – plán").
class EventTexts
{
    Q_DECLARE_TR_FUNCTIONS(EventTexts)

public:
    // "plán", "automatické vypnutí"; a source this window does not know, as it came.
    static QString sourceWord(const QString &source);
    // The source, and who when known: "server MQTT (kavletctl alice@pc (pid 42))".
    static QString madeBy(const ChannelEvent &event);
    // The time of an event: the time of day, with the date for another day.
    static QString when(const QDateTime &time);
    // The tooltip's line of a switch, or of a relay that stopped doing as it
    // is told ("Nejde vypnout 14:03:12 – automatické vypnutí") or does so
    // again ("Opět vypnuto 14:03:40 – modul").
    static QString lastSwitch(const ChannelEvent &event);
    // What the event says of the channel: its state, "nejde vypnout", or
    // "vypnuto, opět poslouchá".
    static QString stateText(const ChannelEvent &event);
};
