#ifndef TEXTUI_TEXTDLGSOURCE_H
#define TEXTUI_TEXTDLGSOURCE_H

#include "textui/Dialog.h"
#include "textui/TextDialog.h"

// Page 2: where the catalog and the packages come from, and where
// downloaded packages are stored.
class TextDlgSource : public DlgSource, private TextDialog {
public:
    TextDlgSource(const std::string& source, const std::string& targetDir);
    int run() override;

private:
    void showPage();
    void changeSource();
    void changeTarget();
};

#endif
