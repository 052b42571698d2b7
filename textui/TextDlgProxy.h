/*
 * Declares the console proxy page; its two change methods edit the inherited settings in place,
 * starting from those given at construction.
 */
#ifndef TEXTUI_TEXTDLGPROXY_H
#define TEXTUI_TEXTDLGPROXY_H

#include "textui/Dialog.h"
#include "textui/TextDialog.h"

// Page 3: an HTTP proxy with optional authentication.
class TextDlgProxy : public DlgProxy, private TextDialog {
public:
    explicit TextDlgProxy(const Downloader::Proxy& proxy) : DlgProxy(proxy) {}
    int run() override;

private:
    void showPage();
    void changeServer();
    void changeAuthentication();
};

#endif
