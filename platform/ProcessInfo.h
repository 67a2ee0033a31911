#pragma once

#include <QString>
#include <QStringList>

// What the system tells of another process of this machine; empty where it
// tells nothing (another user's process, or a system without /proc).
namespace ProcessInfo {

// Its command line, the program first.
QStringList arguments(qint64 pid);
// The folder it runs in.
QString workingDirectory(qint64 pid);
// One variable of its environment, empty when not set.
QString environmentValue(qint64 pid, const QString &name);

} // namespace ProcessInfo
