#pragma once

#include "ModuleOptions.h"

#include <QString>

class ProgramStart;

// What kavlet-modbus runs with, as its command line gives it.
struct ModbusOptions
{
    // The settings file, and whether the command line named it (it must
    // then exist).
    QString configPath;
    bool configGiven = false;
    ModuleRequest module;
};

// kavlet-modbus after its options: its settings read and checked, its
// modules opened, serving until a signal; the exit status.
int RunModbus(const ProgramStart &start, const ModbusOptions &options);
