#include "Bridge.h"
#include "BridgeConfig.h"
#include "BrokerKeys.h"
#include "ErrorDisplay.h"
#include "IniFile.h"
#include "Interrupt.h"
#include "Kavlet.h"
#include "Log.h"
#include "MqttClient.h"
#include "OpenFailureText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QEventLoop>
#include <QHostInfo>
#include <QTimer>

#include <cstdio>

namespace {

enum ExitStatus { kExitDone = 0, kExitUsage = 2, kExitCannotOpen = 3, kExitBroker = 4 };

// How long --remove waits for the broker.
constexpr int kRemoveWaitMs = 30000;

// Clears what a bridge of this configuration keeps on the broker.
int removeFromBroker(const BridgeConfig &config, const QString &deviceId)
{
    MqttClient client(config.broker);
    QEventLoop loop;
    int status = kExitBroker;
    const auto retire = [&] {
        const QStringList topics = Bridge::retainedTopics(config, deviceId);
        for (const QString &topic : topics)
            client.publish(topic, QByteArray(), true);
        client.finish(5000);
        Log(LogLevel::Info, QStringLiteral("removed %1 retained topics of %2").arg(topics.size()).arg(deviceId));
        status = kExitDone;
        loop.quit();
    };
    // Out of the library's callback, inside which finish() cannot wait.
    QObject::connect(&client, &MqttClient::connected, &loop, [&] { QTimer::singleShot(0, &loop, retire); });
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
    if (status != kExitDone && !Interrupt::happened())
        loop.exec();
    return status;
}

QString usage()
{
    return QStringLiteral(R"(Usage: kavlet-mqtt [--config PATH] [--verbose] [--remove]

Bridges one Kavlet module to an MQTT broker: its inputs and relays as
retained state topics, its relays switched by command topics, Home Assistant
discovery. Runs until SIGTERM or Ctrl-C, then says offline.

Options:
  --config PATH  the configuration file, which must exist; a relative path is
                 taken from the current folder (default, and then optional:
                 $XDG_CONFIG_HOME/kavlet-mqtt.ini)
  --verbose      log every message to and from the broker and every frame
                 on the serial line
  --remove       clear from the broker what this configuration's bridge keeps
                 there (Home Assistant's entities, states, status,
                 availability, info), then exit; the port is not opened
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
  [Module]
  Port=2                a COM number, mapped by [Ports] COMn of this file or of
                        Kavlet.Ini as the window does; default the window's port
  Device=               a device path, e.g. /dev/serial/by-id/...; wins over Port
  [Ports]
  COM2=/dev/ttyUSB0

Topics:
  <Prefix>/<DeviceId>/input/<1-4>/state    ON or OFF, retained
  <Prefix>/<DeviceId>/relay/<1-4>/state    ON or OFF, retained
  <Prefix>/<DeviceId>/relay/<1-4>/set      ON, OFF or TOGGLE; retained commands are ignored
  <Prefix>/<DeviceId>/relay/<1-4>/pulse    milliseconds (1 to 86400000): on, and off again
                                           after that time, which the bridge keeps
  <Prefix>/<DeviceId>/refresh              any payload: every channel read and published again
  <Prefix>/<DeviceId>/info                 {"id", "port", "version"}, retained, kept after a stop
  <Prefix>/<DeviceId>/status               online/offline (the last will): the bridge
  <Prefix>/<DeviceId>/availability         online/offline: the module answers or not

Exit status: 0 stopped by a signal (or --remove done), 2 usage or configuration
error, 3 the module's port cannot be opened (permission, in use, not a serial
device), 4 the MQTT client could not be set up (with --remove: the broker did
not take the connection).
A device that is missing is waited for; one that goes away is reopened when back.
)");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString configPath = QString::fromLatin1(kDefaultConfigName);
    bool configNamed = false;
    bool remove = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(usage().toLocal8Bit().constData(), stdout);
            return kExitDone;
        }
        if (argument == "-V" || argument == "--version") {
            std::printf("kavlet-mqtt %s\n", KAVLET_VERSION);
            return kExitDone;
        }
        if (argument == "--verbose" || argument == "-v") {
            SetVerboseLog(true);
        } else if (argument == "--remove") {
            remove = true;
        } else if (argument == "--config" && i + 1 < arguments.size() && !arguments[i + 1].isEmpty()) {
            configPath = arguments[++i];
            configNamed = true;
        } else if (argument.startsWith("--config=") && argument.size() > 9) {
            configPath = argument.mid(9);
            configNamed = true;
        } else {
            std::fprintf(stderr, "kavlet-mqtt: unknown argument %s\nTry 'kavlet-mqtt --help'.\n",
                         argument.toLocal8Bit().constData());
            return kExitUsage;
        }
    }

    // A file named on the command line is where the user is, and must be
    // there; only the default one may be missing.
    const auto loaded = configNamed ? LoadBridgeConfig(QFileInfo(configPath).absoluteFilePath(), ConfigFile::Required)
                                    : LoadBridgeConfig(configPath, ConfigFile::Optional);
    if (const auto *error = std::get_if<ConfigError>(&loaded)) {
        for (const QString &line : error->message.split(u'\n'))
            Log(LogLevel::Error, line);
        return kExitUsage;
    }
    const BridgeConfig &config = std::get<BridgeConfig>(loaded);
    SetExceptionDisplay([](const QString &text) { Log(LogLevel::Warning, text); });

    // The module's port: a device, or a COM number mapped as the window maps it.
    TKavlet kavlet;
    int comPort = config.comPort;
    if (comPort == 0)
        comPort = SavedComNumber();
    QString device = config.device;
    if (device.isEmpty()) {
        device = IniFile(config.file).readString(QString::fromLatin1(SerialPortBase::kPortsSection),
                                                 QStringLiteral("COM%1").arg(comPort), QString());
    }
    if (!device.isEmpty())
        kavlet.setDevice(device);
    const QString deviceId = config.deviceId.isEmpty()
                                 ? DefaultDeviceId(QHostInfo::localHostName(), comPort, config.device)
                                 : config.deviceId;
    if (remove)
        return removeFromBroker(config, deviceId);
    kavlet.setAutoReopen(true);
    if (VerboseLog())
        kavlet.OnFrame = [](const std::string &frame) { Log(LogLevel::Debug, QString::fromStdString(frame)); };
    const QString portName = QStringLiteral("COM%1 (%2)").arg(comPort).arg(kavlet.devicePath(quint16(comPort)));
    if (!kavlet.OpenPort(quint16(comPort))) {
        if (kavlet.lastOpenFailure() != OpenFailure::NoDevice) {
            Log(LogLevel::Error, QStringLiteral("cannot open %1: %2")
                                     .arg(portName, OpenFailureText(kavlet)));
            return kExitCannotOpen;
        }
        Log(LogLevel::Warning, QStringLiteral("%1: no such device; waiting for it").arg(portName));
    } else {
        Log(LogLevel::Info, QStringLiteral("opened %1").arg(portName));
    }

    BrokerSettings settings = config.broker;
    settings.willTopic = config.prefix + u'/' + deviceId + QStringLiteral("/status");
    settings.willPayload = "offline";
    MqttClient client(settings);
    Bridge bridge(config, deviceId, &kavlet, &client);
    bridge.setPortName(config.device.isEmpty() ? QStringLiteral("COM %1").arg(comPort) : config.device);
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
    return application.exec();
}
