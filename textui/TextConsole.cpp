/*
 * Provides the console that the dialogs use, together with the terminal operations behind it.
 * current gives the replacement set by replace, or else a standard console built on first use.
 * Passwords are read from the controlling terminal itself, so they work even when standard input
 * is redirected.
 */
#include "textui/TextConsole.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

TextConsole::TextConsole(std::istream& in_, std::ostream& out_, PasswordReader readPassword_)
    : in(&in_), out(&out_), readPassword(readPassword_), noClear(false), releaseFiltering(true)
{
}

namespace {

TextConsole*& installed()
{
    static TextConsole* console = nullptr;
    return console;
}

}  // namespace

TextConsole& TextConsole::current()
{
    static TextConsole standard = [] {
        TextConsole console(std::cin, std::cout, &readTerminalPassword);
        console.hungUp = [] { return terminalHungUp(STDIN_FILENO); };
        return console;
    }();
    return installed() ? *installed() : standard;
}

TextConsole* TextConsole::replace(TextConsole* console)
{
    // The result is null when the standard console was in use; passing it back to replace restores
    // the earlier state either way.
    TextConsole* old = installed();
    installed() = console;
    return old;
}

bool terminalHungUp(int fd)
{
    termios settings;
    // Only EIO counts. A pipe or a file also fails tcgetattr, but with ENOTTY, and is not a
    // hung-up terminal.
    return ::tcgetattr(fd, &settings) != 0 && errno == EIO;
}

bool readTerminalPassword(std::string& line)
{
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios saved;
    bool quiet = ::tcgetattr(fd, &saved) == 0;
    // quiet stays true only if echo was really switched off, and so tells whether there are
    // settings to restore.
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
        quiet = ::tcsetattr(fd, TCSAFLUSH, &silent) == 0;
    }
    line.clear();
    bool complete = false;
    // Reading single bytes takes nothing beyond the line end from the terminal.
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            break;  // end of input, or a signal: the caller tells which
        if (c == '\n') {
            complete = true;
            break;
        }
        line += c;
    }
    // The clean-up calls can change errno, so the value left by the read is kept for the caller.
    int readErrno = errno;
    if (quiet) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        // The operator's Enter was not echoed.
        (void)!::write(fd, "\n", 1);
    }
    ::close(fd);
    errno = readErrno;
    if (!complete)
        line.clear();
    return complete;
}
