// Opens COM<n> from a process of its own, says "open" or "refused", and holds
// the port until its standard input closes.
//
// With --wait first, it waits for a missing or refused device as the window
// does, and says each change of the link on a line of its own: "open",
// "missing", "refused" (permission), "lost" or "closed".
#include "Kavlet.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

const char *linkWord(const TKavlet &port)
{
    if (port.isOpen())
        return "open";
    switch (port.lastOpenFailure()) {
    case OpenFailure::NoDevice:
        return "missing";
    case OpenFailure::PermissionDenied:
        return "refused";
    case OpenFailure::DeviceLost:
        return "lost";
    default:
        return "closed";
    }
}

void say(const char *word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool wait = argc == 3 && std::strcmp(argv[1], "--wait") == 0;
    if (argc != 2 && !wait)
        return 2;
    TKavlet port;
    if (!wait) {
        const bool opened = port.OpenPort(quint16(std::atoi(argv[1])));
        say(opened ? "open" : "refused");
        char buffer[16];
        while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
        return 0;
    }

    port.setAutoReopen(true);
    const char *said = "";
    const auto sayChange = [&] {
        const char *word = linkWord(port);
        if (std::strcmp(word, said) != 0)
            say(said = word);
    };
    QObject::connect(&port, &SerialPortBase::linkChanged, &app, sayChange);
    QObject::connect(&port, &TKavlet::reopened, &app, sayChange);
    port.OpenPort(quint16(std::atoi(argv[2])));
    sayChange();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[16];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
