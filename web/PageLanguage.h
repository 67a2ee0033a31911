#pragma once

#include <QByteArray>
#include <QTranslator>

// The language of each page by its browser's Accept-Language: Czech as the
// panels are written, English from their translation. One request or
// message at a time is put into words, so the translation is installed
// for just as long as that takes.
class PageLanguage
{
public:
    PageLanguage();

    // English unless the browser prefers Czech to it; Czech for a browser
    // that says nothing.
    static bool english(const QByteArray &acceptLanguage);

    class Scope
    {
    public:
        Scope(PageLanguage &language, bool english);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        PageLanguage &m_language;
        bool m_installed = false;
    };

private:
    QTranslator m_english;
    bool m_loaded = false;
};
