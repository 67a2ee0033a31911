/*
 * Watches the link that the access holds and, when it goes from down to up, queues one read of the
 * channels whose state is unknown. A replaced link is unhooked first, and its successor counts as
 * down until checked, so one that is already up is filled too.
 */
#include "AccountFill.h"

#include "ModuleAccess.h"
#include "ModuleLink.h"

#include <QTimer>

AccountFill::AccountFill(ModuleAccess *access) : QObject(access), m_access(access)
{
    connect(access, &ModuleAccess::linkReplaced, this, &AccountFill::follow);
    follow(access->link());
}

void AccountFill::follow(ModuleLink *link)
{
    if (m_followed)
        disconnect(m_followed, nullptr, this, nullptr);
    m_followed = link;
    m_wasUp = false;
    connect(link, &ModuleLink::linkChanged, this, &AccountFill::linkChanged);
    connect(link, &ModuleLink::ready, this, &AccountFill::linkChanged);
    linkChanged();
}

void AccountFill::linkChanged()
{
    const bool up = m_followed && m_followed->isReady() && m_followed->report().isUp();
    if (up && !m_wasUp && !m_queued) {
        // Not inside the change that said it.
        m_queued = true;
        QTimer::singleShot(0, this, &AccountFill::fill);
    }
    m_wasUp = up;
}

void AccountFill::fill()
{
    m_queued = false;
    // The link may have gone down since this was queued; its next rise queues a fill again.
    if (!m_followed || !m_followed->report().isUp())
        return;
    QList<Channel> unknown;
    for (const Channel &channel : ModuleLink::designedOrder()) {
        if (!m_followed->knownState(channel))
            unknown.append(channel);
    }
    if (!unknown.isEmpty())
        m_followed->read(unknown);
}
