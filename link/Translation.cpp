/*
 * Loads a language's texts from the program's built-in resources and installs them; a translator
 * in use belongs to the application object, a failed one is deleted.
 */
#include "Translation.h"

#include <QCoreApplication>
#include <QTranslator>

QString TranslationFile(const QString &language)
{
    return QStringLiteral(":/i18n/kavlet_%1.qm").arg(language);
}

bool InstallTranslation(const QString &language)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(TranslationFile(language)) && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}
