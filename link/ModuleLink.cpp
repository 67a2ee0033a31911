#include "ModuleLink.h"

#include <QTimer>

ModuleLink::ModuleLink(QObject *parent) : QObject(parent), m_ticker(new QTimer(this))
{
    // Whole seconds, so once a second is enough; one ticker for every relay.
    m_ticker->setInterval(1000);
    connect(m_ticker, &QTimer::timeout, this, &ModuleLink::tick);
    connect(this, &ModuleLink::timedOffChanged, this, &ModuleLink::tick);
}

QList<Channel> ModuleLink::designedOrder()
{
    return Channel::relays() + Channel::inputs();
}

bool ModuleLink::toggleRelay(const Channel &relay)
{
    std::optional<bool> now = knownState(relay);
    if (!now)
        now = state(relay);
    if (!now)
        return false;
    switchRelay(relay, !*now);
    return true;
}

std::optional<qint64> ModuleLink::msUntilOff(const Channel &) const
{
    return std::nullopt;
}

std::optional<qint64> ModuleLink::secondsUntilOff(const Channel &relay) const
{
    // A timer late on a busy machine may be past its time and not yet
    // fired: the relay is on still, with a second at least to go.
    if (const std::optional<qint64> ms = msUntilOff(relay))
        return qMax<qint64>(1, (*ms + 999) / 1000);
    return std::nullopt;
}

void ModuleLink::tick()
{
    bool pending = false;
    for (const Channel &relay : Channel::relays()) {
        const int i = relay.number - 1;
        const std::optional<qint64> left = secondsUntilOff(relay);
        pending = pending || left.has_value();
        if (!left && !m_ticking[i])
            continue;
        m_ticking[i] = left.has_value();
        emit timeLeft(relay, left);
    }
    if (pending && !m_ticker->isActive())
        m_ticker->start();
    else if (!pending)
        m_ticker->stop();
}
