#ifndef TEXTUI_DIALOG_H
#define TEXTUI_DIALOG_H

#include <memory>
#include <string>

#include "fetch/Downloader.h"

// One page or question of the wizard. The driver makes it through a
// DlgMaker, runs it (as often as the operator comes back to it) and reads
// back what the operator chose.
class Dialog {
public:
    enum Result { NEXT = 200, PREVIOUS = 201, QUIT = 202, YES = 203, NO = 204, DONE = 205 };

    virtual ~Dialog() {}
    // Shows the dialog, waits for the operator and returns a Result.
    virtual int run() = 0;
};

// Runs a question or message dialog once and deletes it; gives its result.
inline int runOnce(Dialog* dialog)
{
    std::unique_ptr<Dialog> owned(dialog);
    return owned->run();
}

// The dialogs that carry only data; those with logic of their own have a
// header each.

class DlgHello : public Dialog {};

class DlgSource : public Dialog {
public:
    // The source as SourceUrl normalises it.
    std::string source;
    std::string targetDir;
};

class DlgProxy : public Dialog {
public:
    explicit DlgProxy(const Downloader::Proxy& proxy) : proxy(proxy) {}
    Downloader::Proxy proxy;
};

class DlgYesNo : public Dialog {
public:
    explicit DlgYesNo(const std::string& text) : text(text) {}
    std::string text;
};

// The whole word "Yes" or "No" must be typed.
class DlgStrongYesNo : public Dialog {
public:
    explicit DlgStrongYesNo(const std::string& text) : text(text) {}
    std::string text;
};

class DlgMessage : public Dialog {
public:
    explicit DlgMessage(const std::string& text) : text(text) {}
    std::string text;
};

class DlgPrompt : public Dialog {
public:
    DlgPrompt(const std::string& prompt, const std::string& defaultValue)
        : prompt(prompt), defaultValue(defaultValue)
    {
    }
    std::string prompt;
    std::string defaultValue;
    std::string answer;
};

#endif
