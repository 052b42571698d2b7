#ifndef TEXTUI_TEXTDLGINSTTYPES_H
#define TEXTUI_TEXTDLGINSTTYPES_H

#include <string>

#include "textui/DlgInstTypes.h"
#include "textui/TextDialog.h"

// Page 6: an installation type for every chosen product, and the request
// to see the components.
class TextDlgInstTypes : public DlgInstTypes, private TextDialog {
public:
    explicit TextDlgInstTypes(const InstTypesData* types) : DlgInstTypes(types) {}
    int run() override;

    // The product whose types are listed.
    std::string currentProduct;

private:
    void showPage();
    void selectItem(int number);
};

#endif
