/*
 * Puts a listed module's states and name into the words a panel shows, and tests the module
 * against a typed filter.
 */
#include "ModuleListTexts.h"

QString ModuleListTexts::bridge(bool running)
{
    return running ? tr("most běží") : tr("most neběží");
}

QString ModuleListTexts::module(std::optional<ModuleState> state)
{
    if (!state)
        return tr("neznámý");
    switch (*state) {
    case ModuleState::Answering:
        return tr("odpovídá");
    case ModuleState::Silent:
        return tr("neodpovídá");
    case ModuleState::Away:
        return tr("zařízení odpojeno");
    case ModuleState::Closed:
        // Leaves the switch for the last return, so a value outside the enum gets the same words.
        break;
    }
    return tr("port zavřen");
}

QString ModuleListTexts::summary(const ListedModule &module)
{
    // While the bridge is down, the module's own state is passed over even when it is set.
    return module.bridgeRunning ? ModuleListTexts::module(module.module) : bridge(false);
}

QString ModuleListTexts::label(const ListedModule &module)
{
    return module.name.isEmpty() ? module.id : QStringLiteral("%1 (%2)").arg(module.id, module.name);
}

bool ModuleListTexts::matches(const ListedModule &module, const QString &filter)
{
    const QString wanted = filter.trimmed();
    // A filter of blanks trims to empty and matches every module.
    return wanted.isEmpty() || module.id.contains(wanted, Qt::CaseInsensitive)
           || module.name.contains(wanted, Qt::CaseInsensitive);
}
