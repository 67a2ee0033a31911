/*
 * Waits a bounded time for a broker to respond, then either goes on or prints one error line that
 * tells a refused login from a broker out of reach. One function does so for a single module's
 * link and returns a bool, the other for the list of modules and returns an exit status. Both need
 * the broker put to use on the ModuleAccess beforehand, and both read the state again once the
 * wait ends, since a timeout ends it just as an answer does.
 */
#include "BrokerCommands.h"

#include "Arguments.h"
#include "ExitStatus.h"
#include "JsonLine.h"
#include "LinkWait.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "ModuleTopics.h"
#include "Output.h"

#include <QEventLoop>
#include <QTimer>

bool BrokerAnswers(ModuleAccess &access, ModuleLink &link)
{
    const QString where = access.brokerStatus().address;
    // A refused login or a broker away ends the wait early; in other states it runs the full 10000
    // ms and ends as "no answer".
    WaitFor(link, [&] {
        const LinkState state = link.linkState();
        return link.isReady() || state == LinkState::LoginRefused || state == LinkState::BrokerAway;
    }, kBrokerAnswerMs);
    if (link.isReady())
        return true;
    const LinkReport report = link.report();
    if (report.state == LinkState::LoginRefused)
        PrintError(report.user.isEmpty()
                       ? QStringLiteral("the broker %1 refused the login: %2").arg(where, report.problem)
                       : QStringLiteral("the broker %1 refused the login for user %2").arg(where, report.user));
    else if (report.state == LinkState::BrokerAway)
        PrintError(QStringLiteral("cannot reach the broker %1: %2").arg(where, report.problem));
    else
        PrintError(QStringLiteral("cannot reach the broker %1: no answer").arg(where));
    return false;
}

int ListModules(ModuleAccess &access, const Options &options)
{
    QEventLoop loop;
    QObject::connect(&access, &ModuleAccess::modulesReadied, &loop, &QEventLoop::quit);
    // Only a refused login quits here. Other trouble waits on, since the modules may still come
    // before the timer fires.
    QObject::connect(&access, &ModuleAccess::brokerChanged, &loop, [&] {
        if (access.brokerStatus().loginRefused)
            loop.quit();
    });
    QTimer::singleShot(kBrokerAnswerMs, &loop, &QEventLoop::quit);
    // Modules that are already there may send no further signal, and the loop would then run until
    // the timer.
    if (!access.modulesReady())
        loop.exec();
    const BrokerStatus broker = access.brokerStatus();
    if (!access.modulesReady()) {
        if (broker.loginRefused)
            PrintError(QStringLiteral("the broker %1 refused the login for user %2").arg(broker.address, broker.user));
        else
            PrintError(QStringLiteral("cannot reach the broker %1: %2")
                           .arg(broker.address, broker.problem.isEmpty() ? QStringLiteral("no answer") : broker.problem));
        return kExitCannotOpen;
    }
    // One line a module: the bridge's state, then the module's, as its
    // bridge says it ("unknown" while the bridge does not run).
    for (const ListedModule &module : access.modules()) {
        const QString online = module.bridgeRunning ? QStringLiteral("online") : QStringLiteral("offline");
        const QString state = module.module ? QString::fromLatin1(Payload::moduleState(*module.module))
                                            : QStringLiteral("unknown");
        if (options.json) {
            JsonLine line;
            line.add("id", module.id);
            if (!module.name.isEmpty())
                line.add("name", module.name);
            PrintData(line.add("online", module.bridgeRunning)
                          .add("module", state)
                          .add("port", module.port)
                          .add("version", module.version)
                          .toString());
        } else {
            // One arg call fills all five places, so that a "%1" inside a name is not replaced in
            // turn. A line reads "m1 offline unknown COM3 (Pump)", without the brackets when there
            // is no name.
            PrintData(QStringLiteral("%1 %2 %3 %4%5")
                          .arg(module.id, online, state, module.port,
                               module.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(module.name)));
        }
    }
    return kExitDone;
}

