/*
 * Hands out the module behind an id, either the one given at the start or one opened on demand
 * from the broker's list.
 */
#include "Sites.h"

#include "ChosenModule.h"
#include "ModuleSite.h"

Sites::Sites(ModuleSite *single, QObject *parent) : QObject(parent), m_single(single)
{
    single->setParent(this);
}

Sites::Sites(const RemoteSettings &broker, QObject *parent)
    : QObject(parent), m_broker(broker), m_directory(new ModuleAccess(this))
{
    m_directory->useBroker(broker);
}

ModuleSite *Sites::site(const QString &id)
{
    if (m_single)
        return id.isEmpty() ? m_single : nullptr;
    // An open module is found before the list is asked, so it stays reachable after the broker
    // stops listing it.
    if (ModuleSite *open = m_sites.value(id))
        return open;
    bool listed = false;
    for (const ListedModule &module : m_directory->modules())
        listed = listed || module.id == id;
    if (!listed)
        return nullptr;
    auto *site = new ModuleSite(OpenModuleOnBroker(m_broker, id), id, this);
    m_sites.insert(id, site);
    // Emitted after the insertion, so that listeners already find the site in all().
    emit siteOpened(site);
    return site;
}

QList<ModuleSite *> Sites::all() const
{
    if (m_single)
        return {m_single};
    return m_sites.values();
}
