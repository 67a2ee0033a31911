#include "BridgeStart.h"

#include "Bridge.h"
#include "BridgeConfig.h"
#include "BridgeRemoval.h"
#include "ErrorDisplay.h"
#include "ExitStatus.h"
#include "IniFile.h"
#include "Interrupt.h"
#include "Log.h"
#include "ModuleLink.h"
#include "ModuleTopics.h"
#include "MqttClient.h"
#include "PortOwner.h"
#include "SettingsFile.h"
#include "Translation.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace {

// A file named on the command line is where the user is, and must be
// there; only the default one may be missing.
std::optional<BridgeConfig> loadConfig(const BridgeOptions &options)
{
    const auto loaded = options.configGiven ? LoadBridgeConfig(options.configPath, ConfigFile::Required)
                                            : LoadBridgeConfig(options.configPath, ConfigFile::Optional);
    if (const auto *error = std::get_if<ConfigError>(&loaded)) {
        for (const QString &line : error->message.split(u'\n'))
            Log(LogLevel::Error, line);
        return std::nullopt;
    }
    return std::get<BridgeConfig>(loaded);
}

// The module's port: a device, or a COM number mapped as the window maps
// it, by this file's [Ports] first (and still called so).
ModuleChoice portOf(const BridgeConfig &config)
{
    ModuleChoice choice;
    choice.comPort = config.comPort != 0 ? config.comPort : SavedComNumber();
    choice.device = config.device;
    if (choice.device.isEmpty()) {
        choice.device = MappedDevice(IniFile(config.file), choice.comPort);
        choice.title = PortTitle(choice.comPort);
    }
    return choice;
}

// The port opened, or a missing device waited for; the exit status when
// it cannot be used.
std::optional<int> openPort(ModuleAccess &access, const BridgeConfig &config, const ModuleChoice &choice)
{
    SetUpPortOwner(access, config.channels, kForBridging, [](const QString &text) { Log(LogLevel::Warning, text); });
    const LinkReport opened = access.open(choice)->report();
    // A device named in the file is called by its path alone.
    const QString portName = config.device.isEmpty() ? PortLabel(choice.comPort, opened.device) : config.device;
    if (opened.state != LinkState::Closed) {
        Log(LogLevel::Info, QStringLiteral("opened %1").arg(portName));
        return std::nullopt;
    }
    if (opened.failure != OpenFailure::NoDevice) {
        Log(LogLevel::Error, OpenFailureText(access, opened, portName));
        return kExitCannotOpen;
    }
    Log(LogLevel::Warning, QStringLiteral("%1: no such device; waiting for it").arg(portName));
    return std::nullopt;
}

int bridge(const BridgeConfig &config, const QString &deviceId, ModuleAccess &access, const ModuleChoice &choice)
{
    BrokerSettings settings = config.broker;
    settings.willTopic = ModuleTopics(config.prefix, deviceId).status();
    settings.willPayload = Payload::kOffline;
    MqttClient client(settings);
    Bridge bridge(config, deviceId, &access, &client);
    bridge.setPortName(config.device.isEmpty() ? PortTitle(choice.comPort) : config.device);
    bridge.setHost(QSysInfo::machineHostName());
    int status = kExitDone;
    QObject::connect(&bridge, &Bridge::refused, qApp, [&](const QString &why) {
        Log(LogLevel::Error, why);
        // What waits to go off goes off; nothing was said on the broker.
        access.stop();
        status = kExitUsage;
        QCoreApplication::exit(kExitUsage);
    });
    Log(LogLevel::Info, QStringLiteral("device id %1, topics under %2/").arg(deviceId, bridge.baseTopic()));
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, qApp, [&] {
        Log(LogLevel::Info, QStringLiteral("stopping"));
        bridge.stop();
        QCoreApplication::quit();
    });
    bridge.start();
    if (!client.start())
        return kExitBroker;
    if (Interrupt::happened())
        return kExitDone;
    const int ended = QCoreApplication::exec();
    return status != kExitDone ? status : ended;
}

} // namespace

int RunBridge(const BridgeOptions &options)
{
    // The words shared with the window, in English.
    InstallTranslation(QStringLiteral("en"));
    const std::optional<BridgeConfig> config = loadConfig(options);
    if (!config)
        return kExitUsage;
    SetExceptionDisplay([](const QString &text) { Log(LogLevel::Warning, text); });
    const ModuleChoice choice = portOf(*config);
    const QString deviceId = config->deviceId.isEmpty()
                                 ? DefaultDeviceId(QSysInfo::machineHostName(), choice.comPort, config->device)
                                 : config->deviceId;
    if (options.remove)
        return RemoveFromBroker(*config, deviceId, options.force);
    ModuleAccess access;
    if (const std::optional<int> failed = openPort(access, *config, choice))
        return *failed;
    return bridge(*config, deviceId, access, choice);
}
