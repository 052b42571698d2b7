#ifndef TEXTUI_TEXTDLGYESNO_H
#define TEXTUI_TEXTDLGYESNO_H

#include "textui/Dialog.h"
#include "textui/TextDialog.h"

// A question answered with one letter, Y or N.
class TextDlgYesNo : public DlgYesNo, private TextDialog {
public:
    explicit TextDlgYesNo(const std::string& text) : DlgYesNo(text) {}
    int run() override;

private:
    void showQuestion();
};

#endif
