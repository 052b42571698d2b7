#ifndef TEXTUI_TEXTDLGCOMPONENTS_H
#define TEXTUI_TEXTDLGCOMPONENTS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "textui/DlgComponents.h"
#include "textui/TextDialog.h"

class BuildManager;
class QmCompNode;
class QmSubGroup;

// Page 7: the components of the chosen products as a numbered tree.
class TextDlgComponents : public DlgComponents, private TextDialog {
public:
    typedef std::vector<std::shared_ptr<QmCompNode> > nodes_t;

    TextDlgComponents(ComponentManager* components, BuildManager* catalog);
    int run() override;

    BuildManager* catalog;
    // (product id, product name) of every selected release, in catalog order.
    std::vector<std::pair<std::string, std::string> > productList;
    std::string currentProduct;
    // Opened sub-groups, innermost last.
    std::vector<QmSubGroup*> openGroups;
    // A build of a selected release allows uninstallation.
    bool uninstallable;

private:
    void showPage();
    // Prints the numbered lines of the level from number on; gives the
    // next number.
    int printNodes(const nodes_t& nodes, int number);
    void selectItem(int number);
    bool checkAnySelected();
    static bool hasSubGroups(const nodes_t& nodes);
    const nodes_t& levelNodes() const;
    // The products listed on the main page; empty below two.
    std::vector<std::pair<std::string, std::string> > listedProducts() const;
    std::string productName(const std::string& id) const;
};

#endif
