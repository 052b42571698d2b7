/*
 * Asks a question that takes the exact word "Yes" as consent: "yes" or "Y" brings the prompt
 * again, while the default "N" declines.
 */
#include "textui/TextDlgStrongYesNo.h"

#include <ostream>

void TextDlgStrongYesNo::showQuestion()
{
    out() << "\n" << DlgStrongYesNo::text << "\n";
}

int TextDlgStrongYesNo::run()
{
    showQuestion();
    for (;;) {
        std::string answer = askString(::text("strong_yesno_bottom"), "N");
        if (answer == "Yes")
            return YES;
        if (answer == "n" || answer == "N" || answer == "No" || answer == "no")
            return NO;
        out() << ::text("wizard_listed_only") << "\n";
    }
}
