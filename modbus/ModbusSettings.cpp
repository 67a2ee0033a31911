/*
 * Reads the [Modbus] section into a ModbusSettings, or gives a problem as text for the user. The
 * checks go from the file itself to unknown keys, then Listen, the two address lists and Units.
 * The first step that fails ends the load, so settings come back only when every check has passed.
 */
#include "ModbusSettings.h"

#include "IniFile.h"
#include "KnownKeys.h"
#include "ModuleTopics.h"
#include "SettingsFileCheck.h"

#include <QRegularExpression>

namespace {

const QString kModbus = QStringLiteral("Modbus");

// "1:cab-1, 2:cab-2": unit ids 1 to 247, the ids a Modbus serial line
// gives its devices, each once.
std::variant<QMap<int, QString>, QString> parseUnits(const QString &text)
{
    QMap<int, QString> units;
    // Empty parts are skipped, so a doubled comma does no harm and an empty text gives an empty
    // map.
    for (const QString &entry : text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(u':');
        bool ok = false;
        const int unit = entry.left(colon).toInt(&ok);
        const QString module = entry.mid(colon + 1);
        // Without a colon, left(-1) and mid(0) both give the whole entry: "7" would pass as unit 7
        // with module "7" but for the test of colon.
        if (colon < 0 || !ok || unit < 1 || unit > 247 || !ModuleTopics::isUsableId(module))
            return QStringLiteral("%1 is not UNIT:MODULE, the unit 1 to 247 (e.g. 1:cab-1)").arg(entry.left(64));
        // An insert would silently replace the first module. The ids are compared as numbers, so
        // "1:a" and "01:b" clash.
        if (units.contains(unit))
            return QStringLiteral("unit %1 is given twice").arg(unit);
        units.insert(unit, module);
    }
    return units;
}

std::optional<QString> readAddresses(const IniFile &ini, const QString &key, AddressList *list)
{
    const QString text = ini.readString(kModbus, key, {});
    // A blank value leaves the list as it was. An empty WriteFrom= therefore means this machine
    // alone, not nobody.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const auto parsed = AddressList::parse(text);
    if (const auto *why = std::get_if<QString>(&parsed))
        return QStringLiteral("%1: [Modbus] %2: %3").arg(ini.fileName(), key, *why);
    *list = std::get<AddressList>(parsed);
    return std::nullopt;
}

} // namespace

std::variant<ModbusSettings, ConfigError> LoadModbusSettings(const QString &path, bool required)
{
    const IniFile ini(path);
    ModbusSettings settings;
    settings.file = ini.fileName();
    const QString &file = settings.file;
    if (const QString problem = SettingsFileProblem(ini, required); !problem.isEmpty())
        return ConfigError{problem};
    // An unknown key is an error, so that a misspelt WriteFrom is not taken for one left out.
    const QStringList unknown = UnknownKeys(ini, {{kModbus, {"Listen", "AllowFrom", "WriteFrom", "Units"}}}, true);
    if (!unknown.isEmpty())
        return ConfigError{unknown.join(u'\n')};

    const QString listen = ini.readString(kModbus, QStringLiteral("Listen"), QStringLiteral("127.0.0.1:5020"));
    const auto address = ListenAddress::parse(listen);
    if (!address)
        return ConfigError{QStringLiteral("%1: [Modbus] Listen=%2: an address and port, e.g. 127.0.0.1:5020 or [::]:502")
                               .arg(file, listen)};
    settings.listen = *address;
    for (const auto &[key, list] : {std::pair{QStringLiteral("AllowFrom"), &settings.allowFrom},
                                    std::pair{QStringLiteral("WriteFrom"), &settings.writeFrom}}) {
        if (const auto problem = readAddresses(ini, key, list))
            return ConfigError{*problem};
    }
    // Modbus has no login: beyond this machine, who may connect is named.
    if (!settings.listen.address.isLoopback() && settings.allowFrom.isEmpty())
        return ConfigError{QStringLiteral("%1: [Modbus] Listen=%2 reaches beyond this machine: name who may connect "
                                          "with AllowFrom= (addresses and ranges), or listen on 127.0.0.1")
                               .arg(file, listen)};
    // An empty map passes here; whether Units is needed depends on the modules chosen, which
    // openUnits() finds out later.
    const auto units = parseUnits(ini.readString(kModbus, QStringLiteral("Units"), {}));
    if (const auto *why = std::get_if<QString>(&units))
        return ConfigError{QStringLiteral("%1: [Modbus] Units: %2").arg(file, *why)};
    settings.units = std::get<QMap<int, QString>>(units);
    return settings;
}
