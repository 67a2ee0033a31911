#pragma once

#include "Arguments.h"
#include "Printer.h"

#include <QString>

class ModuleLink;

// What a command against one module works with, whatever carries it: the
// link, the options, where the module is, and how it prints.
class CommandContext
{
public:
    CommandContext(ModuleLink &link, const Options &options, const QString &where);

    ModuleLink &link;
    const Options &options;
    const QString where;
    const Printer printer;

    // The module did not answer: it is silent, or a channel went unanswered.
    bool unanswered() const;
    // Says once, when the module did not answer, where it was asked.
    void sayIfSilent();
    QString label(const Channel &channel) const;

private:
    bool m_saidSilent = false;
};
