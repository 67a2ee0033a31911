#pragma once

// A port's owner as a front end holds one, with a scripted module on the far
// end: the rules of a [Channels] section given as its lines, a clock of the
// test's own, its pending offs in the test's state folder, and every event
// it makes from the open on (the offs an earlier owner left among them). Header only:
// the suites that use it link the link layer, the support library does not.

#include "ChannelSetup.h"
#include "Clock.h"
#include "FakeModule.h"
#include "IniFile.h"
#include "Kavlet.h"
#include "PendingOffs.h"
#include "PortMap.h"
#include "SerialLink.h"

#include <QFile>

// The setup of a [Channels] section given as its lines.
inline ChannelSetupRead ReadChannelLines(const QString &directory, const QStringList &lines)
{
    const QString path = directory + QStringLiteral("/Channels.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(("[Channels]\n" + lines.join(u'\n') + u'\n').toUtf8());
    file.close();
    return ReadChannelSetup(IniFile(path));
}

struct PortOwner
{
    PortOwner(PortMap &map, FakeModule &module, const QStringList &rules, quint16 port, const Clock &clock = {},
              bool automation = false)
        : link(&kavlet)
    {
        QObject::connect(&link, &ModuleLink::event, [this](const ChannelEvent &event) { events << event; });
        const ChannelSetupRead read = ReadChannelLines(map.directory(), rules);
        if (!read.errors.isEmpty())
            qFatal("%s", qPrintable(read.errors.join(u'\n')));
        link.setClock(clock);
        link.setPendingOffs(PendingOffs(map.stateFolder()));
        link.setSetup(read.setup);
        link.setAutomation(automation);
        map.map(port, module.peer.path());
        opened = kavlet.OpenPort(port);
        link.takeOverPendingOffs();
    }
    TKavlet kavlet;
    SerialLink link;
    bool opened = false;
    QList<ChannelEvent> events;
};
