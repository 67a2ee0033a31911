#pragma once

#include <QString>

#include <exception>
#include <functional>

// The application's one place where a failure that escaped a handler is
// shown to the operator. Until a window installs its message box, the text
// goes to stderr.
using ExceptionDisplay = std::function<void(const QString &text)>;

void SetExceptionDisplay(ExceptionDisplay display);
void ShowException(const std::exception &error);
// For a catch (...) that has the exception only as a pointer.
void ShowException(const std::exception_ptr &error);

// The text as the display shows it: a full stop is added when the last
// character sorts after '.', so texts ending in '.' or a blank get none.
QString ExceptionMessage(const QString &text);

// The executable's file name without its folder and without anything from
// its first '.' on; the first character as it is, the rest in lower case.
QString ApplicationTitle(const QString &executablePath);

// Runs a handler at the edge of the event loop: nothing it raises may unwind
// through Qt, so a failure is shown and the program goes on.
template <typename Handler>
void RunHandler(Handler &&handler)
{
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}
