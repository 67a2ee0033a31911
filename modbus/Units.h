#pragma once

#include "RemoteSettings.h"

#include <QMap>
#include <QObject>

class ModuleAccess;

// The modules kavlet-modbus serves, by Modbus unit id, each through a way
// in of its own.
class Units : public QObject
{
    Q_OBJECT

public:
    // One module: unit 1, and 0 and 255, which clients send to mean the
    // device itself.
    explicit Units(ModuleAccess *single, QObject *parent = nullptr);
    // A gateway to modules on a broker, each unit the module mapped to it,
    // opened at once.
    Units(const RemoteSettings &broker, const QMap<int, QString> &modules, QObject *parent = nullptr);

    // Null for a unit id that stands for no module.
    ModuleAccess *at(quint8 unit) const;
    QList<ModuleAccess *> all() const;
    // What waits to go off goes off, and the broker hears goodbye.
    void stop();

private:
    QMap<int, ModuleAccess *> m_units;
};
