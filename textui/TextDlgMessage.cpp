/*
 * Shows the stored message once and ends with DONE.
 */
#include "textui/TextDlgMessage.h"

int TextDlgMessage::run()
{
    // Both bases have a member called text, so the name must be qualified.
    showMessage(DlgMessage::text);
    return DONE;
}
