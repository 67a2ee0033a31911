/*
 * Points the settings and state variables at a temporary folder while the object lives, and writes
 * the COM entries that lead a port number to a device.
 */
#include "PortMap.h"

#include "IniFile.h"

PortMap::PortMap() : m_previous(qgetenv("XDG_CONFIG_HOME")), m_previousState(qgetenv("XDG_STATE_HOME"))
{
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    // What owners keep between runs stays in the test's folder too.
    qputenv("XDG_STATE_HOME", (m_dir.path() + QStringLiteral("/state")).toLocal8Bit());
}

PortMap::~PortMap()
{
    qputenv("XDG_CONFIG_HOME", m_previous);
    // Null means the variable was not set at all, which differs from set but empty.
    if (m_previousState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", m_previousState);
}

QString PortMap::settingsPath() const
{
    return m_dir.filePath(QStringLiteral("Kavlet.Ini"));
}

QString PortMap::stateFolder() const
{
    return m_dir.filePath(QStringLiteral("state/kavlet"));
}

void PortMap::map(int number, const QString &device)
{
    IniFile(settingsPath()).writeString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(number), device);
}
