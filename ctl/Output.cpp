/*
 * Flushes each line as it is written, so that data and messages do not linger in a buffer.
 */
#include "Output.h"

#include <cstdio>

const ProgramStart &Kavletctl()
{
    static const ProgramStart start("kavletctl");
    return start;
}

bool PrintData(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // The error mark is sticky: after one failed write, later calls return false too.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void PrintError(const QString &text)
{
    Kavletctl().say(text);
    std::fflush(stderr);
}

void PrintUsageError(const QString &text)
{
    Kavletctl().refuse(text);
    std::fflush(stderr);
}
