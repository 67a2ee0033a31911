#pragma once

#include "ModuleAccess.h"

#include <QCoreApplication>
#include <QString>

// The words for the modules on a broker, as the panels list them: in
// Czech, and English from the translation.
class ModuleListTexts
{
    Q_DECLARE_TR_FUNCTIONS(ModuleListTexts)

public:
    // "most běží", "most neběží": the bridge that holds the module's port.
    static QString bridge(bool running);
    // "odpovídá", "neodpovídá", "zařízení odpojeno", "port zavřen", "neznámý".
    static QString module(std::optional<ModuleState> state);
    // Both in one: the module's state while its bridge runs, else that it does not.
    static QString summary(const ListedModule &module);
    // "cab" or "cab (Skříň u dveří)".
    static QString label(const ListedModule &module);
    // The id or the name holds the text, whatever its case.
    static bool matches(const ListedModule &module, const QString &filter);
};
