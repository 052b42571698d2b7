#ifndef TEXTUI_TEXTCONSOLE_H
#define TEXTUI_TEXTCONSOLE_H

#include <functional>
#include <iosfwd>
#include <string>

// Where the console dialogs read and write: standard input and output and
// the controlling terminal for passwords, unless a test puts its own
// streams in place.
class TextConsole {
public:
    // One line without its line end; false at end of input, on a failed
    // read and when there is no terminal.
    typedef std::function<bool(std::string& line)> PasswordReader;

    TextConsole(std::istream& in, std::ostream& out, PasswordReader readPassword);

    std::istream* in;
    std::ostream* out;
    PasswordReader readPassword;
    // Whether the terminal went away (closed, hung up) rather than the
    // operator ending the input; unset for a console without a terminal.
    std::function<bool()> hungUp;
    // --no-clear: page headers begin with blank lines, "clear" is not run.
    bool noClear;
    // The default update server, offered as a source choice.
    std::string defaultSource;
    // Release filtering by tiers is on for this run: it decides which
    // releases show their tier.
    bool releaseFiltering;

    // The console in use: the standard one unless replaced.
    static TextConsole& current();
    // Puts a console in place (nullptr: the standard one again); gives the
    // one it replaced.
    static TextConsole* replace(TextConsole* console);
};

// The terminal of fd was hung up: its reads end and its settings can no
// longer be read.
bool terminalHungUp(int fd);

// Reads one line from the controlling terminal with echo switched off.
bool readTerminalPassword(std::string& line);

#endif
