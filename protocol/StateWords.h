#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// A channel's state as scripts and logs read it: "on", "off", or "unknown"
// for a state the module did not report. Never translated.
QString StateName(std::optional<bool> state);

// "on" or "off" as a person types it, whatever its case and surrounding
// blanks; empty for anything else.
std::optional<bool> ParseOnOff(QStringView text);
