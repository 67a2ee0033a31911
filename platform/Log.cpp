#include "Log.h"

#include <QtGlobal>

#include <cstdio>

namespace {

bool g_verbose = false;
LogLevel g_minimum = LogLevel::Debug;

} // namespace

void SetVerboseLog(bool verbose)
{
    g_verbose = verbose;
}

void SetLogLevel(LogLevel minimum)
{
    g_minimum = minimum;
}

bool VerboseLog()
{
    return g_verbose;
}

void Log(LogLevel level, const QString &text)
{
    if ((level == LogLevel::Debug && !g_verbose) || level < g_minimum)
        return;
    // journald reads a "<N>" at the start of a line as its priority.
    static const bool toJournal = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    const char *priority = "<7>";
    const char *name = "debug";
    switch (level) {
    case LogLevel::Debug:
        break;
    case LogLevel::Info:
        priority = "<6>";
        name = "info";
        break;
    case LogLevel::Warning:
        priority = "<4>";
        name = "warning";
        break;
    case LogLevel::Error:
        priority = "<3>";
        name = "error";
        break;
    }
    // One line, whatever the text holds.
    QString line = text;
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    std::fprintf(stderr, "%s%s: %s\n", toJournal ? priority : "", name, line.toLocal8Bit().constData());
    std::fflush(stderr);
}
