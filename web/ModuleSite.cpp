/*
 * Joins the changes of a module's access and of its current link into one changed signal. When the
 * access replaces its link, follow lets the old one go and connects the new one, and the
 * replacement counts as a change too. noteChange waits for the event loop before it emits.
 */
#include "ModuleSite.h"

#include "ModuleAccess.h"
#include "ModuleLink.h"

#include <QTimer>

ModuleSite::ModuleSite(ModuleAccess *access, const QString &id, QObject *parent)
    : QObject(parent), m_access(access), m_id(id)
{
    // The site owns the access from here on and deletes it as its child.
    m_access->setParent(this);
    connect(m_access, &ModuleAccess::linkReplaced, this, [this](ModuleLink *link) {
        follow(link);
        noteChange();
    });
    connect(m_access, &ModuleAccess::eventAdded, this, &ModuleSite::noteChange);
    follow(m_access->link());
}

ModuleLink *ModuleSite::link() const
{
    return m_access->link();
}

void ModuleSite::follow(ModuleLink *link)
{
    // One link followed at a time, each once.
    if (m_followed)
        disconnect(m_followed, nullptr, this, nullptr);
    m_followed = link;
    const auto note = [this] { noteChange(); };
    // With this as their context the lambdas belong to the site, which is how the disconnect above
    // finds them.
    connect(link, &ModuleLink::ready, this, note);
    connect(link, &ModuleLink::linkChanged, this, note);
    connect(link, &ModuleLink::stateRead, this, note);
    connect(link, &ModuleLink::stateReported, this, note);
    connect(link, &ModuleLink::switched, this, note);
    connect(link, &ModuleLink::blocked, this, note);
    connect(link, &ModuleLink::pulseEnded, this, note);
    connect(link, &ModuleLink::timedOffChanged, this, note);
    connect(link, &ModuleLink::timeLeft, this, note);
    connect(link, &ModuleLink::nextSwitchChanged, this, note);
    connect(link, &ModuleLink::setupChanged, this, note);
}

void ModuleSite::noteChange()
{
    // Whatever changes in one turn of the loop is sent once, at its end.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so that a change made by a slot of changed starts a new round
        // and is not lost.
        m_pending = false;
        emit changed();
    });
}
