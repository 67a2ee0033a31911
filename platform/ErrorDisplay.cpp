/*
 * Keeps one display function for the whole process and passes each failure's text through it, or
 * to stderr while none is set. An exception held by pointer is rethrown to recover its type first.
 */
#include "ErrorDisplay.h"

#include <QFileInfo>

#include <cstdio>
#include <utility>

namespace {

ExceptionDisplay &display()
{
    // Built at first use, so it is ready even for a caller that runs during static initialisation.
    static ExceptionDisplay current;
    return current;
}

} // namespace

void SetExceptionDisplay(ExceptionDisplay newDisplay)
{
    display() = std::move(newDisplay);
}

QString ExceptionMessage(const QString &text)
{
    // An ending such as ')' sorts before '.' and gets no full stop.
    if (!text.isEmpty() && text.back() > u'.')
        return text + u'.';
    return text;
}

QString ApplicationTitle(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    // "MyTool.v2.exe" gives "Mytool"; a name that starts with a dot gives an empty title.
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

void ShowException(const std::exception &error)
{
    const QString text = ExceptionMessage(QString::fromUtf8(error.what()));
    if (display()) {
        display()(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void ShowException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &known) {
        ShowException(known);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception"));
    }
}
