#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// The real kavlet-mqtt as a child process, on a configuration file of the test's.
class BridgeProcess : public QProcess
{
public:
    ~BridgeProcess() override;

    // Writes the configuration to configPath and starts the bridge on it.
    bool startWith(const QString &configPath, const QByteArray &configuration, const QStringList &arguments = {});
    // Stops it as the service manager does; one that would not stop is
    // killed, and the lock file it left on device removed.
    void stopAsAService(const QString &device);
    // What it has logged so far.
    QString log();

private:
    QString m_log;
};
