#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// The keys a section may hold, for telling a typing mistake from a key left out.
struct SectionKeys
{
    QString section;
    QStringList keys;
};

// What Kavlet.Ini may hold in the sections Kavlet owns, [Channels] aside
// (it checks its own); [Ports] is the operator's, and other sections are
// left alone.
QList<SectionKeys> SettingsFileKeys();
// What the bridge's file may hold, [Channels] aside; [Ports] is free, and
// any other section is a mistake.
QList<SectionKeys> BridgeFileKeys();

// One message for each key the file holds in one of those sections and
// that is none of its keys, and, when sectionsClosed, for each section
// other than those and the free ones:
//   /etc/kavlet-mqtt/cab.ini: [Mqtt] Hots=broker: unknown key (Host?)
QStringList UnknownKeys(const IniFile &ini, const QList<SectionKeys> &known, bool sectionsClosed = false,
                        const QStringList &freeSections = {});

// "file: [section] key=value: unknown key (Nearest?)", the one form every
// refused key takes.
QString UnknownKeyMessage(const QString &file, const QString &section, const QString &key, const QString &value,
                          const QStringList &known);

// The candidate nearest to the word as typed (a letter missing, added,
// changed or two swapped, whatever the case), or empty when none is near.
QString NearestWord(const QString &word, const QStringList &candidates);
