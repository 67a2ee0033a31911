/*
 * Turns the command line into BridgeOptions and hands them to RunBridge(), whose result is the
 * exit status. Help, version and refused option combinations end the program before that.
 */
#include "BridgeConfig.h"
#include "BridgeStart.h"
#include "BridgeUsage.h"
#include "Log.h"
#include "ProgramStart.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    const ProgramStart start("kavlet-mqtt");
    // Must come before QCoreApplication, which sets up its event dispatcher when constructed.
    ProgramStart::preferQtEventLoop();
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    ProgramStart::addHelpAndVersion(parser);
    const QCommandLineOption verbose({"v", "verbose"}, {});
    const QCommandLineOption remove("remove", {});
    const QCommandLineOption force("force", {});
    const QCommandLineOption config("config", {}, "PATH");
    parser.addOptions({verbose, remove, force, config});
    if (const std::optional<int> status = start.answer(parser, QCoreApplication::arguments(), BridgeUsage()))
        return *status;
    if (parser.isSet(force) && !parser.isSet(remove))
        return start.refuse(QStringLiteral("--force belongs to --remove"));
    // An empty argument still counts as set, so its value is tested too.
    if (parser.isSet(config) && parser.value(config).isEmpty())
        return start.refuse(QStringLiteral("--config needs a path"));
    SetVerboseLog(parser.isSet(verbose));
    BridgeOptions options;
    options.configGiven = parser.isSet(config);
    // A given path is fixed against the folder at start; without one, the bare name goes on with
    // configGiven false.
    options.configPath = options.configGiven ? QFileInfo(parser.value(config)).absoluteFilePath()
                                             : QString::fromLatin1(kBridgeConfigName);
    options.remove = parser.isSet(remove);
    options.force = parser.isSet(force);
    return RunBridge(options);
}
