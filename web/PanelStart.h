#pragma once

#include "ModuleOptions.h"

#include <QString>

class ProgramStart;

// What kavlet-web runs with, as its command line gives it.
struct PanelOptions
{
    // The settings file, and whether the command line named it (it must
    // then exist).
    QString configPath;
    bool configGiven = false;
    ModuleRequest module;
};

// kavlet-web after its options: its settings read and checked whole, its
// module opened (or its broker's list), listening until a signal; the exit
// status.
int RunPanel(const ProgramStart &start, const PanelOptions &options);
