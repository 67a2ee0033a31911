#include "ChannelSetup.h"
#include "ErrorDisplay.h"
#include "ExitStatus.h"
#include "IniFile.h"
#include "Interrupt.h"
#include "LinkTexts.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleSite.h"
#include "ModuleTopics.h"
#include "PanelSettings.h"
#include "Passwords.h"
#include "ServerTls.h"
#include "SettingsFile.h"
#include "Sites.h"
#include "WebServer.h"
#include "WebSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr char kWebConfigName[] = "kavlet-web.ini";

QString usage()
{
    return QStringLiteral(R"(Usage: kavlet-web [--config FILE] [--port N | --device PATH | --broker HOST[:PORT] [--module ID]]
       kavlet-web [--config FILE] --add-user NAME --role operator|viewer

The Kavlet panel in a browser, a phone's too, behind a login. On a port of
this machine it holds the port and keeps the rules of Kavlet.Ini's
[Channels], as the window does; through a broker it shows every module
there, or the one given. Runs until SIGTERM or Ctrl-C.

Options:
  --config FILE     the settings file, which must exist (default, and then
                    optional: $XDG_CONFIG_HOME/kavlet-web.ini)
  --port N          the module on COM N, mapped as the window maps it
  --device PATH     the module on this device
  --broker HOST[:PORT]
                    every module on this broker ([Mqtt] of Kavlet.Ini for the
                    rest; the password from $KAVLET_MQTT_PASSWORD)
  --module ID       only this module of the broker
  --user NAME       the broker's login
  --add-user NAME   add the user (or set the password and role of one there),
                    reading the password from standard input (asked twice on
                    a terminal), and exit
  --role ROLE       with --add-user: operator (switches) or viewer (sees)
  -v, --verbose     log every frame on the serial line
  -h, --help        print this help
  -V, --version     print the version
With none of --port, --device and --broker, the module the window shows
(Kavlet.Ini [Comunications]).

Settings (INI), with defaults:
  [Web]
  Listen=127.0.0.1:8080  the address and port; one beyond this machine needs HTTPS
  CertFile=              HTTPS: the certificate (PEM, with its chain)
  KeyFile=               and its private key (PEM)
  SessionMinutes=60      a session ends after this long without a request
  ServerNames=           host names the panel is reached by besides its address
                         (a request for any other host is refused, 421)
  [Users]
  NAME=ROLE:HASH         written by --add-user; the file must then be readable
                         by its owner alone (chmod 600)

Interface (each needs the session's cookie, or Basic login over HTTPS or
loopback; a change needs the panel's own Origin with a cookie, and an operator):
  GET  /api/module       the whole state as JSON
  POST /api/relay/N      {"state":"ON"}, {"state":"OFF"} or {"pulse_ms":500}
  POST /api/refresh      every channel read again
  GET  /api/modules      through a broker without --module: its modules;
                         each module's own under /modules/ID/ (its page, api/...)

Logins: five failures for a user (from any address) or from an address
(for any user) make that user or address wait 30 s, each further failure
twice as long, up to 15 minutes; other users and addresses are not held.
A success forgets that user's failures from that address. At most two
passwords are checked at once; more are answered 429 with Retry-After.

Limits: a request's head 16 KiB and 100 headers (431, 414), its body
64 KiB (413); a TLS handshake, a request's head and its body 10 s each, an
idle connection 60 s; 16 connections without a login from one address (an
IPv6 one by its /64), 16 live connections a session.

Exit status: 0 stopped by a signal (or user added), 2 usage or settings
error (a settings file others can read or change that holds users, no user,
a user twice, a line without '=', a hash that is no Argon2id, a listener
beyond this machine without HTTPS, a certificate or key that cannot be
read, is encrypted, or that do not belong together), 3 the port or the
address cannot be used.
)");
}

int refuse(const QString &why)
{
    std::fprintf(stderr, "kavlet-web: %s\nTry 'kavlet-web --help'.\n", why.toLocal8Bit().constData());
    return kExitUsage;
}

void printError(const QString &text)
{
    std::fprintf(stderr, "kavlet-web: %s\n", text.toLocal8Bit().constData());
}

// One line of standard input, not echoed on a terminal.
std::optional<QByteArray> readSecretLine(const char *prompt)
{
#ifdef Q_OS_UNIX
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#else
    const bool terminal = false;
#endif
    std::string line;
    const bool read = bool(std::getline(std::cin, line));
#ifdef Q_OS_UNIX
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
#endif
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QByteArray::fromStdString(line);
}

bool inputIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDIN_FILENO) != 0;
#else
    return false;
#endif
}

int addUser(const QString &file, const QString &name, const QString &roleText)
{
    const std::optional<WebUser::Role> role = WebUser::parseRole(roleText);
    if (!role)
        return refuse(QStringLiteral("--role is operator or viewer"));
    const std::optional<QByteArray> password = readSecretLine("Password: ");
    if (!password || password->isEmpty()) {
        printError(QStringLiteral("no password on standard input"));
        return kExitUsage;
    }
    if (inputIsTerminal()) {
        const std::optional<QByteArray> again = readSecretLine("Again: ");
        if (again != password) {
            printError(QStringLiteral("the passwords differ; nothing written"));
            return kExitUsage;
        }
    }
    if (password->size() < 8) {
        printError(QStringLiteral("a password of fewer than 8 characters is too easy to guess"));
        return kExitUsage;
    }
    const QByteArray hash = Passwords::hash(*password);
    if (hash.isEmpty()) {
        printError(QStringLiteral("the password could not be hashed (not enough memory)"));
        return kExitUsage;
    }
    if (const QString problem = SaveUser(file, WebUser{name, *role, hash}); !problem.isEmpty()) {
        printError(problem);
        return kExitUsage;
    }
    std::fprintf(stderr, "kavlet-web: %s is %s in %s\n", name.toLocal8Bit().constData(),
                 WebUser::roleName(*role).toLocal8Bit().constData(), IniFile(file).fileName().toLocal8Bit().constData());
    return kExitDone;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, {});
    const QCommandLineOption version({"V", "version"}, {});
    const QCommandLineOption verbose({"v", "verbose"}, {});
    const QCommandLineOption config("config", {}, "FILE");
    const QCommandLineOption port("port", {}, "N");
    const QCommandLineOption device("device", {}, "PATH");
    const QCommandLineOption broker("broker", {}, "HOST");
    const QCommandLineOption module("module", {}, "ID");
    const QCommandLineOption user("user", {}, "NAME");
    const QCommandLineOption addUserOption("add-user", {}, "NAME");
    const QCommandLineOption role("role", {}, "ROLE");
    parser.addOptions({help, version, verbose, config, port, device, broker, module, user, addUserOption, role});
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(usage().toLocal8Bit().constData(), stdout);
        return kExitDone;
    }
    if (parser.isSet(version)) {
        std::printf("kavlet-web %s\n", KAVLET_VERSION);
        return kExitDone;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unknown argument %1").arg(parser.positionalArguments().constFirst()));
    if (!Passwords::initialize()) {
        printError(QStringLiteral("libsodium could not be initialised"));
        return kExitUsage;
    }
    const QString configPath = parser.isSet(config) ? QFileInfo(parser.value(config)).absoluteFilePath()
                                                    : QString::fromLatin1(kWebConfigName);
    if (parser.isSet(addUserOption))
        return addUser(configPath, parser.value(addUserOption), parser.value(role));
    if (parser.isSet(role))
        return refuse(QStringLiteral("--role belongs to --add-user"));
    const int ways = int(parser.isSet(port)) + int(parser.isSet(device)) + int(parser.isSet(broker));
    if (ways > 1)
        return refuse(QStringLiteral("give one of --port, --device and --broker"));
    if (parser.isSet(module) && !parser.isSet(broker))
        return refuse(QStringLiteral("--module needs --broker"));
    std::optional<int> comPort;
    if (parser.isSet(port)) {
        bool ok = false;
        comPort = parser.value(port).toInt(&ok);
        if (!ok || *comPort < 1 || *comPort > 255)
            return refuse(QStringLiteral("--port is a COM number from 1 to 255"));
    }
    if (parser.isSet(module) && !ModuleTopics::isUsableId(parser.value(module)))
        return refuse(QStringLiteral("--module %1 is no module id").arg(parser.value(module)));
    SetVerboseLog(parser.isSet(verbose));

    const auto loaded = LoadWebSettings(configPath, parser.isSet(config));
    if (const auto *error = std::get_if<ConfigError>(&loaded)) {
        for (const QString &line : error->message.split(u'\n'))
            printError(line);
        return kExitUsage;
    }
    const WebSettings &settings = std::get<WebSettings>(loaded);
    if (settings.users.isEmpty()) {
        printError(QStringLiteral("%1 has no user; add one with: kavlet-web%2 --add-user NAME --role operator")
                       .arg(settings.file, parser.isSet(config) ? QStringLiteral(" --config ") + configPath : QString()));
        return kExitUsage;
    }
    // HTTPS checked whole now: nothing about it fails once the panel runs.
    std::optional<QSslConfiguration> tls;
    if (settings.https()) {
        const auto loadedTls = LoadServerTls(settings.certFile, settings.keyFile);
        if (const auto *problem = std::get_if<QString>(&loadedTls)) {
            printError(*problem);
            return kExitUsage;
        }
        tls = std::get<QSslConfiguration>(loadedTls);
    }
    QList<QByteArray> hashes;
    for (const WebUser &user : settings.users)
        hashes.append(user.hash);
    Passwords::matchCostsOf(hashes);
    const PanelSettings panel = ReadPanelSettings(IniFile(QString::fromLatin1(kSettingsFileName)));
    if (!panel.errors.isEmpty()) {
        for (const QString &error : panel.errors)
            printError(error);
        return kExitUsage;
    }
    SetExceptionDisplay([](const QString &text) { Log(LogLevel::Warning, text); });

    // The module: a broker's, or the one on a port of this machine.
    ModuleChoice choice;
    choice.comPort = comPort.value_or(panel.communications.port);
    choice.device = parser.value(device);
    if (!comPort && choice.device.isEmpty() && !parser.isSet(broker))
        choice.module = panel.communications.module;
    const bool throughBroker = parser.isSet(broker) || !choice.module.isEmpty();
    std::optional<RemoteSettings> remote;
    if (throughBroker) {
        const auto brokerSettings = PanelBroker(panel, parser.value(broker), parser.value(user));
        if (const auto *error = std::get_if<ConfigError>(&brokerSettings)) {
            printError(error->message);
            return kExitUsage;
        }
        remote = std::get<RemoteSettings>(brokerSettings);
        if (parser.isSet(module))
            choice.module = parser.value(module);
    }

    Sites *sites = nullptr;
    if (throughBroker && choice.module.isEmpty()) {
        sites = new Sites(*remote, &application);
        Log(LogLevel::Info, QStringLiteral("every module on the broker %1:%2").arg(remote->broker.host).arg(remote->broker.port));
    } else {
        auto *access = new ModuleAccess;
        access->setRecordingLinkChanges(true);
        if (throughBroker) {
            if (!access->useBroker(*remote)) {
                printError(QStringLiteral("cannot use the broker %1: %2").arg(remote->broker.host, access->brokerProblem()));
                return kExitCannotOpen;
            }
        } else {
            // The port's owner, as the window is: the rules run here.
            access->setChannels(panel.channels);
            access->setAutoReopen(true);
            access->setWatchingPresence(true);
            access->setAutomation(true);
            if (VerboseLog())
                access->setFrameTrace([](const QString &frame) { Log(LogLevel::Debug, frame); });
            QObject::connect(access->link(), &ModuleLink::notice, [](const QString &text) { Log(LogLevel::Warning, text); });
            QObject::connect(access->link(), &ModuleLink::stateFileProblem, [](const QString &problem, bool reading) {
                Log(LogLevel::Warning, LinkTexts::stateFileProblem(problem, reading));
            });
        }
        ModuleLink *link = access->open(choice);
        const LinkReport opened = link->report();
        if (!throughBroker && opened.state == LinkState::Closed && !opened.waiting) {
            printError(QStringLiteral("cannot open %1: %2")
                           .arg(opened.title, LinkTexts::failureReason(opened.failure, SerialDevice::ownership(opened.device),
                                                                       opened.holder)));
            delete access;
            return kExitCannotOpen;
        }
        Log(LogLevel::Info, QStringLiteral("module: %1").arg(opened.title));
        sites = new Sites(new ModuleSite(access, choice.module), &application);
    }

    WebServer server(settings, sites, Clock().steadyMs);
    if (const QString problem = server.start(tls); !problem.isEmpty()) {
        printError(QStringLiteral("cannot listen on %1:%2: %3").arg(settings.address.toString()).arg(settings.port).arg(problem));
        for (ModuleSite *site : sites->all())
            site->access().stop();
        return kExitCannotOpen;
    }
    const QString host = settings.address.protocol() == QAbstractSocket::IPv4Protocol
                             ? settings.address.toString()
                             : QStringLiteral("[%1]").arg(settings.address.toString());
    Log(LogLevel::Info, QStringLiteral("listening on %1://%2:%3/")
                            .arg(settings.https() ? QStringLiteral("https") : QStringLiteral("http"), host)
                            .arg(server.port()));

    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, &application, [&] {
        Log(LogLevel::Info, QStringLiteral("stopping"));
        application.quit();
    });
    if (!Interrupt::happened())
        application.exec();
    // The port's owner ends: what waits to go off goes off first.
    for (ModuleSite *site : sites->all()) {
        site->access().stop();
        site->access().finishBroker(1000);
    }
    if (sites->directory())
        sites->directory()->finishBroker(1000);
    return kExitDone;
}
