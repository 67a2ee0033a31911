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
    // One line, whatever the text holds, and never a flood.
    QString line = text;
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    QByteArray bytes = line.toLocal8Bit();
    if (bytes.size() > kMaxLogLineBytes) {
        bytes.truncate(kMaxLogLineBytes - 3);
        // Never within a character of several bytes: the last one goes whole.
        while (!bytes.isEmpty() && (uchar(bytes.back()) & 0xC0) == 0x80)
            bytes.chop(1);
        if (!bytes.isEmpty() && (uchar(bytes.back()) & 0x80) != 0)
            bytes.chop(1);
        bytes += "...";
    }
    std::fprintf(stderr, "%s%s: %s\n", toJournal ? priority : "", name, bytes.constData());
    std::fflush(stderr);
}

QString LogText(const QString &text)
{
    QString out;
    const QString cut = text.left(kMaxLogTextChars);
    out.reserve(cut.size());
    for (const QChar c : cut) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > cut.size())
        out += QStringLiteral("...");
    return out;
}

QString LogText(const QByteArray &bytes)
{
    // Only the start is decoded: what is cut is never looked at.
    return LogText(QString::fromUtf8(bytes.left(4 * kMaxLogTextChars + 4)).left(kMaxLogTextChars + 1));
}
