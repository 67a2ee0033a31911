/*
 * Prepares a ModuleAccess for the program that is to own the port, and words the failure when the
 * port cannot be opened. SetUpPortOwner passes the duties on and connects the link's messages to
 * the caller. OpenFailureText adds advice chosen by which program holds the port.
 */
#include "PortOwner.h"

#include "LinkTexts.h"
#include "Log.h"
#include "ModuleLink.h"

namespace {

// A port is one program's: the way to share a module is a bridge that
// holds the port, and everyone else on its broker.
QString sharingHint(const ModuleAccess &access, const SerialDevice::Holder &holder)
{
    // Shared by the three holders below that keep the port without publishing the module on a
    // broker.
    const QString share = QStringLiteral("; to share the module, let kavlet-mqtt hold the port, with a broker on this "
                                         "machine, and reach it through the broker: kavletctl --broker localhost "
                                         "--module ID, and the window's Port menu (see man kavlet-mqtt)");
    if (holder.program == QStringLiteral("kavlet"))
        return QStringLiteral("; the window holds the port while it is open") + share;
    if (holder.program == QStringLiteral("kavletctl"))
        return QStringLiteral("; a kavletctl watch holds the port for as long as it runs") + share;
    if (holder.program == QStringLiteral("kavlet-web"))
        return QStringLiteral("; kavlet-web holds the port for as long as it runs") + share;
    // For a holder not known by name there is no advice, and the failure text stands alone.
    if (holder.program != QStringLiteral("kavlet-mqtt"))
        return QString();
    // When the holding bridge is known, the hint is a command ready to use, such as "--broker
    // localhost:1883 --module cab"; otherwise it keeps the placeholders.
    if (const auto bridge = access.holdingBridge()) {
        return QStringLiteral("; the bridge publishes the module on its broker: kavletctl --broker %1:%2 --module %3")
            .arg(bridge->host)
            .arg(bridge->port)
            .arg(bridge->id);
    }
    return QStringLiteral("; the bridge publishes the module on its broker: kavletctl --broker HOST --module ID");
}

} // namespace

void SetUpPortOwner(ModuleAccess &access, const ChannelSetup &channels, OwnerDuties duties,
                    const std::function<void(const QString &)> &say)
{
    access.setChannels(channels);
    // Each duty is set whether true or false, so a second call replaces what an earlier one turned
    // on.
    access.setAutoReopen(duties.reopen);
    access.setWatchingPresence(duties.watchPresence);
    access.setAutomation(duties.rules);
    // Asked once, at set-up; turning verbose logging on later does not add the trace.
    if (VerboseLog())
        access.setFrameTrace([](const QString &frame) { Log(LogLevel::Debug, frame); });
    // Calling an empty std::function throws, so nothing is connected without one.
    if (!say)
        return;
    // Said also while the port opens: offs an earlier owner left.
    QObject::connect(access.link(), &ModuleLink::notice, access.link(), say);
    // The link is also the context object, so the connection ends with it. The lambda keeps its
    // own copy of say, and whatever say refers to must live as long as the link.
    QObject::connect(access.link(), &ModuleLink::stateFileProblem, access.link(),
                     [say](const QString &problem, bool reading) { say(LinkTexts::stateFileProblem(problem, reading)); });
}

QString OpenFailureText(const ModuleAccess &access, const LinkReport &report, const QString &where)
{
    QString text = QStringLiteral("cannot open %1: %2")
                       .arg(where, LinkTexts::failureReason(report.failure, SerialDevice::ownership(report.device),
                                                            report.holder));
    if (report.failure == OpenFailure::InUse)
        text += sharingHint(access, report.holder);
    return text;
}
