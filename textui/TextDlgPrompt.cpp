/*
 * Asks for one line, leaves it in answer and ends with DONE.
 */
#include "textui/TextDlgPrompt.h"

int TextDlgPrompt::run()
{
    answer = askString(prompt, defaultValue);
    return DONE;
}
