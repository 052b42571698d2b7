/*
 * Declares the console message dialog, which takes its text at construction and shows it in run().
 */
#ifndef TEXTUI_TEXTDLGMESSAGE_H
#define TEXTUI_TEXTDLGMESSAGE_H

#include "textui/Dialog.h"
#include "textui/TextDialog.h"

// A message acknowledged with Enter.
class TextDlgMessage : public DlgMessage, private TextDialog {
public:
    explicit TextDlgMessage(const std::string& text) : DlgMessage(text) {}
    int run() override;
};

#endif
