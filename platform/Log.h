#pragma once

#include <QString>

enum class LogLevel { Debug, Info, Warning, Error };

// One line per event on standard error, with its level; under systemd the
// level also reaches the journal. Debug lines only with --verbose.
void SetVerboseLog(bool verbose);
bool VerboseLog();
// Lines below this level are left out (Debug lines need SetVerboseLog too).
void SetLogLevel(LogLevel minimum);
void Log(LogLevel level, const QString &text);
