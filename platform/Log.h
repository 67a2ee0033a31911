#pragma once

#include <QString>

enum class LogLevel { Debug, Info, Warning, Error };

// One line per event on standard error, with its level; under systemd the
// level also reaches the journal. Debug lines only with --verbose.
void SetVerboseLog(bool verbose);
bool VerboseLog();
// Lines below this level are left out (Debug lines need SetVerboseLog too).
void SetLogLevel(LogLevel minimum);
// A line longer than kMaxLogLineBytes is cut there.
void Log(LogLevel level, const QString &text);
constexpr int kMaxLogLineBytes = 1024;

// What a stranger sent (a path, a name, a header), fit for a log line: at
// most kMaxLogTextChars characters, control characters written as \xNN.
QString LogText(const QString &text);
QString LogText(const QByteArray &bytes);
constexpr int kMaxLogTextChars = 200;
