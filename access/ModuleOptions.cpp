/*
 * Carries a program's module options from the command line to the place where the module is found.
 * The arguments first pass through withNegativeNumbers, then the parser, and read turns the parsed
 * values into a ModuleRequest or the words of a refusal. ChooseModule then fills what the request
 * leaves open from the panel's settings and asks PanelBroker for the broker when one is needed.
 * Nothing here opens a port or connects; failures come back as values of the variant.
 */
#include "ModuleOptions.h"

#include "ModuleTopics.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

using ModuleOptions::asTyped;

std::optional<QString> readValues(const QCommandLineParser &parser, ModuleOptions::Taken taken, ModuleRequest &request)
{
    if (parser.isSet(QStringLiteral("port"))) {
        // Undone before the check, so that a refusal quotes "-5" with the hyphen the user typed.
        const QString value = asTyped(parser.value(QStringLiteral("port")));
        request.port = ParseComNumber(value);
        if (!request.port)
            return ComNumberRefusal(value);
    }
    if (parser.isSet(QStringLiteral("device"))) {
        request.device = parser.value(QStringLiteral("device"));
        // Blanks alone are refused, but a path is kept with the blanks around it.
        if (request.device.trimmed().isEmpty())
            return QStringLiteral("--device needs a path");
    }
    if (parser.isSet(QStringLiteral("module"))) {
        request.module = parser.value(QStringLiteral("module"));
        if (!ModuleTopics::isUsableId(request.module))
            return QStringLiteral("--module takes a module's id, without '/', '+' or '#', not '%1'").arg(request.module);
    }
    // With the smaller set, addTo has not defined the options below, and asking Qt's parser about
    // an undefined option prints a warning.
    if (taken != ModuleOptions::Taken::All)
        return std::nullopt;
    if (parser.isSet(QStringLiteral("broker"))) {
        request.broker = parser.value(QStringLiteral("broker"));
        // Only checked here; the request keeps the whole text, and PanelBroker splits it later.
        if (!ParseHostAndPort(request.broker, 1883))
            return QStringLiteral("--broker takes HOST or HOST:PORT, not '%1'").arg(request.broker);
    }
    if (parser.isSet(QStringLiteral("user"))) {
        request.user = parser.value(QStringLiteral("user"));
        if (request.user.isEmpty())
            return QStringLiteral("--user needs a name");
    }
    return std::nullopt;
}

} // namespace

std::optional<int> ParseComNumber(const QString &text)
{
    // Three digits at most cannot overflow toInt. Signs and inner blanks fail here, "0" and "256"
    // fail at the range below, and "007" passes as 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int number = text.toInt();
    if (number < 1 || number > 255)
        return std::nullopt;
    return number;
}

QString ComNumberRefusal(const QString &text)
{
    return QStringLiteral("--port takes a COM number from 1 to 255, not '%1'").arg(text);
}

void ModuleOptions::addTo(QCommandLineParser &parser, Taken taken)
{
    parser.addOption({QStringLiteral("port"), QStringLiteral("Use COM N (1-255), with the device the settings map it to."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("device"), QStringLiteral("Use the serial device PATH."), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("module"), QStringLiteral("Reach module ID through the broker."), QStringLiteral("ID")});
    if (taken != Taken::All)
        return;
    parser.addOption({QStringLiteral("broker"), QStringLiteral("The broker, HOST or HOST:PORT."), QStringLiteral("HOST")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("Log in to the broker as NAME."), QStringLiteral("NAME")});
}

std::variant<ModuleRequest, QString> ModuleOptions::read(const QCommandLineParser &parser, Taken taken)
{
    ModuleRequest request;
    if (const std::optional<QString> refusal = readValues(parser, taken, request))
        return *refusal;
    // Checked ahead of the mix with broker options, so that naming both a port and a device gets
    // its own refusal.
    if (request.port && !request.device.isEmpty())
        return QStringLiteral("--port and --device name the port twice; give one");
    if (request.onThisMachine() && request.throughBroker())
        return taken == Taken::All ? QStringLiteral("--broker and --module reach a module through a broker, --port and "
                                                    "--device one here; give one")
                                   : QStringLiteral("--module reaches a module through a broker, --port and --device "
                                                    "one here; give one");
    return request;
}

std::variant<ModuleTarget, QString> ChooseModule(const ModuleRequest &request, const PanelSettings &panel)
{
    ModuleTarget target;
    // The settings' port is filled in even when a device or a module is named, so comPort alone
    // does not tell how the module is reached.
    target.choice.comPort = request.port.value_or(panel.communications.port);
    target.choice.device = request.device;
    // Returns with the broker unset, which marks the module as one on this machine's port.
    if (request.onThisMachine())
        return target;
    // The settings' module counts only when no broker option is given. With --broker alone the id
    // stays empty while the broker is set, and everyModule() is then true.
    target.choice.module = request.throughBroker() ? request.module : panel.communications.module;
    if (!request.throughBroker() && target.choice.module.isEmpty())
        return target;
    // An id from read has passed this check already, so what fails here comes from the settings,
    // and the refusal names their file.
    if (!ModuleTopics::isUsableId(target.choice.module) && !target.choice.module.isEmpty())
        return QStringLiteral("[Comunications] Module=%1 in %2 is no module id").arg(target.choice.module, panel.file);
    const auto broker = PanelBroker(panel, request.broker, request.user);
    if (const auto *error = std::get_if<ConfigError>(&broker))
        return error->message;
    target.broker = std::get<RemoteSettings>(broker);
    return target;
}

namespace {

// The minus sign a negative number is handed on behind.
const QChar kMinus(0x2212);

} // namespace

QStringList ModuleOptions::withNegativeNumbers(const QString &program, const QStringList &arguments)
{
    // Only a hyphen followed by a digit is changed: "-5" is handed on behind U+2212, while "-h"
    // and "--port=-5" stay as they are. The parser would take a bare "-5" for an option.
    static const QRegularExpression negativeNumber(QStringLiteral("^-[0-9]"));
    QStringList words{program};
    for (const QString &argument : arguments)
        words << (negativeNumber.match(argument).hasMatch() ? kMinus + argument.mid(1) : argument);
    return words;
}

QString ModuleOptions::asTyped(QString text)
{
    // Only the first character is turned back; other text returns unchanged.
    if (text.startsWith(kMinus))
        text[0] = u'-';
    return text;
}
