#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

// Waits for a device path to exist again, with the file system's
// notifications rather than by polling: a path that does not exist cannot be
// watched, so its nearest existing folder is, and for a link also the folder
// of what it points at. While waiting it costs no CPU.
class DeviceWatcher : public QObject
{
    Q_OBJECT

public:
    enum Start {
        ReportExisting, // a path that exists already is reported at the next event-loop turn
        WaitForReturn,  // only a change of the folders can end the wait
    };

    explicit DeviceWatcher(QObject *parent = nullptr);

    // Starts waiting for the path, replacing any earlier wait.
    void watch(const QString &path, Start start = ReportExisting);
    // Reports each change in the folders of the existing path (its owner or
    // permissions among them) for msecs: a device the system has just made
    // may be handed to its group a moment after it appears.
    void watchAccess(const QString &path, int msecs);
    void stop();

    bool isWatching() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // The folders and files under watch, for telling what a wait costs.
    QStringList watchedPaths() const;

signals:
    // The path exists (following links); the wait has ended.
    void appeared();
    // Something changed in the path's folders during watchAccess(); the
    // device's owner or permissions, perhaps.
    void accessChanged();
    // watchAccess() ran its time without being stopped.
    void accessWaitEnded();

private:
    void rearm();
    void onDirectoryChanged();

    QFileSystemWatcher *m_watcher;
    QTimer *m_accessDeadline;
    QString m_path;
    bool m_watchingAccess = false;
};
