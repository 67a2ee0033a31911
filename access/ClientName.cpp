#include "ClientName.h"

#include <QCoreApplication>
#include <QSysInfo>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace ClientName {

QString user()
{
    // Unix and Windows each name it their way; a service may have neither.
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
#ifdef Q_OS_UNIX
    if (name.isEmpty()) {
        if (const passwd *entry = ::getpwuid(::geteuid()))
            name = QString::fromLocal8Bit(entry->pw_name);
    }
#endif
    return name.isEmpty() ? QStringLiteral("?") : name;
}

Requester local(const QString &source)
{
    // The window is the person at it; a command is one process among many.
    if (source == QStringLiteral("window"))
        return Requester{source, QString()};
    return Requester{source, QStringLiteral("%1 (pid %2)").arg(user()).arg(QCoreApplication::applicationPid())};
}

QString remote(const QString &program)
{
    return QStringLiteral("%1 %2@%3 (pid %4)")
        .arg(program, user(), QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid());
}

} // namespace ClientName
