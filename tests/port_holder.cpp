// Opens COM<n> from a process of its own, says "open" or "refused", and holds
// the port until its standard input closes.
#include "Kavlet.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    TKavlet port;
    const bool opened = port.OpenPort(quint16(std::atoi(argv[1])));
    std::printf("%s\n", opened ? "open" : "refused");
    std::fflush(stdout);
    char buffer[16];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}
