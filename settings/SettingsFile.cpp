/*
 * Reads the port settings from a settings file, forms the names a port is shown under, and works
 * out the folder for kept state. SavedComNumber() goes through ReadCommunications(), so both fall
 * back on the same default port.
 */
#include "SettingsFile.h"

#include "IniFile.h"

#include <QDir>

Communications ReadCommunications(const IniFile &ini)
{
    const QString section = QString::fromLatin1(kCommunicationsSection);
    Communications read;
    read.port = ini.readInteger(section, QString::fromLatin1(kPortKey), kDefaultPort);
    read.module = ini.readString(section, QString::fromLatin1(kModuleKey), QString());
    return read;
}

int SavedComNumber()
{
    return ReadCommunications(IniFile(QString::fromLatin1(kSettingsFileName))).port;
}

QString PortTitle(int comNumber)
{
    return QStringLiteral("COM %1").arg(comNumber);
}

QString PortLabel(int comNumber, const QString &device)
{
    return QStringLiteral("COM%1 (%2)").arg(comNumber).arg(device);
}

QString MappedDevice(const IniFile &ini, int comNumber)
{
    // The key is written without a space, COM2, unlike the "COM 2" of PortTitle().
    return ini.readString(QString::fromLatin1(kPortsSection), QStringLiteral("COM%1").arg(comNumber), QString());
}

QString StateFolder()
{
    // systemd may give several, separated by colons; the first is the unit's own.
    if (const QString service = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0); !service.isEmpty())
        return service;
    // A relative XDG_STATE_HOME is passed over as if it were unset. The path is only put together
    // here; the folder is not created.
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/kavlet");
}
