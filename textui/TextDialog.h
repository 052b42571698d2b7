#ifndef TEXTUI_TEXTDIALOG_H
#define TEXTUI_TEXTDIALOG_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "messages/Text.h"

// The console operations of the text dialogs, their private base. Reading
// is line-based; end of input is never an answer: it raises
// "err_user_lost".
class TextDialog {
public:
    struct Choice {
        bool isNumber;
        int32_t number;  // 0 unless isNumber
        char letter;     // upper case; 0 when isNumber
    };

    // askInteger without a default.
    static const int32_t NO_DEFAULT = INT32_MIN;

    // Clears the screen (or prints five line ends with --no-clear), then
    // the title underlined.
    void showHeader(const std::string& title);
    // One action: a letter (either case) or a number; an empty line gives
    // the default letter.
    Choice askChoice(char defaultLetter);
    std::string askString(const std::string& prompt, const std::string& defaultValue);
    int32_t askInteger(const std::string& prompt, int32_t defaultValue);
    // Typed twice without echo; an empty first entry takes the default,
    // which is shown as stars.
    std::string askPassword(const std::string& prompt, const std::string& defaultValue);
    std::string readPassword();
    std::string askPath(const std::string& prompt, const std::string& defaultValue, bool mustExist);
    // A domain name or a dotted IPv4 address.
    std::string askHostName(const std::string& prompt, const std::string& defaultValue);
    static bool isDomainName(const std::string& text);
    // Shows the text and waits for Enter; gives the character read.
    int showMessage(const std::string& text);

protected:
    // What a page's own choice did: stay on the page, or tell the
    // operator to pick a listed choice; any Dialog result leaves the page.
    static const int STAY = 0;
    static const int UNLISTED = -1;

    // The loop of a wizard page: shows it and reads a choice (Enter: 'N')
    // until one leaves. 'P' leaves with PREVIOUS, 'Q' with QUIT and 'N'
    // with NEXT once next (when given) agrees; every other choice goes to
    // other (when given; without it, UNLISTED).
    int runWizardPage(const std::function<void()>& show, const std::function<bool()>& next,
                      const std::function<int(const Choice&)>& other);

    std::ostream& out();
    // "prompt [default]: ".
    void showPrompt(const std::string& prompt, const std::string& defaultValue);
    // One line of standard input; raises at end of input or on a signal.
    std::string readLine();
};

#endif
