/*
 * Shows the welcome page and loops until N gives NEXT or Q gives QUIT. Any other entry, numbers
 * included, brings a message and then the whole page again.
 */
#include "textui/TextDlgHello.h"

#include <ostream>

void TextDlgHello::showPage()
{
    showHeader(text("hello_page_hdr"));
    out() << text("hello_page_body1") << "\n\n" << text("hello_page_body2") << "\n\n" << text("hello_page_body3")
          << "\n\n" << text("hello_page_bottom");
}

int TextDlgHello::run()
{
    for (;;) {
        showPage();
        Choice choice = askChoice('N');
        if (!choice.isNumber && choice.letter == 'N')
            return NEXT;
        if (!choice.isNumber && choice.letter == 'Q')
            return QUIT;
        showMessage(text("wizard_listed_only"));
    }
}
