/*
 * Tests the mode bits that stat reports, which for a link are those of the file it points at.
 */
#include "FilePrivacy.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

bool OthersMayReadOrWrite(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return (status.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}
