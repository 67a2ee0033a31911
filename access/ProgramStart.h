#pragma once

#include <QString>

#include <optional>

class QCommandLineParser;

// What every Kavlet program does the same way as it starts: its name in
// front of what it says on standard error, the line that points to its
// help after a refusal, -h and -V, and Qt's own event loop.
class ProgramStart
{
public:
    explicit ProgramStart(const char *name) : m_name(QString::fromLatin1(name)) {}

    // Before the application object is made: Qt's event loop rather than
    // GLib's, which no Kavlet program uses and which costs at every turn.
    static void preferQtEventLoop();
    // A server's event loop, until SIGTERM or Ctrl-C, said in the log.
    static void serveUntilStopped();

    const QString &name() const { return m_name; }
    // "<name>: why" and "Try '<name> --help'."; the usage error's status.
    int refuse(const QString &why) const;
    // "<name>: text" on standard error, a line each: a failure, or news for
    // whoever runs the program (standard output is for data).
    void say(const QString &text) const;
    // The usage text on standard output; done.
    int printHelp(const QString &usage) const;
    // "<name> <version>" on standard output; done.
    int printVersion() const;

    // -h, --help and -V, --version, added to the program's parser.
    static void addHelpAndVersion(QCommandLineParser &parser);
    // The parser's verdict on the command line: a refusal, the help or the
    // version printed (its exit status), or nothing when the program goes on.
    std::optional<int> answer(QCommandLineParser &parser, const QStringList &arguments, const QString &usage) const;

private:
    QString m_name;
};
