/*
 * Implements the prompts of the text dialogs on top of the current TextConsole. Each question is
 * written, flushed and answered by one line, and questions with restricted answers repeat until
 * the input fits. Both readLine and readPassword look for a termination signal after a read and
 * send a failed read to inputLost, which separates an interruption from closed input.
 * runWizardPage builds the common page loop from these parts.
 */
#include "messages/Text.h"
#include "textui/TextDialog.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include <boost/regex.hpp>

#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "textui/Dialog.h"
#include "textui/TextConsole.h"

namespace {

// A failed read: an interruption when a signal came meanwhile or the
// terminal went away (its SIGHUP may come after the read ended), else the
// operator closed the input.
[[noreturn]] void inputLost(std::istream* in)
{
    // Resets the end-of-file and failure flags, without which each later read from this stream
    // would fail at once.
    if (in)
        in->clear();
    if (takeTerminationSignal())
        checkInterruption();
    TextConsole& console = TextConsole::current();
    if (console.hungUp && console.hungUp()) {
        // The hang-up is recorded as if its signal had arrived, so it takes the same way out as a
        // real SIGHUP. This must come before the error below, which is meant for input that the
        // operator closed.
        recordTerminationSignal(SIGHUP);
        checkInterruption();
    }
    Messages msg;
    throw error(ERR_SYSTEM, 2, 1, 1) << msg.getMessage("err_user_lost");
}

}  // namespace

std::ostream& TextDialog::out()
{
    return *TextConsole::current().out;
}

std::string TextDialog::readLine()
{
    TextConsole& console = TextConsole::current();
    // A prompt does not end in a line feed, so it must be flushed to be visible before the read
    // waits.
    console.out->flush();
    std::string line;
    // A last line without a line end still counts as input; getline fails only when there was
    // nothing left to read.
    if (!std::getline(*console.in, line))
        inputLost(console.in);
    // A signal that did not break the read still ends the run.
    if (takeTerminationSignal())
        checkInterruption();
    return line;
}

void TextDialog::showHeader(const std::string& title)
{
    TextConsole& console = TextConsole::current();
    if (console.noClear) {
        out() << "\n\n\n\n\n";
    } else {
        // clear runs as a separate process that writes to the terminal directly, so buffered text
        // must go out first or it would appear after the clearing.
        out().flush();
        (void)!std::system("clear");
    }
    out() << title << "\n" << std::string(79, '=') << "\n\n";
}

TextDialog::Choice TextDialog::askChoice(char defaultLetter)
{
    for (;;) {
        std::string line = readLine();
        if (line.empty())
            return Choice{false, 0, defaultLetter};
        // Held as unsigned char because isalpha and toupper are undefined for negative values
        // other than EOF, which a plain char can give for non-ASCII bytes.
        unsigned char first = line[0];
        if (std::isalpha(first)) {
            // A longer word such as "next" is not shortened to its first letter but falls through
            // to the invalid-input message.
            if (line.size() == 1)
                return Choice{false, 0, static_cast<char>(std::toupper(first))};
        } else {
            errno = 0;
            long long number = std::strtoll(line.c_str(), nullptr, 10);
            // Two limits are tested: ERANGE catches what does not fit long long, the comparisons
            // what does not fit int32_t. 3000000000 passes the first and fails the second, so the
            // question is repeated.
            if (errno != ERANGE && number >= INT32_MIN && number <= INT32_MAX)
                return Choice{true, static_cast<int32_t>(number), 0};
        }
        out() << text("wizard_invalid_input") << "\n";
    }
}

void TextDialog::showPrompt(const std::string& prompt, const std::string& defaultValue)
{
    out() << prompt;
    if (!defaultValue.empty())
        out() << " [" << defaultValue << "]";
    out() << ": ";
}

std::string TextDialog::askString(const std::string& prompt, const std::string& defaultValue)
{
    showPrompt(prompt, defaultValue);
    std::string line = readLine();
    return line.empty() ? defaultValue : line;
}

int32_t TextDialog::askInteger(const std::string& prompt, int32_t defaultValue)
{
    for (;;) {
        // NO_DEFAULT is itself an int32_t value, INT32_MIN, so that number cannot serve as a real
        // default. With it no brackets are shown, and an empty line gives 0.
        showPrompt(prompt, defaultValue == NO_DEFAULT ? std::string() : std::to_string(defaultValue));
        std::string line = readLine();
        if (line.empty())
            return defaultValue == NO_DEFAULT ? 0 : defaultValue;
        // Only the parsing is inside the try. An interruption raised by readLine must leave the
        // loop and not be reported as invalid input.
        try {
            return parseNumber(line);
        } catch (error&) {
            out() << text("wizard_invalid_input") << "\n";
        }
    }
}

std::string TextDialog::readPassword()
{
    TextConsole& console = TextConsole::current();
    console.out->flush();
    std::string line;
    if (!console.readPassword(line))
        inputLost(nullptr);
    if (takeTerminationSignal())
        checkInterruption();
    return line;
}

std::string TextDialog::askPassword(const std::string& prompt, const std::string& defaultValue)
{
    for (;;) {
        out() << prompt;
        if (!defaultValue.empty())
            out() << " [" << std::string(defaultValue.size(), '*') << "]";
        out() << ": ";
        std::string first = readPassword();
        // An empty first entry takes the default without a second entry; when there is no default
        // the question is asked again.
        if (first.empty()) {
            if (!defaultValue.empty())
                return defaultValue;
            continue;
        }
        out() << "\n" << text("retype_password");
        // The second entry must equal the first exactly, otherwise both are asked for again.
        if (readPassword() == first)
            return first;
        out() << text("err_passwds_missmatch") << "\n";
    }
}

std::string TextDialog::askPath(const std::string& prompt, const std::string& defaultValue, bool mustExist)
{
    for (;;) {
        showPrompt(prompt, defaultValue);
        std::string line = readLine();
        // The default is returned as it is; the existence test applies only to a typed path.
        if (line.empty())
            return defaultValue;
        if (!mustExist || fileops::exists(line))
            return line;
        out() << text("wizard_no_such_file") << "\n";
    }
}

bool TextDialog::isDomainName(const std::string& text)
{
    // The text needs a dot with at least one character on each side: "a.b" matches, while
    // "localhost", ".com" and "a." do not.
    static const boost::regex domain(".+(\\..+)+");
    return boost::regex_match(text, domain);
}

std::string TextDialog::askHostName(const std::string& prompt, const std::string& defaultValue)
{
    static const boost::regex address("\\d+\\.\\d+\\.\\d+\\.\\d+");
    for (;;) {
        showPrompt(prompt, defaultValue);
        std::string line = readLine();
        if (line.empty())
            return defaultValue;
        if (isDomainName(line) || boost::regex_match(line, address))
            return line;
        out() << text("err_not_hostname") << "\n";
    }
}

int TextDialog::runWizardPage(const std::function<void()>& show, const std::function<bool()>& next,
                              const std::function<int(const Choice&)>& other)
{
    for (;;) {
        show();
        Choice choice = askChoice('N');
        // Starting from UNLISTED makes every choice that no branch handles end in the hint to pick
        // a listed one.
        int result = UNLISTED;
        // Without a next function 'N' leaves at once. When next returns false the page stays and
        // is drawn again, so next itself has to tell the operator why.
        if (!choice.isNumber && choice.letter == 'N')
            result = !next || next() ? Dialog::NEXT : STAY;
        else if (!choice.isNumber && choice.letter == 'P')
            result = Dialog::PREVIOUS;
        else if (!choice.isNumber && choice.letter == 'Q')
            result = Dialog::QUIT;
        else if (other)
            result = other(choice);
        if (result == UNLISTED)
            showMessage(text("wizard_listed_only"));
        else if (result != STAY)
            return result;
    }
}

int TextDialog::showMessage(const std::string& message)
{
    out() << "\n\n" << message << "\n";
    // The message goes to the log as well, so the log shows what the operator was told.
    Log::stream(1, true) << message;
    out() << text("message_press_enter") << " ";
    TextConsole& console = TextConsole::current();
    console.out->flush();
    int c = console.in->get();
    if (c == std::char_traits<char>::eof())
        inputLost(console.in);
    if (takeTerminationSignal())
        checkInterruption();
    return c;
}
