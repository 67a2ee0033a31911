/*
 * Takes the program from its options to its exit status: settings loaded, modules opened as Units,
 * then a service and a server run on them until a signal. A step that fails gives an exit status
 * in place of its result, and that ends the run. RunModbus() owns the Units, which outlive the
 * service and the server on the stack of serve().
 */
#include "ModbusStart.h"

#include "ChosenModule.h"
#include "ErrorDisplay.h"
#include "ExitStatus.h"
#include "ListenAddress.h"
#include "Log.h"
#include "ModbusServer.h"
#include "ModbusService.h"
#include "ModbusSettings.h"
#include "ProgramStart.h"
#include "Units.h"


#include <memory>

namespace {

// The modules the choice and [Modbus] Units name, opened: one module as
// unit 1, or a gateway to the modules Units maps on the broker.
std::variant<Units *, int> openUnits(const ProgramStart &start, const ModbusSettings &settings,
                                     const ModuleRequest &request)
{
    const auto chosen = ChooseFromSettings(start, request);
    if (const int *status = std::get_if<int>(&chosen))
        return *status;
    const ModuleTarget &target = std::get<ChosenModule>(chosen).target;
    // The broker is dereferenced in this branch without a test, so everyModule() must hold only
    // for a target that has one.
    if (target.everyModule()) {
        if (settings.units.isEmpty()) {
            start.say(QStringLiteral("%1: [Modbus] Units names no module: map unit ids to the broker's modules "
                                     "(Units=1:cab-1,2:cab-2), or give --module ID")
                          .arg(settings.file));
            return kExitUsage;
        }
        Log(LogLevel::Info, QStringLiteral("a gateway to %1 modules on the broker %2:%3")
                                .arg(settings.units.size())
                                .arg(target.broker->broker.host)
                                .arg(target.broker->broker.port));
        return new Units(*target.broker, settings.units);
    }
    // Refused rather than ignored: with Units=5:cab-1 a client would ask for unit 5, while a
    // single module answers as 0, 1 and 255.
    if (!settings.units.isEmpty()) {
        start.say(QStringLiteral("%1: [Modbus] Units maps modules on a broker; the one module here is unit 1 "
                                 "(leave out Units, or --port, --device and --module)")
                      .arg(settings.file));
        return kExitUsage;
    }
    const auto opened = OpenChosenModule(start, std::get<ChosenModule>(chosen));
    if (const int *status = std::get_if<int>(&opened))
        return *status;
    return new Units(std::get<ModuleAccess *>(opened));
}

int serve(const ProgramStart &start, const ModbusSettings &settings, Units &units)
{
    // Declared before the server, which keeps a pointer to it, and so destroyed after it.
    ModbusService service(&units, settings.writeFrom);
    ModbusServer server(settings, &service);
    if (const QString problem = server.start(); !problem.isEmpty()) {
        start.say(QStringLiteral("cannot listen on %1: %2")
                      .arg(ListenAddress::hostAndPort(settings.listen.address, settings.listen.port), problem));
        // The modules were opened before the port was tried, so they are stopped on this way out
        // too.
        units.stop();
        return kExitCannotOpen;
    }
    // The port is asked of the server, since the system picks the number when the settings say 0.
    Log(LogLevel::Info, QStringLiteral("listening on %1").arg(ListenAddress::hostAndPort(settings.listen.address, server.port())));
    ProgramStart::serveUntilStopped();
    units.stop();
    return kExitDone;
}

} // namespace

int RunModbus(const ProgramStart &start, const ModbusOptions &options)
{
    const auto loaded = LoadModbusSettings(options.configPath, options.configGiven);
    if (const auto *error = std::get_if<ConfigError>(&loaded)) {
        start.say(error->message);
        return kExitUsage;
    }
    const ModbusSettings &settings = std::get<ModbusSettings>(loaded);
    // Set before the modules are opened, so that exception texts from then on go to the log.
    SetExceptionDisplay([](const QString &text) { Log(LogLevel::Warning, text); });
    auto units = openUnits(start, settings, options.module);
    if (const int *status = std::get_if<int>(&units))
        return *status;
    const std::unique_ptr<Units> owned(std::get<Units *>(units));
    return serve(start, settings, *owned);
}
