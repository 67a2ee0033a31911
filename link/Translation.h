#pragma once

#include <QString>

// Puts the texts of every Kavlet program (the window's and the words of
// LinkTexts) into the language given, "en"; the designed Czech needs none.
// False when there is no such translation. Needs the application object.
bool InstallTranslation(const QString &language);
