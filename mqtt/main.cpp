#include "Bridge.h"
#include "BridgeConfig.h"
#include "ErrorDisplay.h"
#include "ExitStatus.h"
#include "IniFile.h"
#include "Interrupt.h"
#include "LinkTexts.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleTopics.h"
#include "MqttClient.h"
#include "RetainedSubscription.h"
#include "SettingsFile.h"
#include "Translation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>

#include <cstdio>

namespace {

// How long --remove waits for the broker.
constexpr int kRemoveWaitMs = 30000;

// Clears what a bridge of this configuration keeps on the broker; while
// that bridge runs (its status online), only when forced.
int removeFromBroker(const BridgeConfig &config, const QString &deviceId, bool force)
{
    MqttClient client(config.broker);
    const ModuleTopics topics(config.prefix, deviceId);
    QEventLoop loop;
    int status = kExitBroker;
    bool bridgeRuns = false;
    const auto retire = [&] {
        if (bridgeRuns && !force) {
            Log(LogLevel::Error, QStringLiteral("the bridge of %1 runs (its status is online): stop it first, "
                                                "or give --force to remove what it keeps all the same")
                                     .arg(deviceId));
            client.finish(5000);
            status = kExitNoAnswer;
            loop.quit();
            return;
        }
        const QStringList retained = Bridge::retainedTopics(config, deviceId);
        for (const QString &topic : retained)
            client.publish(topic, QByteArray(), true);
        client.finish(5000);
        Log(LogLevel::Info, QStringLiteral("removed %1 retained topics of %2").arg(retained.size()).arg(deviceId));
        status = kExitDone;
        loop.quit();
    };
    // The bridge's status as the broker keeps it, before anything is cleared.
    const RetainedSubscription statusKept(&client, {topics.status()});
    QObject::connect(&client, &MqttClient::messageReceived, &loop,
                     [&](const QString &topic, const QByteArray &payload, bool) {
                         if (topic == topics.status())
                             bridgeRuns = payload.trimmed() == Payload::kOnline;
                     });
    // Out of the library's callback, inside which finish() cannot wait.
    QObject::connect(&statusKept, &RetainedSubscription::complete, &loop, [&] { QTimer::singleShot(0, &loop, retire); });
    QObject::connect(&client, &MqttClient::connectFailed, &loop, [&] {
        if (client.failure() == MqttClient::Failure::Refused)
            loop.quit();
    });
    QTimer::singleShot(kRemoveWaitMs, &loop, [&] {
        Log(LogLevel::Error, QStringLiteral("the broker did not take the connection within %1 s").arg(kRemoveWaitMs / 1000));
        loop.quit();
    });
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &loop, &QEventLoop::quit);
    if (!client.start())
        return kExitBroker;
    if (status == kExitBroker && !Interrupt::happened())
        loop.exec();
    return status;
}

QString usage()
{
    return QStringLiteral(R"(Usage: kavlet-mqtt [--config PATH] [--verbose] [--remove [--force]]

Bridges one Kavlet module to an MQTT broker: its inputs and relays as
retained state topics, its relays switched by command topics, Home Assistant
discovery. Runs until SIGTERM or Ctrl-C, then says offline.

Options:
  --config PATH  the configuration file, which must exist; a relative path is
                 taken from the current folder (default, and then optional:
                 $XDG_CONFIG_HOME/kavlet-mqtt.ini)
  -v, --verbose  log every message to and from the broker and every frame
                 on the serial line
  --remove       clear from the broker what this configuration's bridge keeps
                 there (Home Assistant's entities, states, status,
                 availability, info), then exit; the port is not opened.
                 Refused while that bridge runs (its status is online)
  --force        with --remove: clear it also while the bridge runs
  -h, --help     print this help
  -V, --version  print the version

Configuration (INI), with defaults:
  [Mqtt]
  Host=localhost        the broker
  Port=1883
  ClientId=             empty: the library makes one
  User=                 and Password=, when the broker asks for them; a file
  Password=             holding a password must be readable by its owner
                        alone (chmod 600), or the bridge refuses it
  CaFile=               TLS when set (a CA certificate file)
  CertFile=             and KeyFile=, for a client certificate
  KeyFile=
  Prefix=kavlet         topics are <Prefix>/<DeviceId>/...
  DeviceId=             default: the host name and the port, e.g. cabinet_com2
  Name=                 the device's name in Home Assistant (default Kavlet <DeviceId>)
  Discovery=1           Home Assistant discovery (0 off, and what was announced
                        is cleared)
  DiscoveryPrefix=homeassistant
  RefreshSeconds=60     read every channel again this often (0 off)
  LostAfterSeconds=60   without the broker this long, relays with
                        Relay<n>WhenBrokerLost= are switched, once
  [Module]
  Port=2                a COM number, mapped by [Ports] COMn of this file or of
                        Kavlet.Ini as the window does; default the window's port
  Device=               a device path, e.g. /dev/serial/by-id/...; wins over Port
  [Ports]
  COM2=/dev/ttyUSB0
  [Channels]            names and rules, the keys of Kavlet.Ini; the bridge
                        runs schedules, input rules and pending offs

Topics:
  <Prefix>/<DeviceId>/input/<1-4>/state    ON or OFF, retained
  <Prefix>/<DeviceId>/relay/<1-4>/state    ON or OFF, retained
  <Prefix>/<DeviceId>/relay/<1-4>/set      ON, OFF or TOGGLE; retained commands are ignored;
                                           or {"state":"ON","client":"<who>"}
  <Prefix>/<DeviceId>/relay/<1-4>/pulse    milliseconds (1 to 86400000): on, and off again
                                           after that time, which the bridge keeps;
                                           or {"ms":500,"client":"<who>"}
  <Prefix>/<DeviceId>/relay/<1-4>/remaining  seconds until a timed relay's off, 0 when done
  <Prefix>/<DeviceId>/relay/<1-4>/next     the schedule's next switch, retained:
                                           "2027-03-29T06:30:00+02:00 on"
  <Prefix>/<DeviceId>/refresh              any payload: every channel read and published again
  <Prefix>/<DeviceId>/event                each change with its source and client, JSON,
                                           not retained: {"time", "kind", "channel", "name",
                                           "state", "previous", "source", "client"}
  <Prefix>/<DeviceId>/info                 {"id", "port", "version", "channels", "name",
                                           "host", "token"}, retained, kept after a stop
  <Prefix>/<DeviceId>/status               online/offline (the last will): the bridge
  <Prefix>/<DeviceId>/availability         online/offline: the module answers or not
  <Prefix>/<DeviceId>/link                 answering, silent, away or closed: how the module
                                           stands, retained; cleared at a clean stop

Exit status: 0 stopped by a signal (or --remove done), 1 --remove refused
while the bridge runs, 2 usage or configuration error (a misspelt key or
section too), or another running bridge holds the DeviceId, 3 the module's port cannot be opened (permission, in use, not a
serial device), 4 the MQTT client could not be set up (with --remove: the
broker did not take the connection, or refused the login).
A device that is missing is waited for; one that goes away is reopened when back.
)");
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event loop: the bridge uses nothing of GLib's, which costs
    // memory and a little time at every turn of the loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, {});
    const QCommandLineOption version({"V", "version"}, {});
    const QCommandLineOption verbose({"v", "verbose"}, {});
    const QCommandLineOption remove("remove", {});
    const QCommandLineOption force("force", {});
    const QCommandLineOption config("config", {}, "PATH");
    parser.addOptions({help, version, verbose, remove, force, config});
    const auto refuse = [](const QString &why) {
        std::fprintf(stderr, "kavlet-mqtt: %s\nTry 'kavlet-mqtt --help'.\n", why.toLocal8Bit().constData());
        return kExitUsage;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(usage().toLocal8Bit().constData(), stdout);
        return kExitDone;
    }
    if (parser.isSet(version)) {
        std::printf("kavlet-mqtt %s\n", KAVLET_VERSION);
        return kExitDone;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unknown argument %1").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(force) && !parser.isSet(remove))
        return refuse(QStringLiteral("--force belongs to --remove"));
    if (parser.isSet(config) && parser.value(config).isEmpty())
        return refuse(QStringLiteral("--config needs a path"));
    SetVerboseLog(parser.isSet(verbose));
    // The words shared with the window, in English.
    InstallTranslation(QStringLiteral("en"));

    // A file named on the command line is where the user is, and must be
    // there; only the default one may be missing.
    const auto loaded = parser.isSet(config)
                            ? LoadBridgeConfig(QFileInfo(parser.value(config)).absoluteFilePath(), ConfigFile::Required)
                            : LoadBridgeConfig(QString::fromLatin1(kBridgeConfigName), ConfigFile::Optional);
    if (const auto *error = std::get_if<ConfigError>(&loaded)) {
        for (const QString &line : error->message.split(u'\n'))
            Log(LogLevel::Error, line);
        return kExitUsage;
    }
    const BridgeConfig &bridgeConfig = std::get<BridgeConfig>(loaded);
    SetExceptionDisplay([](const QString &text) { Log(LogLevel::Warning, text); });

    // The module's port: a device, or a COM number mapped as the window maps
    // it, by this file's [Ports] first.
    ModuleChoice choice;
    choice.comPort = bridgeConfig.comPort != 0 ? bridgeConfig.comPort : SavedComNumber();
    choice.device = bridgeConfig.device;
    if (choice.device.isEmpty()) {
        // The COM number mapped by this file first: still called so.
        choice.device = MappedDevice(IniFile(bridgeConfig.file), choice.comPort);
        choice.title = PortTitle(choice.comPort);
    }
    const QString deviceId = bridgeConfig.deviceId.isEmpty()
                                 ? DefaultDeviceId(QSysInfo::machineHostName(), choice.comPort, bridgeConfig.device)
                                 : bridgeConfig.deviceId;
    if (parser.isSet(remove))
        return removeFromBroker(bridgeConfig, deviceId, parser.isSet(force));

    ModuleAccess access;
    access.setAutoReopen(true);
    if (VerboseLog())
        access.setFrameTrace([](const QString &frame) { Log(LogLevel::Debug, frame); });
    // Said also while the port opens: offs an earlier owner left.
    QObject::connect(access.link(), &ModuleLink::notice, [](const QString &text) { Log(LogLevel::Warning, text); });
    QObject::connect(access.link(), &ModuleLink::stateFileProblem, [](const QString &problem, bool reading) {
        Log(LogLevel::Warning, LinkTexts::stateFileProblem(problem, reading));
    });
    ModuleLink *link = access.open(choice);
    const LinkReport opened = link->report();
    // A device named in the file is called by its path alone.
    const QString portName = bridgeConfig.device.isEmpty() ? PortLabel(choice.comPort, opened.device) : bridgeConfig.device;
    if (opened.state == LinkState::Closed) {
        if (opened.failure != OpenFailure::NoDevice) {
            Log(LogLevel::Error,
                QStringLiteral("cannot open %1: %2")
                    .arg(portName, LinkTexts::failureReason(opened.failure, SerialDevice::ownership(opened.device),
                                                            opened.holder)));
            return kExitCannotOpen;
        }
        Log(LogLevel::Warning, QStringLiteral("%1: no such device; waiting for it").arg(portName));
    } else {
        Log(LogLevel::Info, QStringLiteral("opened %1").arg(portName));
    }

    BrokerSettings settings = bridgeConfig.broker;
    settings.willTopic = ModuleTopics(bridgeConfig.prefix, deviceId).status();
    settings.willPayload = Payload::kOffline;
    MqttClient client(settings);
    Bridge bridge(bridgeConfig, deviceId, &access, &client);
    bridge.setPortName(bridgeConfig.device.isEmpty() ? PortTitle(choice.comPort) : bridgeConfig.device);
    bridge.setHost(QSysInfo::machineHostName());
    int status = kExitDone;
    QObject::connect(&bridge, &Bridge::refused, &application, [&](const QString &why) {
        Log(LogLevel::Error, why);
        // What waits to go off goes off; nothing was said on the broker.
        access.stop();
        status = kExitUsage;
        application.exit(kExitUsage);
    });
    Log(LogLevel::Info, QStringLiteral("device id %1, topics under %2/").arg(deviceId, bridge.baseTopic()));

    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &application, [&] {
        Log(LogLevel::Info, QStringLiteral("stopping"));
        bridge.stop();
        application.quit();
    });
    bridge.start();
    if (!client.start())
        return kExitBroker;
    if (Interrupt::happened())
        return kExitDone;
    const int ended = application.exec();
    return status != kExitDone ? status : ended;
}
