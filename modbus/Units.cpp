#include "Units.h"

#include "AccountFill.h"
#include "ChosenModule.h"
#include "ModuleAccess.h"

#include <QSet>

Units::Units(ModuleAccess *single, QObject *parent) : QObject(parent)
{
    single->setParent(this);
    new AccountFill(single);
    for (const int unit : {0, 1, 255})
        m_units.insert(unit, single);
}

Units::Units(const RemoteSettings &broker, const QMap<int, QString> &modules, QObject *parent) : QObject(parent)
{
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        ModuleAccess *access = OpenModuleOnBroker(broker, it.value());
        access->setParent(this);
        new AccountFill(access);
        m_units.insert(it.key(), access);
    }
}

ModuleAccess *Units::at(quint8 unit) const
{
    return m_units.value(unit);
}

QList<ModuleAccess *> Units::all() const
{
    const QList<ModuleAccess *> values = m_units.values();
    return QSet<ModuleAccess *>(values.begin(), values.end()).values();
}

void Units::stop()
{
    for (ModuleAccess *access : all()) {
        access->stop();
        access->finishBroker(1000);
    }
}
