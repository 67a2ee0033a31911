#include "SettingsFile.h"

#include "IniFile.h"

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
    return ini.readString(QString::fromLatin1(kPortsSection), QStringLiteral("COM%1").arg(comNumber), QString());
}
