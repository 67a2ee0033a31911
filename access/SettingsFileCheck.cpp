/*
 * Tells why a settings file cannot be used, with the parser's own problem first.
 */
#include "SettingsFileCheck.h"

#include "IniFile.h"

#include <QFile>
#include <QFileInfo>

QString SettingsFileProblem(const IniFile &ini, bool required)
{
    const QString file = ini.fileName();
    if (const QString problem = ini.problem(); !problem.isEmpty())
        return problem;
    if (required && !QFileInfo::exists(file))
        return QStringLiteral("%1: no such file").arg(file);
    // Opened only as a test; a missing file that is not required passes.
    if (QFile f(file); f.exists() && !f.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read: %2").arg(file, f.errorString());
    return {};
}
