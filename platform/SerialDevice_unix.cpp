#include "SerialDevice.h"

#include <QDir>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SerialDevice {

QString defaultPath(int number)
{
    // COM1 is the first serial port, /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

static QByteArray systemPath(const QString &path)
{
    // A bare name is a device under /dev, as the serial port takes it.
    return (path.startsWith(u'/') ? path : QStringLiteral("/dev/") + path).toLocal8Bit();
}

bool lockExclusive(qintptr handle)
{
    return ::flock(int(handle), LOCK_EX | LOCK_NB) == 0;
}

bool userMayOpen(const QString &path)
{
    return ::access(systemPath(path).constData(), R_OK | W_OK) == 0;
}

QString owningGroup(const QString &path)
{
    struct stat info {};
    if (::stat(systemPath(path).constData(), &info) != 0)
        return {};
    const struct group *owner = ::getgrgid(info.st_gid);
    return owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(info.st_gid);
}

} // namespace SerialDevice
