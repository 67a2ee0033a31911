#pragma once

#include <QString>

// kavlet-modbus --help.
QString ModbusUsage();
