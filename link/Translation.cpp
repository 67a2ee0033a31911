#include "Translation.h"

#include <QCoreApplication>
#include <QTranslator>

bool InstallTranslation(const QString &language)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    // Built into the programs, so that they speak it wherever they run from.
    if (translator->load(QStringLiteral(":/i18n/kavlet_%1.qm").arg(language))
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}
