/*
 * Runs the panel from its settings to its end. RunPanel loads and checks the settings, opens one
 * module or a whole broker as Sites, and hands both to serve, which listens until the program is
 * told to stop. A step that fails ends the run with an exit status, so nothing listens before the
 * settings and the module are ready.
 */
#include "PanelStart.h"

#include "ChosenModule.h"
#include "ErrorDisplay.h"
#include "ExitStatus.h"
#include "ListenAddress.h"
#include "Log.h"
#include "ModuleLink.h"
#include "ModuleSite.h"
#include "Passwords.h"
#include "ProgramStart.h"
#include "ServerTls.h"
#include "Sites.h"
#include "WebServer.h"
#include "WebSettings.h"


namespace {

// The panel's own settings, with HTTPS checked whole now: nothing about
// them fails once the panel runs.
struct Loaded
{
    WebSettings settings;
    // Empty means plain HTTP; serve hands it to the server as it is.
    std::optional<QSslConfiguration> tls;
};

// Says what is wrong itself and returns nothing, which RunPanel turns into the usage status.
std::optional<Loaded> loadSettings(const ProgramStart &start, const PanelOptions &options)
{
    const auto loaded = LoadWebSettings(options.configPath, options.configGiven);
    if (const auto *error = std::get_if<ConfigError>(&loaded)) {
        start.say(error->message);
        return std::nullopt;
    }
    Loaded result{std::get<WebSettings>(loaded), std::nullopt};
    // Without a user nobody could log in, so the start ends here. The hint repeats --config when
    // it was given, so that the user is added to the same file.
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

// Gives the sites, which the caller then owns, or the exit status of what failed.
std::variant<Sites *, int> openSites(const ProgramStart &start, const ModuleRequest &request)
{
    const auto chosen = ChooseFromSettings(start, request);
    if (const int *status = std::get_if<int>(&chosen))
        return *status;
    const ModuleTarget &target = std::get<ChosenModule>(chosen).target;
    if (!target.everyModule()) {
        const auto opened = OpenChosenModule(start, std::get<ChosenModule>(chosen));
        if (const int *status = std::get_if<int>(&opened))
            return *status;
        // Ownership goes down the chain: the site takes the access as its child, and the sites
        // take the site.
        return new Sites(new ModuleSite(std::get<ModuleAccess *>(opened), target.choice.module));
    }
    Log(LogLevel::Info, QStringLiteral("every module on the broker %1:%2").arg(target.broker->broker.host).arg(target.broker->broker.port));
    // No module is opened here: the sites start from the broker alone.
    return new Sites(*target.broker);
}

// The port is passed apart from the settings, so that the log shows the one the server reports
// once it listens.
QString listenAddress(const WebSettings &settings, quint16 port)
{
    return QStringLiteral("%1://%2/").arg(settings.https() ? QStringLiteral("https") : QStringLiteral("http"),
                                         ListenAddress::hostAndPort(settings.address, port));
}

// The port's owner ends: what waits to go off goes off first.
void stopSites(Sites &sites)
{
    // Keep stop before finishBroker, so that what stopping still sends can go out before the
    // broker is finished with. The directory comes last and may be null.
    for (ModuleSite *site : sites.all()) {
        site->access().stop();
        site->access().finishBroker(1000);
    }
    if (sites.directory())
        sites.directory()->finishBroker(1000);
}

int serve(const ProgramStart &start, const Loaded &loaded, Sites &sites)
{
    // The server holds a pointer to the sites. As a local here it is destroyed before them, since
    // RunPanel owns them until serve has returned.
    WebServer server(loaded.settings, &sites, Clock().steadyMs);
    if (const QString problem = server.start(loaded.tls); !problem.isEmpty()) {
        start.say(QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(loaded.settings.address.toString())
                      .arg(loaded.settings.port)
                      .arg(problem));
        // The module is open already although nothing listens, so it is stopped just as after a
        // normal run.
        stopSites(sites);
        return kExitCannotOpen;
    }
    Log(LogLevel::Info, QStringLiteral("listening on %1").arg(listenAddress(loaded.settings, server.port())));
    ProgramStart::serveUntilStopped();
    stopSites(sites);
    return kExitDone;
}

} // namespace

int RunPanel(const ProgramStart &start, const PanelOptions &options)
{
    const std::optional<Loaded> loaded = loadSettings(start, options);
    if (!loaded)
        return kExitUsage;
    // Set before the sites are opened, so that exceptions shown from then on, the opening
    // included, go to the log.
    SetExceptionDisplay([](const QString &text) { Log(LogLevel::Warning, text); });
    auto sites = openSites(start, options.module);
    if (const int *status = std::get_if<int>(&sites))
        return *status;
    // Frees the sites on the way out, whichever status serve returns.
    const std::unique_ptr<Sites> owned(std::get<Sites *>(sites));
    return serve(start, *loaded, *owned);
}
