#include "Arguments.h"
#include "Commands.h"
#include "Output.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
#ifdef SIGPIPE
    // A reader that went away is a failed write to see, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ProgramStart::preferQtEventLoop();
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    const auto parsed = ParseArguments(arguments);
    if (const auto *error = std::get_if<UsageError>(&parsed))
        return Kavletctl().refuse(error->message);
    const Options &options = std::get<Options>(parsed);
    if (options.verb == Options::Verb::Help)
        return Kavletctl().printHelp(UsageText());
    if (options.verb == Options::Verb::Version)
        return Kavletctl().printVersion();
    return RunCommand(options);
}
