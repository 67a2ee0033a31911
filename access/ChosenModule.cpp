/*
 * Turns a settings file and a module request into an opened module, for programs that end with an
 * exit status. ChooseFromSettings comes first and yields the settings together with the target;
 * OpenChosenModule takes that pair and opens the port or the module on the broker. Each returns a
 * variant: the result, or the exit status after the reason was given to start.say.
 */
#include "ChosenModule.h"

#include "ExitStatus.h"
#include "IniFile.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "PortOwner.h"
#include "ProgramStart.h"
#include "SettingsKeys.h"

std::variant<ChosenModule, int> ChooseFromSettings(const ProgramStart &start, const ModuleRequest &request)
{
    PanelSettings panel = ReadPanelSettings(IniFile(QString::fromLatin1(kSettingsFileName)));
    if (!panel.errors.isEmpty()) {
        start.say(panel.errors.join(u'\n'));
        return kExitUsage;
    }
    const auto chosen = ChooseModule(request, panel);
    if (const auto *error = std::get_if<QString>(&chosen)) {
        start.say(*error);
        return kExitUsage;
    }
    return ChosenModule{panel, std::get<ModuleTarget>(chosen)};
}

std::variant<ModuleAccess *, int> OpenChosenModule(const ProgramStart &start, const ChosenModule &chosen)
{
    const ModuleTarget &target = chosen.target;
    // Each early return deletes the access; release() at the end hands it to the caller, who then
    // owns it.
    auto access = std::make_unique<ModuleAccess>();
    access->setRecordingLinkChanges(true);
    if (target.broker) {
        if (!access->useBroker(*target.broker)) {
            start.say(QStringLiteral("cannot use the broker %1: %2").arg(target.broker->broker.host, access->brokerProblem()));
            return kExitCannotOpen;
        }
    } else {
        SetUpPortOwner(*access, chosen.panel.channels, kForKeeping, [](const QString &text) { Log(LogLevel::Warning, text); });
    }
    // The broker must be in use by now: without one, open returns null for a module.
    const LinkReport opened = access->open(target.choice)->report();
    // A closed port whose report says it is waiting is no failure, and the program goes on.
    if (!target.broker && opened.state == LinkState::Closed && !opened.waiting) {
        start.say(OpenFailureText(*access, opened, opened.title));
        return kExitCannotOpen;
    }
    Log(LogLevel::Info, QStringLiteral("module: %1").arg(opened.title));
    return access.release();
}

ModuleAccess *OpenModuleOnBroker(const RemoteSettings &broker, const QString &id)
{
    auto *access = new ModuleAccess;
    access->setRecordingLinkChanges(true);
    access->useBroker(broker);
    access->openModule(id);
    return access;
}
