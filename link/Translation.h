#pragma once

#include <QString>

// Where the translation of the texts of every Kavlet program (the window's
// and the words of LinkTexts) into a language ("en") is: built into the
// programs, so that they speak it wherever they run from. The designed
// Czech needs none.
QString TranslationFile(const QString &language);

// Puts those texts into the language for as long as the program runs;
// false when there is no such translation. Needs the application object.
bool InstallTranslation(const QString &language);
