#pragma once

#include <QString>
#include <QTemporaryDir>

// A settings folder of the test's own ($XDG_CONFIG_HOME, and
// $XDG_STATE_HOME below it), so nothing touches the user's settings, with
// COM<number> leading to a given device.
class PortMap
{
public:
    PortMap();
    ~PortMap();

    QString directory() const { return m_dir.path(); }
    QString settingsPath() const;
    // Where owners of ports keep their pending offs.
    QString stateFolder() const;
    void map(int number, const QString &device);

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    QByteArray m_previousState;
};
