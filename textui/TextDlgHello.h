/*
 * Declares the console welcome page; private inheritance keeps the console helpers out of its
 * public interface.
 */
#ifndef TEXTUI_TEXTDLGHELLO_H
#define TEXTUI_TEXTDLGHELLO_H

#include "textui/Dialog.h"
#include "textui/TextDialog.h"

// Page 1: the welcome page.
class TextDlgHello : public DlgHello, private TextDialog {
public:
    int run() override;

private:
    void showPage();
};

#endif
