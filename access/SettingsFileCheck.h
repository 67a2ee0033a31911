#pragma once

#include <QString>

class IniFile;

// Whether a program's own settings file can be used: the IniFile's own
// problem, a file the command line named that is not there, or one that is
// there and cannot be read (defaults in its place would hide the mistake).
// Empty when it can.
QString SettingsFileProblem(const IniFile &ini, bool required);
