#pragma once

#include "ProgramStart.h"

#include <QString>

// kavletctl as it introduces itself on standard error.
const ProgramStart &Kavletctl();

// A line of data on standard output, seen at once by a script reading a
// pipe; false when it could not be written: whoever read it went away.
bool PrintData(const QString &line);
// "kavletctl: text" on standard error.
void PrintError(const QString &text);
// The same, with the pointer to the help, for a mistake in a command.
void PrintUsageError(const QString &text);
