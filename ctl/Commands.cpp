#include "Commands.h"

#include "BrokerCommands.h"
#include "ClientName.h"
#include "CommandContext.h"
#include "ErrorDisplay.h"
#include "IniFile.h"
#include "LinkTexts.h"
#include "LinkWait.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleOptions.h"
#include "Output.h"
#include "PortOwner.h"
#include "RelayCommands.h"
#include "ScheduleListing.h"
#include "SettingsFile.h"
#include "Translation.h"
#include "Watch.h"

namespace {

// The module a command is for: a port named here, else the module the
// window shows, on a port or through a broker. Empty when refused, said.
std::optional<ModuleTarget> chooseTarget(const Options &options, const PanelSettings &panel)
{
    const auto chosen = ChooseModule(options.target, panel);
    if (const auto *refusal = std::get_if<QString>(&chosen)) {
        PrintError(*refusal);
        return std::nullopt;
    }
    const ModuleTarget &target = std::get<ModuleTarget>(chosen);
    if (target.everyModule()) {
        PrintError(QStringLiteral("--broker needs --module ID; kavletctl --broker %1 modules lists them")
                       .arg(options.target.broker));
        return std::nullopt;
    }
    return target;
}

// The broker, used; a failure said. The client's own news (connected,
// retrying) is not for a script.
bool useBroker(ModuleAccess &access, const RemoteSettings &broker)
{
    SetLogLevel(LogLevel::Error);
    if (access.useBroker(broker))
        return true;
    PrintError(QStringLiteral("cannot use the broker %1: %2").arg(broker.broker.host, access.brokerProblem()));
    return false;
}

// kavletctl modules: the broker named, or the window's.
int listBrokerModules(const Options &options, const PanelSettings &panel)
{
    const auto broker = PanelBroker(panel, options.target.broker, options.target.user);
    if (const auto *error = std::get_if<ConfigError>(&broker)) {
        PrintError(error->message);
        return kExitUsage;
    }
    ModuleAccess access;
    if (!useBroker(access, std::get<RemoteSettings>(broker)))
        return kExitCannotOpen;
    const int status = ListModules(access, options);
    access.finishBroker(1000);
    return status;
}

// The module reached, or why not said: the port opened (a watch also waits
// for a device that is missing), or the broker's answer.
bool reached(ModuleAccess &access, ModuleLink &link, const Options &options, const ModuleTarget &target, QString &where)
{
    if (target.broker) {
        where = link.report().title;
        return BrokerAnswers(access, link);
    }
    const LinkReport opened = link.report();
    where = target.choice.device.isEmpty() ? PortLabel(target.choice.comPort, opened.device) : target.choice.device;
    if (opened.state != LinkState::Closed || (options.verb == Options::Verb::Watch && opened.waiting))
        return true;
    PrintError(OpenFailureText(access, opened, where));
    return false;
}

// The command itself, once the module is reached; the names are those of
// whoever holds the port: this file's, or the bridge's.
int runOnModule(ModuleLink &link, const Options &options, const PanelSettings &panel, bool throughBroker,
                const QString &where)
{
    if (throughBroker && !link.report().isUp()) {
        const LinkReport report = link.report();
        PrintError(report.moduleKnown ? LinkTexts::status(report)
                                      : LinkTexts::problem(report) + QStringLiteral(" (kavletctl modules lists them)"));
        return kExitNoAnswer;
    }
    Options resolved = options;
    if (const auto error = ResolveChannels(resolved, ChannelNames(link.setup()))) {
        QString message = error->message;
        Options local = options;
        if (throughBroker && !ResolveChannels(local, ChannelNames(panel.channels)))
            message += QStringLiteral("; names through a broker come from the bridge's [Channels]");
        PrintUsageError(message);
        return kExitUsage;
    }
    if (options.verb == Options::Verb::Schedule)
        return ListSchedule(link.setup(), options);
    CommandContext context(link, resolved, where);
    RelayCommands relays(context);
    switch (options.verb) {
    case Options::Verb::Get:
        return relays.get();
    case Options::Verb::Set:
        return relays.set();
    case Options::Verb::Pulse:
        return relays.pulse();
    case Options::Verb::Watch:
        return Watch(context).run();
    default:
        return kExitUsage;
    }
}

} // namespace

int RunCommand(const Options &options)
{
    // Line errors (a malformed message) are said on standard error.
    SetExceptionDisplay([](const QString &text) { PrintError(text); });
    // The words shared with the window, in English.
    InstallTranslation(QStringLiteral("en"));
    const PanelSettings panel = ReadPanelSettings(IniFile(QString::fromLatin1(kSettingsFileName)));
    if (!panel.errors.isEmpty()) {
        for (const QString &error : panel.errors)
            PrintError(error);
        return kExitUsage;
    }
    if (options.verb == Options::Verb::Modules)
        return listBrokerModules(options, panel);
    const std::optional<ModuleTarget> target = chooseTarget(options, panel);
    if (!target)
        return kExitUsage;
    if (options.verb == Options::Verb::Schedule && !target->broker)
        return ListSchedule(panel.channels, options);

    ModuleAccess access;
    access.setRequester(ClientName::local(QStringLiteral("kavletctl")), ClientName::remote(QStringLiteral("kavletctl")));
    // A watch takes up an adapter plugged back in, and notices a module gone silent.
    SetUpPortOwner(access, panel.channels, options.verb == Options::Verb::Watch ? kForWatching : kForOneCommand);
    // The owner's notices are not repeated: a relay that does not obey is
    // said on its own line. A state file it cannot use is said.
    QObject::connect(access.link(), &ModuleLink::stateFileProblem, [](const QString &problem, bool reading) {
        PrintError(LinkTexts::stateFileProblem(problem, reading));
    });
    if (target->broker && !useBroker(access, *target->broker))
        return kExitCannotOpen;
    ModuleLink *link = access.open(target->choice);
    QString where;
    if (!reached(access, *link, options, *target, where))
        return kExitCannotOpen;
    const int status = runOnModule(*link, options, panel, target->broker.has_value(), where);
    // The owner of the port ends: what is due to go off goes off first. A
    // get switches nothing, and --no-wait leaves its relay as it said.
    if (options.verb != Options::Verb::Get && !options.noWait)
        access.stop();
    // A goodbye, so that the broker has everything sent and closes cleanly.
    access.finishBroker(1000);
    return status;
}
