/*
 * Reads the command line of kavlet-web and passes control to one of two jobs: adding a user, or
 * running the panel. The order matters: help and command-line errors are answered first, then
 * libsodium is made ready, and after that the job is chosen. Each early return is the exit status
 * of the program.
 */
#include "AddUser.h"
#include "ExitStatus.h"
#include "Log.h"
#include "PanelStart.h"
#include "Passwords.h"
#include "ProgramStart.h"
#include "WebUsage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr char kWebConfigName[] = "kavlet-web.ini";

} // namespace

int main(int argc, char *argv[])
{
    const ProgramStart start("kavlet-web");
    ProgramStart::preferQtEventLoop();
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    ProgramStart::addHelpAndVersion(parser);
    ModuleOptions::addTo(parser, ModuleOptions::Taken::All);
    const QCommandLineOption verbose({"v", "verbose"}, {});
    const QCommandLineOption config("config", {}, "FILE");
    const QCommandLineOption addUser("add-user", {}, "NAME");
    const QCommandLineOption role("role", {}, "ROLE");
    parser.addOptions({verbose, config, addUser, role});
    if (const std::optional<int> status = start.answer(parser, QCoreApplication::arguments(), WebUsage()))
        return *status;
    // libsodium has to be initialised before its other functions are used, and both jobs below
    // deal with password hashes.
    if (!Passwords::initialize()) {
        start.say(QStringLiteral("libsodium could not be initialised"));
        return kExitUsage;
    }
    PanelOptions options;
    // Kept beside the path because a file named by --config must exist, while the default one may
    // be missing.
    options.configGiven = parser.isSet(config);
    options.configPath = options.configGiven ? QFileInfo(parser.value(config)).absoluteFilePath()
                                             : QString::fromLatin1(kWebConfigName);
    if (parser.isSet(addUser))
        return AddUser(start, options.configPath, parser.value(addUser), parser.value(role));
    // Reached without --add-user, where a role would have no user to apply to; refusing it beats
    // ignoring it.
    if (parser.isSet(role))
        return start.refuse(QStringLiteral("--role belongs to --add-user"));
    const auto request = ModuleOptions::read(parser, ModuleOptions::Taken::All);
    if (const auto *refusal = std::get_if<QString>(&request))
        return start.refuse(*refusal);
    options.module = std::get<ModuleRequest>(request);
    SetVerboseLog(parser.isSet(verbose));
    return RunPanel(start, options);
}
