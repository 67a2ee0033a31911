#pragma once

#include <QProcess>
#include <QStringList>

// The module simulator as a child process; the device it made is known once
// the constructor returns.
class SimProcess
{
public:
    explicit SimProcess(const QStringList &arguments = {});
    ~SimProcess();

    QString device() const { return m_device; }
    bool started() const { return !m_device.isEmpty(); }
    // Types keys at the simulator (a-d toggle inputs A-D).
    void press(const QByteArray &keys);
    // What the simulator has printed after the device line (with --trace:
    // "rx *QA", "tx +A0", ...).
    QStringList output();
    // The commands it received, in order ("*QA", "*R1", ...); needs --trace.
    QStringList received();
    void stop();

private:
    QProcess m_process;
    QString m_device;
    QByteArray m_pending;
    QStringList m_lines;
};
