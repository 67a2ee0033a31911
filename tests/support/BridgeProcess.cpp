/*
 * Runs the bridge program on a configuration file written for the test, gathers its standard error
 * as a log, and kills it if it outlives its object.
 */
#include "BridgeProcess.h"
#include "ChildProcess.h"

#include "SerialDevice.h"

#include <QFile>

BridgeProcess::~BridgeProcess()
{
    // Never left running after a test.
    if (state() != NotRunning) {
        kill();
        waitForFinished(10000);
    }
}

bool BridgeProcess::startWith(const QString &configPath, const QByteArray &configuration, const QStringList &arguments)
{
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration) != configuration.size())
        return false;
    // Closing flushes the buffered bytes, so the child finds the whole configuration when it
    // starts.
    file.close();
    m_log.clear();
    setProcessChannelMode(QProcess::SeparateChannels);
    // Must come before start, because the modifier runs in the child as it is launched.
    EndWithTheTest(*this);
    start(QStringLiteral(KAVLET_MQTT_PATH), QStringList{"--config", configPath} + arguments);
    return waitForStarted(5000);
}

void BridgeProcess::stopAsAService(const QString &device)
{
    if (state() == NotRunning)
        return;
    terminate();
    if (waitForFinished(10000))
        return;
    kill();
    waitForFinished(10000);
    QFile::remove(SerialDevice::lockFilePath(device));
}

QString BridgeProcess::log()
{
    // Reading drains the channel, so the text is added to what earlier calls took.
    m_log += QString::fromLocal8Bit(readAllStandardError());
    return m_log;
}
