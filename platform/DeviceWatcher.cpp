#include "DeviceWatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

// Links followed at most, against a loop of links.
constexpr int kMaxLinkDepth = 8;

QString nearestExistingFolder(const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

// The folders whose entries decide whether the path resolves: its own, and
// for each link on the way, the folder of the link's target.
QStringList foldersToWatch(const QString &path)
{
    QStringList folders{nearestExistingFolder(path)};
    QFileInfo link(path);
    for (int depth = 0; depth < kMaxLinkDepth && link.isSymLink(); ++depth) {
        const QString target = link.symLinkTarget();
        const QString folder = nearestExistingFolder(target);
        if (!folders.contains(folder))
            folders.append(folder);
        link = QFileInfo(target);
    }
    return folders;
}

} // namespace

DeviceWatcher::DeviceWatcher(QObject *parent)
    : QObject(parent), m_watcher(new QFileSystemWatcher(this)), m_accessDeadline(new QTimer(this))
{
    m_accessDeadline->setSingleShot(true);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &DeviceWatcher::onDirectoryChanged);
    connect(m_accessDeadline, &QTimer::timeout, this, [this] {
        stop();
        emit accessWaitEnded();
    });
}

void DeviceWatcher::watch(const QString &path, Start start)
{
    // Folders watched already stay watched: a change while the wait is
    // replaced is not missed.
    m_watchingAccess = false;
    m_accessDeadline->stop();
    m_path = path;
    rearm();
    if (start == ReportExisting && QFileInfo::exists(path))
        QTimer::singleShot(0, this, &DeviceWatcher::onDirectoryChanged);
}

void DeviceWatcher::watchAccess(const QString &path, int msecs)
{
    if (!QFileInfo::exists(path)) {
        stop();
        return;
    }
    m_path = path;
    m_watchingAccess = true;
    // A device the user may not read cannot be watched itself; its folder
    // tells when the attributes of anything in it change.
    rearm();
    m_accessDeadline->start(msecs);
}

void DeviceWatcher::stop()
{
    m_path.clear();
    m_watchingAccess = false;
    m_accessDeadline->stop();
    const QStringList watched = watchedPaths();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
}

QStringList DeviceWatcher::watchedPaths() const
{
    return m_watcher->directories() + m_watcher->files();
}

void DeviceWatcher::rearm()
{
    // A folder that was missing may exist now, and a link may point elsewhere.
    // A folder made while the watches were being moved reports nothing, so
    // look again until what is watched is what should be.
    QStringList wanted = foldersToWatch(m_path);
    for (int round = 0; round < kMaxLinkDepth * 2; ++round) {
        const QStringList watched = m_watcher->directories();
        for (const QString &folder : watched) {
            if (!wanted.contains(folder))
                m_watcher->removePath(folder);
        }
        for (const QString &folder : std::as_const(wanted)) {
            if (!watched.contains(folder))
                m_watcher->addPath(folder);
        }
        const QStringList now = foldersToWatch(m_path);
        if (now == wanted)
            break;
        wanted = now;
    }
}

void DeviceWatcher::onDirectoryChanged()
{
    if (m_path.isEmpty())
        return;
    if (m_watchingAccess) {
        emit accessChanged();
        return;
    }
    rearm();
    // Checked after the watches are in place, so that nothing made meanwhile is missed.
    if (!QFileInfo::exists(m_path))
        return;
    // The folders stay watched while whoever is told decides: a wait started
    // from there loses no change made meanwhile.
    m_path.clear();
    emit appeared();
    if (m_path.isEmpty())
        stop();
}
