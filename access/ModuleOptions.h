#pragma once

#include "ModuleAccess.h"
#include "PanelSettings.h"

#include <QString>

#include <optional>
#include <variant>

class QCommandLineParser;

// The options that name a module, as every program that takes them reads
// them: --port N, --device PATH, --broker HOST[:PORT], --module ID, --user NAME.
struct ModuleRequest
{
    std::optional<int> port;
    QString device;
    QString broker;
    QString module;
    QString user;

    bool onThisMachine() const { return port.has_value() || !device.isEmpty(); }
    bool throughBroker() const { return !broker.isEmpty() || !module.isEmpty(); }
};

// The one rule for a COM number on a command line: 1 to 255.
std::optional<int> ParseComNumber(const QString &text);
QString ComNumberRefusal(const QString &text);

namespace ModuleOptions {

// Which of them a program takes.
enum class Taken {
    PortDeviceModule, // the window: the broker is its settings'
    All,
};

// A negative number is a value (and a wrong one), not an option: the
// arguments with each handed on behind a minus sign of its own, the
// program's name first, for the parser to take as a value...
QStringList withNegativeNumbers(const QString &program, const QStringList &arguments);
// ... and a value as it was typed.
QString asTyped(QString text);

// The options, added to the program's parser with a line of help each.
void addTo(QCommandLineParser &parser, Taken taken);
// The values given, each checked, and checked together; else why not, in
// the words of a refusal.
std::variant<ModuleRequest, QString> read(const QCommandLineParser &parser, Taken taken);

} // namespace ModuleOptions

// Where a program finds its module: as the options name it, else where the
// window shows it ([Comunications] of the panel's settings).
struct ModuleTarget
{
    ModuleChoice choice;
    // Through this broker: the module choice.module, or every module on it
    // when that is empty. Empty for a module on a port of this machine.
    std::optional<RemoteSettings> broker;

    bool everyModule() const { return broker.has_value() && choice.module.isEmpty(); }
};

std::variant<ModuleTarget, QString> ChooseModule(const ModuleRequest &request, const PanelSettings &panel);
