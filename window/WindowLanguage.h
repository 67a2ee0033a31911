#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

// The window's language for the operator's locale: English for an English
// one, the designed Czech for any other (the C locale too), with Qt's own
// dialogs in the same language. In force while the object lives.
class WindowLanguage
{
public:
    explicit WindowLanguage(const QLocale &locale);
    ~WindowLanguage();

    // "en" or "cs".
    static QString forLocale(const QLocale &locale);
    QString language() const { return m_language; }

    WindowLanguage(const WindowLanguage &) = delete;
    WindowLanguage &operator=(const WindowLanguage &) = delete;

private:
    QString m_language;
    QTranslator m_texts;
    QTranslator m_qt;
};
