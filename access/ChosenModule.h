#pragma once

#include "ModuleOptions.h"
#include "PanelSettings.h"

#include <variant>

class ModuleAccess;
class ProgramStart;

// What a server program (kavlet-web, kavlet-modbus) reaches, as its module
// options and the window's Kavlet.Ini choose it.
struct ChosenModule
{
    PanelSettings panel;
    ModuleTarget target;
};

// The settings read and the choice made; else the exit status, with why
// said on standard error.
std::variant<ChosenModule, int> ChooseFromSettings(const ProgramStart &start, const ModuleRequest &request);

// The one module of the choice, opened, its link changes in its events: on a
// port of this machine the program holds the port for as long as it runs
// and keeps its rules, as the window does. Else the exit status, with why
// said on standard error.
std::variant<ModuleAccess *, int> OpenChosenModule(const ProgramStart &start, const ChosenModule &chosen);

// A module on the broker by its id, through a way in of its own.
ModuleAccess *OpenModuleOnBroker(const RemoteSettings &broker, const QString &id);
