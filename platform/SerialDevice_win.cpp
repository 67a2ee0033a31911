#include "SerialDevice.h"

namespace SerialDevice {

QString defaultPath(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

QString stableNameFolder()
{
    return {};
}

QString stablePath(const QString &systemLocation, const QString &)
{
    // COM names stay with the adapter on Windows.
    return systemLocation;
}

bool isPseudoTerminal(const QString &)
{
    return false;
}

QString deviceIdentity(const QString &path, const QString &)
{
    // "COM3" and "\\.\COM3" are one port.
    QString name = path.toUpper();
    if (name.startsWith(QStringLiteral("\\\\.\\")))
        name = name.mid(4);
    return name;
}

quint64 entryIdentity(const QString &)
{
    // COM names are not files; a returning device is always taken.
    return 0;
}

QString lockFilePath(const QString &)
{
    // The system refuses a second opener itself; no lock files.
    return {};
}

Holder holder(const QString &)
{
    // Windows does not say which process has a communications device.
    return {};
}

bool mayBeDevice(const QString &)
{
    // COM names are not files.
    return true;
}

bool lockExclusive(qintptr)
{
    // Windows opens a communications device for one handle only.
    return true;
}

bool wakeForBytes(qintptr, int)
{
    // Windows tells of each byte as it comes; nothing to ask.
    return false;
}

bool requestLowLatency(qintptr)
{
    // The adapter's latency is a driver setting on Windows.
    return false;
}

bool userMayOpen(const QString &)
{
    // Windows has no per-user rights on COM ports; a refused open means in use.
    return true;
}

bool nameTooLong(const QString &path)
{
    return path.size() >= 260;
}

Ownership ownership(const QString &)
{
    return {};
}

} // namespace SerialDevice
