/*
 * Runs the simulator, takes the first line it prints as the device's path, and splits later output
 * into whole lines on request; without that first line the device stays empty and started() is
 * false.
 */
#include "SimProcess.h"
#include "ChildProcess.h"

SimProcess::SimProcess(const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EndWithTheTest(m_process);
    m_process.start(QStringLiteral(KAVLET_SIM_PATH), arguments);
    if (!m_process.waitForStarted(10000))
        return;
    // Data may arrive without its newline yet, so this goes on until a line is whole or ten
    // seconds bring nothing new.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
    }
    if (m_process.canReadLine())
        m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

SimProcess::~SimProcess()
{
    stop();
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(10000);
}

void SimProcess::press(const QByteArray &keys)
{
    m_process.write(keys);
    m_process.waitForBytesWritten(10000);
}

QStringList SimProcess::output()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    // An unfinished line waits in m_pending: "rx *QA\nrx *" adds one line and keeps "rx *" for the
    // next call.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        m_lines << QString::fromLocal8Bit(m_pending.left(end));
        m_pending.remove(0, end + 1);
    }
    return m_lines;
}

QStringList SimProcess::received()
{
    QStringList commands;
    for (const QString &line : output()) {
        if (line.startsWith(QStringLiteral("rx ")))
            commands << line.mid(3);
    }
    return commands;
}
