/*
 * Keeps the opened modules by Modbus unit id. Either constructor makes a module its child, gives
 * it an AccountFill, has its relay switches logged and enters it in the map. One module may stand
 * under several ids, so work done once per module goes through all().
 */
#include "Units.h"

#include "AccountFill.h"
#include "ChosenModule.h"
#include "CommandTexts.h"
#include "Log.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"

#include <QSet>

namespace {

// Each switch of a module's relays in the log, whoever made it: a client
// here, a rule, another program through the broker.
void logSwitches(ModuleAccess *access, const QString &unit)
{
    // With the module as context, the connection ends when the module is deleted.
    QObject::connect(access, &ModuleAccess::eventAdded, access, [access, unit](const ChannelEvent &event) {
        if (event.linkUp || event.channel.kind != Channel::Kind::Relay)
            return;
        if (const QString line = CommandTexts::eventLine(access->link()->setup(), event); !line.isEmpty())
            Log(LogLevel::Info, unit + line);
    });
}

} // namespace

Units::Units(ModuleAccess *single, QObject *parent) : QObject(parent)
{
    single->setParent(this);
    new AccountFill(single);
    logSwitches(single, {});
    for (const int unit : {0, 1, 255})
        m_units.insert(unit, single);
}

Units::Units(const RemoteSettings &broker, const QMap<int, QString> &modules, QObject *parent) : QObject(parent)
{
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        ModuleAccess *access = OpenModuleOnBroker(broker, it.value());
        access->setParent(this);
        new AccountFill(access);
        logSwitches(access, QStringLiteral("unit %1: ").arg(it.key()));
        m_units.insert(it.key(), access);
    }
}

ModuleAccess *Units::at(quint8 unit) const
{
    // An id not in the map gives null, which ModbusService answers with 0x0A.
    return m_units.value(unit);
}

QList<ModuleAccess *> Units::all() const
{
    const QList<ModuleAccess *> values = m_units.values();
    // The set drops repeats: a single module, entered as 0, 1 and 255, is stopped once. The order
    // is not kept.
    return QSet<ModuleAccess *>(values.begin(), values.end()).values();
}

void Units::stop()
{
    for (ModuleAccess *access : all()) {
        access->stop();
        access->finishBroker(1000);
    }
}
