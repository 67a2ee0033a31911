#include "Arguments.h"
#include "Commands.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
#ifdef SIGPIPE
    // A reader that went away is a failed write to see, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    const auto parsed = ParseArguments(arguments);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "kavletctl: %s\nTry 'kavletctl --help'.\n", error->message.toLocal8Bit().constData());
        return kExitUsage;
    }
    const Options &options = std::get<Options>(parsed);
    if (options.verb == Options::Verb::Help) {
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return kExitDone;
    }
    if (options.verb == Options::Verb::Version) {
        std::printf("kavletctl %s\n", KAVLET_VERSION);
        return kExitDone;
    }
    return RunCommand(options);
}
