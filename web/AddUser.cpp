/*
 * Creates or updates a panel user from the command line. The role is checked first, then the
 * password is read, confirmed on a terminal, measured, hashed and handed to SaveUser. Each failed
 * step says why and returns before SaveUser is reached.
 */
#include "AddUser.h"

#include "ExitStatus.h"
#include "IniFile.h"
#include "Passwords.h"
#include "ProgramStart.h"
#include "WebSettings.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// One line of standard input, not echoed on a terminal.
std::optional<QByteArray> readSecretLine(const char *prompt)
{
#ifdef Q_OS_UNIX
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only ECHO is cleared: the terminal stays in line mode, so getline still gets one
        // finished line.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
#else
    const bool terminal = false;
#endif
    std::string line;
    const bool read = bool(std::getline(std::cin, line));
#ifdef Q_OS_UNIX
    // Echo comes back before the read's result is looked at, so end of input cannot leave the
    // terminal silent.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that was typed was not echoed either; without this the next message would
        // follow the prompt on its line.
        std::fputc('\n', stderr);
    }
#endif
    if (!read)
        return std::nullopt;
    // getline removes only '\n': from a pipe with CRLF line ends, "secret\r" would otherwise be
    // hashed with its '\r'.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QByteArray::fromStdString(line);
}

bool inputIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDIN_FILENO) != 0;
#else
    return false;
#endif
}

} // namespace

int AddUser(const ProgramStart &start, const QString &file, const QString &name, const QString &roleText)
{
    const std::optional<WebUser::Role> role = WebUser::parseRole(roleText);
    if (!role)
        return start.refuse(QStringLiteral("--role is operator or viewer"));
    const std::optional<QByteArray> password = readSecretLine("Password: ");
    if (!password || password->isEmpty()) {
        start.say(QStringLiteral("no password on standard input"));
        return kExitUsage;
    }
    if (inputIsTerminal()) {
        const std::optional<QByteArray> again = readSecretLine("Again: ");
        // End of input at the second prompt gives nullopt, which never equals a password, so it
        // counts as a difference.
        if (again != password) {
            start.say(QStringLiteral("the passwords differ; nothing written"));
            return kExitUsage;
        }
    }
    if (password->size() < 8) {
        start.say(QStringLiteral("a password of fewer than 8 characters is too easy to guess"));
        return kExitUsage;
    }
    const QByteArray hash = Passwords::hash(*password);
    if (hash.isEmpty()) {
        start.say(QStringLiteral("the password could not be hashed (not enough memory)"));
        return kExitUsage;
    }
    // An empty string from SaveUser means success; anything else is the message to show.
    if (const QString problem = SaveUser(file, WebUser{name, *role, hash}); !problem.isEmpty()) {
        start.say(problem);
        return kExitUsage;
    }
    start.say(QStringLiteral("%1 is %2 in %3").arg(name, WebUser::roleName(*role), IniFile(file).fileName()));
    return kExitDone;
}

