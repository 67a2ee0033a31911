/*
 * Chooses Czech or English from an Accept-Language header and installs the English translation for
 * the life of a Scope. The translation is loaded once; if that fails, a Scope installs nothing and
 * the words stay Czech.
 */
#include "PageLanguage.h"

#include "Translation.h"

#include <QCoreApplication>
#include <QList>

PageLanguage::PageLanguage()
{
    m_loaded = m_english.load(TranslationFile(QStringLiteral("en")));
}

bool PageLanguage::english(const QByteArray &acceptLanguage)
{
    // "cs-CZ,cs;q=0.9,en;q=0.8": the first of Czech and English by weight.
    double czech = -1;
    // -1 means not named. Whatever is neither Czech nor Slovak counts here, so "de" alone gives
    // English.
    double other = -1;
    int order = 0;
    for (const QByteArray &part : acceptLanguage.split(',')) {
        const QList<QByteArray> fields = part.trimmed().split(';');
        const QByteArray tag = fields.first().trimmed().toLower();
        if (tag.isEmpty())
            continue;
        double weight = 1.0;
        for (const QByteArray &field : fields.mid(1)) {
            const QByteArray trimmed = field.trimmed();
            if (trimmed.startsWith("q="))
                weight = trimmed.mid(2).toDouble();
        }
        // Earlier tags win among equal weights.
        weight -= 1e-6 * order++;
        // q=0 means not wanted, and a weight that is no number reads as 0 too.
        if (weight <= 0)
            continue;
        if (tag == "cs" || tag.startsWith("cs-") || tag == "sk" || tag.startsWith("sk-"))
            czech = qMax(czech, weight);
        else
            other = qMax(other, weight);
    }
    if (czech < 0 && other < 0)
        return false;
    // The example above gives czech 1 and other 0.799998, so Czech; "en,cs" gives other 1 and
    // czech 0.999999, so English.
    return other > czech;
}

PageLanguage::Scope::Scope(PageLanguage &language, bool english) : m_language(language)
{
    if (english && language.m_loaded)
        m_installed = QCoreApplication::installTranslator(&language.m_english);
}

PageLanguage::Scope::~Scope()
{
    if (m_installed)
        QCoreApplication::removeTranslator(&m_language.m_english);
}
