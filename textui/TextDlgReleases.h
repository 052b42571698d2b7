#ifndef TEXTUI_TEXTDLGRELEASES_H
#define TEXTUI_TEXTDLGRELEASES_H

#include <string>
#include <vector>

#include "textui/DlgReleases.h"
#include "textui/TextDialog.h"

class Release;

// Page 4: the products of the catalog with their releases for this system;
// the operator opens products and picks one release of each.
class TextDlgReleases : public DlgReleases, private TextDialog {
public:
    // A product line (release empty) or a release line.
    struct Item {
        Release* release;
        bool open;
        std::string productId;
        std::string productName;
    };

    // Lists the releases and preselects those of installed products.
    TextDlgReleases(BuildManager* catalog, Repository* repository);
    int run() override;

    std::vector<Item> items;

private:
    void showPage();
    void toggleItem(int number);
    void askCustomerFeedback();
};

#endif
