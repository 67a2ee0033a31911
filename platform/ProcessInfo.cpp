/*
 * Reads another process's command line, working folder and environment from its entries under
 * /proc; an entry that cannot be opened gives an empty result.
 */
#include "ProcessInfo.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString procPath(qint64 pid, const char *entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

QList<QByteArray> nulSeparated(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // "a\0b\0" splits into "a", "b" and an empty tail, which is dropped; empty arguments in
    // between stay. Nothing past 64 KiB is read.
    QList<QByteArray> parts = file.read(64 * 1024).split('\0');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

} // namespace

QStringList ProcessInfo::arguments(qint64 pid)
{
    QStringList arguments;
    for (const QByteArray &argument : nulSeparated(procPath(pid, "cmdline")))
        arguments << QFile::decodeName(argument);
    return arguments;
}

QString ProcessInfo::workingDirectory(qint64 pid)
{
    return QFileInfo(procPath(pid, "cwd")).symLinkTarget();
}

QString ProcessInfo::environmentValue(qint64 pid, const QString &name)
{
    // With the '=' included, HOME does not match HOMEPAGE=x.
    const QByteArray prefix = QFile::encodeName(name) + '=';
    for (const QByteArray &entry : nulSeparated(procPath(pid, "environ"))) {
        if (entry.startsWith(prefix))
            return QFile::decodeName(entry.mid(prefix.size()));
    }
    return {};
}
