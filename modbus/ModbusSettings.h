#pragma once

#include "AddressList.h"
#include "ListenAddress.h"
#include "RemoteSettings.h"

#include <QMap>
#include <QString>

#include <variant>

// kavlet-modbus's own settings, [Modbus] of its file, read once and checked.
struct ModbusSettings
{
    QString file;
    ListenAddress listen{QHostAddress(QHostAddress::LocalHost), 5020};
    // Who may connect besides this machine; empty: this machine alone.
    AddressList allowFrom;
    // Who may write; when not given, this machine alone.
    AddressList writeFrom = AddressList::loopback();
    // Through a broker: each Modbus unit id and the module it stands for.
    QMap<int, QString> units;
};

// The file named with --config must exist; the default one may not.
std::variant<ModbusSettings, ConfigError> LoadModbusSettings(const QString &path, bool required);
