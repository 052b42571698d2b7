#ifndef TEXTUI_TEXTDLGPROMPT_H
#define TEXTUI_TEXTDLGPROMPT_H

#include "textui/Dialog.h"
#include "textui/TextDialog.h"

// One line of text, the default for an empty one.
class TextDlgPrompt : public DlgPrompt, private TextDialog {
public:
    TextDlgPrompt(const std::string& prompt, const std::string& defaultValue) : DlgPrompt(prompt, defaultValue) {}
    int run() override;
};

#endif
