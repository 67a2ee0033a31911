#include "WindowLanguage.h"

#include "Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QString WindowLanguage(const QLocale &locale)
{
    return locale.language() == QLocale::English ? QStringLiteral("en") : QStringLiteral("cs");
}

void UseWindowLanguage(const QLocale &locale)
{
    const QString language = WindowLanguage(locale);
    if (language != QStringLiteral("cs"))
        InstallTranslation(language);
    // The buttons and menus of Qt's own dialogs in the window's language.
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
}
