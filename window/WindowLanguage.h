#pragma once

#include <QLocale>
#include <QString>

// The window's language for the operator's locale: English for an English
// one, the designed Czech for any other (also for the C locale).
QString WindowLanguage(const QLocale &locale);

// Puts the window into that language, and Qt's own dialogs too.
void UseWindowLanguage(const QLocale &locale);
