#pragma once

#include <QString>

class ProgramStart;

// kavlet-web --add-user NAME --role ROLE: the password read from standard
// input (twice on a terminal, not echoed), hashed, and the user written to
// the settings file; the exit status.
int AddUser(const ProgramStart &start, const QString &file, const QString &name, const QString &roleText);
