#pragma once

#include "SettingsKeys.h"

#include <QString>
#include <QStringList>

class IniFile;

// What every front end reads of Kavlet.Ini's [Comunications]: the port the
// window last used, and the module it showed through a broker instead.
struct Communications
{
    int port = kDefaultPort;
    // Empty: the serial port.
    QString module;
};

Communications ReadCommunications(const IniFile &ini);
// The COM number the window last used ([Comunications] Port of Kavlet.Ini),
// so that every front end finds the module where the window does.
int SavedComNumber();

// How a port is named: "COM 2" for a person, as the window's caption and
// the bridge's info say it; "COM2 (/dev/ttyS1)" with its device, as the
// command line and the log say it.
QString PortTitle(int comNumber);
QString PortLabel(int comNumber, const QString &device);

// The device [Ports] COM<n> of the file names; empty when none.
QString MappedDevice(const IniFile &ini, int comNumber);

// Where what an owner of a port keeps between runs goes: the folder
// systemd gives a service ($STATE_DIRECTORY), else $XDG_STATE_HOME/kavlet
// (usually ~/.local/state/kavlet).
QString StateFolder();
