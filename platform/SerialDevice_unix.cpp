#include "SerialDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace SerialDevice {

QString defaultPath(int number)
{
    // COM1 is the first serial port, /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

QString stableNameFolder()
{
    return QStringLiteral("/dev/serial/by-id");
}

QString stablePath(const QString &systemLocation, const QString &folder)
{
    const QString device = QFileInfo(systemLocation).canonicalFilePath();
    if (device.isEmpty())
        return systemLocation;
    // Names exist only for adapters that report a serial number.
    const QDir byId(folder);
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (link.isSymLink() && link.canonicalFilePath() == device)
            return link.absoluteFilePath();
    }
    return systemLocation;
}

static QByteArray systemPath(const QString &path)
{
    // A bare name is a device under /dev, as the serial port takes it.
    return (path.startsWith(u'/') ? path : QStringLiteral("/dev/") + path).toLocal8Bit();
}

bool isPseudoTerminal(const QString &path)
{
    return path.startsWith(QStringLiteral("/dev/pts/"));
}

QString deviceIdentity(const QString &path, const QString &stableNames)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return path;
    // An adapter with a serial number is the same whatever number the
    // system gave it this time it was plugged in.
    const QString stable = stablePath(real, stableNames);
    return stable != real ? stable : real;
}

quint64 entryIdentity(const QString &path)
{
    // Links followed at most, against a loop of links.
    constexpr int kMaxLinks = 8;
    quint64 identity = 0;
    QString entry = path;
    for (int depth = 0; depth <= kMaxLinks; ++depth) {
        struct stat status{};
        if (::lstat(systemPath(entry).constData(), &status) != 0)
            return identity;
        const quint64 own = quint64(status.st_ino) ^ (quint64(status.st_dev) << 40);
        if (!S_ISLNK(status.st_mode))
            return depth == 0 ? own : identity;
        // Each link on the way counts, and only the links: one made anew
        // anywhere in a chain changes the whole.
        identity = identity * 1000003 + own;
        entry = QFileInfo(entry).symLinkTarget();
    }
    return identity;
}

bool mayBeDevice(const QString &path)
{
    struct stat status{};
    if (::stat(systemPath(path).constData(), &status) != 0)
        return true; // missing or unreachable: the open says why
    return S_ISCHR(status.st_mode);
}

bool lockExclusive(qintptr handle)
{
    return ::flock(int(handle), LOCK_EX | LOCK_NB) == 0;
}

bool wakeForBytes(qintptr handle, int bytes)
{
    termios settings{};
    if (::tcgetattr(int(handle), &settings) != 0)
        return false;
    // With no time limit, a poll says "readable" once VMIN bytes wait;
    // reads of a non-blocking descriptor still take whatever is there.
    settings.c_cc[VMIN] = cc_t(qBound(1, bytes, 255));
    settings.c_cc[VTIME] = 0;
    return ::tcsetattr(int(handle), TCSANOW, &settings) == 0;
}

bool requestLowLatency(qintptr handle)
{
#ifdef __linux__
    serial_struct serial{};
    if (::ioctl(int(handle), TIOCGSERIAL, &serial) != 0)
        return false;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(int(handle), TIOCSSERIAL, &serial) == 0;
#else
    (void)handle;
    return false;
#endif
}

bool userMayOpen(const QString &path)
{
    return ::access(systemPath(path).constData(), R_OK | W_OK) == 0;
}

bool nameTooLong(const QString &path)
{
    const QByteArray system = systemPath(path);
    if (system.size() >= PATH_MAX)
        return true;
    struct stat info {};
    if (::stat(system.constData(), &info) != 0 && errno == ENAMETOOLONG)
        return true;
    // The serial port locks "LCK.." followed by the path below /dev with its
    // slashes made underscores, as one file name.
    QByteArray lockName = system.startsWith("/dev/") ? system.mid(5) : system;
    lockName.replace('/', '_');
    return lockName.size() + 5 > NAME_MAX;
}

namespace {

// The folders the serial port looks in for lock files, in its order.
const char *const kLockFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                    "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

bool isAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString readText(const QString &path, qint64 maxSize)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(maxSize)) : QString();
}

// Another program wrote it: only printable characters, and not too many.
QString printable(const QString &text)
{
    QString clean;
    for (const QChar c : text.left(64)) {
        if (c.isPrint())
            clean += c;
    }
    return clean;
}

QString programOf(qint64 pid)
{
    return printable(readText(QStringLiteral("/proc/%1/comm").arg(pid), 64).trimmed());
}

// A process that has the device open, found by its open files; only the
// user's own processes can be looked at, unless the user is root.
Holder openedBy(const QString &device)
{
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &name : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid == qint64(::getpid()))
            continue;
        const QDir descriptors(processes.filePath(name + QStringLiteral("/fd")));
        for (const QFileInfo &descriptor : descriptors.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            if (descriptor.symLinkTarget() == device)
                return {pid, programOf(pid)};
        }
    }
    return {};
}

} // namespace

QString lockFilePath(const QString &path)
{
    QString name = path.startsWith(QStringLiteral("/dev/")) ? path.mid(5) : path;
    name.replace(u'/', u'_');
    for (const char *folder : kLockFolders) {
        const QString lock = QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name;
        if (QFileInfo::exists(lock))
            return lock;
    }
    return {};
}

Holder holder(const QString &path)
{
    // The serial port's lock file: the process number, then the program's name.
    const QString lock = lockFilePath(path);
    if (!lock.isEmpty()) {
        const QStringList lines = readText(lock, 4096).split(u'\n');
        const qint64 pid = lines.value(0).trimmed().toLongLong();
        if (isAlive(pid)) {
            const QString program = printable(lines.value(1).trimmed());
            return {pid, program.isEmpty() ? programOf(pid) : program};
        }
    }
    const QString device = QFileInfo(QFile::decodeName(systemPath(path))).canonicalFilePath();
    return device.isEmpty() ? Holder() : openedBy(device);
}

Ownership ownership(const QString &path)
{
    Ownership owner;
    struct stat info {};
    if (::stat(systemPath(path).constData(), &info) != 0)
        return owner;
    owner.known = true;
    const struct passwd *user = ::getpwuid(info.st_uid);
    owner.user = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(info.st_uid);
    const struct group *group = ::getgrgid(info.st_gid);
    owner.group = group ? QString::fromLocal8Bit(group->gr_name) : QString::number(info.st_gid);
    owner.groupIsRoot = info.st_gid == 0;
    owner.groupMayReadWrite = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return owner;
}

} // namespace SerialDevice
