/*
 * Shows a question and reads one choice, repeating both after a message until the answer is the
 * letter Y or N.
 */
#include "textui/TextDlgYesNo.h"

#include <ostream>

void TextDlgYesNo::showQuestion()
{
    out() << "\n" << DlgYesNo::text << "\n\n" << ::text("yesno_bottom");
}

int TextDlgYesNo::run()
{
    for (;;) {
        showQuestion();
        // A blank default: an empty line is no answer.
        Choice choice = askChoice(' ');
        if (!choice.isNumber && choice.letter == 'Y')
            return YES;
        if (!choice.isNumber && choice.letter == 'N')
            return NO;
        showMessage(::text("wizard_listed_only"));
    }
}
