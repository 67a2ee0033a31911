#include "PortMap.h"

#include "IniFile.h"

PortMap::PortMap() : m_previous(qgetenv("XDG_CONFIG_HOME"))
{
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
}

PortMap::~PortMap()
{
    qputenv("XDG_CONFIG_HOME", m_previous);
}

QString PortMap::settingsPath() const
{
    return m_dir.filePath(QStringLiteral("Kavlet.Ini"));
}

void PortMap::map(int number, const QString &device)
{
    IniFile(settingsPath()).writeString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(number), device);
}
