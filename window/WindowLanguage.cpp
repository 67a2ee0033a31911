/*
 * Picks the language from the locale, then installs the program's texts and Qt's as translators;
 * the application object must already exist.
 */
#include "WindowLanguage.h"

#include "Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

WindowLanguage::WindowLanguage(const QLocale &locale) : m_language(forLocale(locale))
{
    // Czech is the source text, so it needs no translator.
    if (m_language != QStringLiteral("cs") && m_texts.load(TranslationFile(m_language)))
        QCoreApplication::installTranslator(&m_texts);
    // The buttons and menus of Qt's own dialogs in the window's language.
    if (m_qt.load(QStringLiteral("qtbase_") + m_language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_qt);
}

WindowLanguage::~WindowLanguage()
{
    // Harmless for a translator whose load failed.
    QCoreApplication::removeTranslator(&m_qt);
    QCoreApplication::removeTranslator(&m_texts);
}

QString WindowLanguage::forLocale(const QLocale &locale)
{
    // Territory is ignored: en_GB gives "en", de_DE "cs".
    return locale.language() == QLocale::English ? QStringLiteral("en") : QStringLiteral("cs");
}
