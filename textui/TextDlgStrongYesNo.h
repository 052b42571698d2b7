#ifndef TEXTUI_TEXTDLGSTRONGYESNO_H
#define TEXTUI_TEXTDLGSTRONGYESNO_H

#include "textui/Dialog.h"
#include "textui/TextDialog.h"

// A question answered with the whole word "Yes" or "No".
class TextDlgStrongYesNo : public DlgStrongYesNo, private TextDialog {
public:
    explicit TextDlgStrongYesNo(const std::string& text) : DlgStrongYesNo(text) {}
    int run() override;

private:
    void showQuestion();
};

#endif
