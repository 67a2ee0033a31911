/*
 * Gives the programs a common start and a common way to stop. A program adds its options to a
 * parser and passes it to answer, which either handles the command line itself and returns an exit
 * status, or returns nothing and lets the program go on. A server then stays in serveUntilStopped.
 */
#include "ProgramStart.h"

#include "ExitStatus.h"
#include "Interrupt.h"
#include "Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

void ProgramStart::preferQtEventLoop()
{
    // A value already in the environment is kept, whatever it is.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

void ProgramStart::serveUntilStopped()
{
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, qApp, [] {
        Log(LogLevel::Info, QStringLiteral("stopping"));
        QCoreApplication::quit();
    });
    // quit() has no effect before exec() runs, so a stop that has already come must keep the loop
    // from starting.
    if (!Interrupt::happened())
        QCoreApplication::exec();
}

int ProgramStart::refuse(const QString &why) const
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", m_name.toLocal8Bit().constData(), why.toLocal8Bit().constData(),
                 m_name.toLocal8Bit().constData());
    return kExitUsage;
}

void ProgramStart::say(const QString &text) const
{
    // Each line gets the name in front; an empty text still prints one line with the name.
    for (const QString &line : text.split(u'\n'))
        std::fprintf(stderr, "%s: %s\n", m_name.toLocal8Bit().constData(), line.toLocal8Bit().constData());
}

int ProgramStart::printHelp(const QString &usage) const
{
    std::fputs(usage.toLocal8Bit().constData(), stdout);
    return kExitDone;
}

int ProgramStart::printVersion() const
{
    std::printf("%s %s\n", m_name.toLocal8Bit().constData(), KAVLET_VERSION);
    return kExitDone;
}

void ProgramStart::addHelpAndVersion(QCommandLineParser &parser)
{
    parser.addOptions({QCommandLineOption({"h", "help"}, QStringLiteral("Print this help.")),
                       QCommandLineOption({"V", "version"}, QStringLiteral("Print the version."))});
}

std::optional<int> ProgramStart::answer(QCommandLineParser &parser, const QStringList &arguments,
                                        const QString &usage) const
{
    // parse() reports an error, where process() would end the program itself.
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    // Help comes before the check for stray arguments, so "--help extra" still prints it, but a
    // parse error above wins over both.
    if (parser.isSet(QStringLiteral("help")))
        return printHelp(usage);
    if (parser.isSet(QStringLiteral("version")))
        return printVersion();
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unknown argument %1").arg(parser.positionalArguments().constFirst()));
    return std::nullopt;
}
