/*
 * Blocks the caller in a nested event loop and tests its condition again at each signal from the
 * link.
 */
#include "LinkWait.h"

#include "ChannelSetup.h"
#include "ModuleLink.h"

#include <QEventLoop>
#include <QTimer>

bool WaitFor(ModuleLink &link, const std::function<bool()> &done, int timeoutMs)
{
    // A condition that already holds may bring no further signal to end the loop.
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    // Whatever the link says may be what is awaited.
    QObject::connect(&link, &ModuleLink::ready, &loop, check);
    QObject::connect(&link, &ModuleLink::linkChanged, &loop, check);
    QObject::connect(&link, &ModuleLink::switched, &loop, check);
    QObject::connect(&link, &ModuleLink::pulseEnded, &loop, check);
    QObject::connect(&link, &ModuleLink::stateReported, &loop, check);
    QObject::connect(&link, &ModuleLink::stateRead, &loop, check);
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked afresh, so that a condition met just as the time runs out still counts.
    return done();
}

QStringList ChannelNames(const ChannelSetup &setup)
{
    QStringList names;
    // A channel without a name keeps its place as an empty entry.
    for (const Channel &channel : Channel::all())
        names << setup.name(channel);
    return names;
}
