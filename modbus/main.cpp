/*
 * Turns the command line into options and hands them to RunModbus(), whose result is the exit
 * status.
 */
#include "Log.h"
#include "ModbusStart.h"
#include "ModbusUsage.h"
#include "ProgramStart.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    const ProgramStart start("kavlet-modbus");
    // Comes before the application object, since Qt sets up the main thread's event dispatcher
    // while constructing that.
    ProgramStart::preferQtEventLoop();
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    ProgramStart::addHelpAndVersion(parser);
    ModuleOptions::addTo(parser, ModuleOptions::Taken::All);
    const QCommandLineOption verbose({"v", "verbose"}, {});
    const QCommandLineOption config("config", {}, "FILE");
    parser.addOptions({verbose, config});
    if (const std::optional<int> status = start.answer(parser, QCoreApplication::arguments(), ModbusUsage()))
        return *status;
    ModbusOptions options;
    options.configGiven = parser.isSet(config);
    // A given path is fixed against the current folder at once; the default stays a bare name, and
    // configGiven tells the two apart.
    options.configPath = options.configGiven ? QFileInfo(parser.value(config)).absoluteFilePath()
                                             : QStringLiteral("kavlet-modbus.ini");
    const auto request = ModuleOptions::read(parser, ModuleOptions::Taken::All);
    // A string in the variant is the reason for refusal; it has to be ruled out before std::get
    // below, which would throw.
    if (const auto *refusal = std::get_if<QString>(&request))
        return start.refuse(*refusal);
    options.module = std::get<ModuleRequest>(request);
    SetVerboseLog(parser.isSet(verbose));
    return RunModbus(start, options);
}
