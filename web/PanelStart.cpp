#include "PanelStart.h"

#include "ErrorDisplay.h"
#include "ExitStatus.h"
#include "IniFile.h"
#include "Interrupt.h"
#include "Log.h"
#include "ModuleLink.h"
#include "ModuleSite.h"
#include "Passwords.h"
#include "PortOwner.h"
#include "ProgramStart.h"
#include "ServerTls.h"
#include "Sites.h"
#include "WebServer.h"
#include "WebSettings.h"

#include <QCoreApplication>

namespace {

// The panel's own settings, with HTTPS checked whole now: nothing about
// them fails once the panel runs.
struct Loaded
{
    WebSettings settings;
    std::optional<QSslConfiguration> tls;
};

std::optional<Loaded> loadSettings(const ProgramStart &start, const PanelOptions &options)
{
    const auto loaded = LoadWebSettings(options.configPath, options.configGiven);
    if (const auto *error = std::get_if<ConfigError>(&loaded)) {
        start.say(error->message);
        return std::nullopt;
    }
    Loaded result{std::get<WebSettings>(loaded), std::nullopt};
    if (result.settings.users.isEmpty()) {
        start.say(QStringLiteral("%1 has no user; add one with: kavlet-web%2 --add-user NAME --role operator")
                      .arg(result.settings.file,
                           options.configGiven ? QStringLiteral(" --config ") + options.configPath : QString()));
        return std::nullopt;
    }
    if (result.settings.https()) {
        const auto tls = LoadServerTls(result.settings.certFile, result.settings.keyFile);
        if (const auto *problem = std::get_if<QString>(&tls)) {
            start.say(*problem);
            return std::nullopt;
        }
        result.tls = std::get<QSslConfiguration>(tls);
    }
    QList<QByteArray> hashes;
    for (const WebUser &user : result.settings.users)
        hashes.append(user.hash);
    Passwords::matchCostsOf(hashes);
    return result;
}

// The one module the panel shows, opened: on a port of this machine it
// holds the port and keeps its rules, as the window does.
std::variant<Sites *, int> openModule(const ProgramStart &start, const ModuleTarget &target, const PanelSettings &panel)
{
    auto *access = new ModuleAccess;
    access->setRecordingLinkChanges(true);
    if (target.broker) {
        if (!access->useBroker(*target.broker)) {
            start.say(QStringLiteral("cannot use the broker %1: %2").arg(target.broker->broker.host, access->brokerProblem()));
            delete access;
            return kExitCannotOpen;
        }
    } else {
        SetUpPortOwner(*access, panel.channels, kForKeeping, [](const QString &text) { Log(LogLevel::Warning, text); });
    }
    const LinkReport opened = access->open(target.choice)->report();
    if (!target.broker && opened.state == LinkState::Closed && !opened.waiting) {
        start.say(OpenFailureText(*access, opened, opened.title));
        delete access;
        return kExitCannotOpen;
    }
    Log(LogLevel::Info, QStringLiteral("module: %1").arg(opened.title));
    return new Sites(new ModuleSite(access, target.choice.module));
}

std::variant<Sites *, int> openSites(const ProgramStart &start, const ModuleRequest &request)
{
    const PanelSettings panel = ReadPanelSettings(IniFile(QString::fromLatin1(kSettingsFileName)));
    if (!panel.errors.isEmpty()) {
        start.say(panel.errors.join(u'\n'));
        return kExitUsage;
    }
    const auto chosen = ChooseModule(request, panel);
    if (const auto *error = std::get_if<QString>(&chosen)) {
        start.say(*error);
        return kExitUsage;
    }
    const ModuleTarget &target = std::get<ModuleTarget>(chosen);
    if (!target.everyModule())
        return openModule(start, target, panel);
    Log(LogLevel::Info, QStringLiteral("every module on the broker %1:%2").arg(target.broker->broker.host).arg(target.broker->broker.port));
    return new Sites(*target.broker);
}

QString listenAddress(const WebSettings &settings, quint16 port)
{
    const QString host = settings.address.protocol() == QAbstractSocket::IPv4Protocol
                             ? settings.address.toString()
                             : QStringLiteral("[%1]").arg(settings.address.toString());
    return QStringLiteral("%1://%2:%3/").arg(settings.https() ? QStringLiteral("https") : QStringLiteral("http"), host).arg(port);
}

// The port's owner ends: what waits to go off goes off first.
void stopSites(Sites &sites)
{
    for (ModuleSite *site : sites.all()) {
        site->access().stop();
        site->access().finishBroker(1000);
    }
    if (sites.directory())
        sites.directory()->finishBroker(1000);
}

int serve(const ProgramStart &start, const Loaded &loaded, Sites &sites)
{
    WebServer server(loaded.settings, &sites, Clock().steadyMs);
    if (const QString problem = server.start(loaded.tls); !problem.isEmpty()) {
        start.say(QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(loaded.settings.address.toString())
                      .arg(loaded.settings.port)
                      .arg(problem));
        stopSites(sites);
        return kExitCannotOpen;
    }
    Log(LogLevel::Info, QStringLiteral("listening on %1").arg(listenAddress(loaded.settings, server.port())));
    const Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::requested, qApp, [] {
        Log(LogLevel::Info, QStringLiteral("stopping"));
        QCoreApplication::quit();
    });
    if (!Interrupt::happened())
        QCoreApplication::exec();
    stopSites(sites);
    return kExitDone;
}

} // namespace

int RunPanel(const ProgramStart &start, const PanelOptions &options)
{
    const std::optional<Loaded> loaded = loadSettings(start, options);
    if (!loaded)
        return kExitUsage;
    SetExceptionDisplay([](const QString &text) { Log(LogLevel::Warning, text); });
    auto sites = openSites(start, options.module);
    if (const int *status = std::get_if<int>(&sites))
        return *status;
    const std::unique_ptr<Sites> owned(std::get<Sites *>(sites));
    return serve(start, *loaded, *owned);
}
