#ifndef TEXTUI_DLGCOMPONENTS_H
#define TEXTUI_DLGCOMPONENTS_H

#include <set>
#include <string>

#include "textui/Dialog.h"

class ComponentManager;

// The component page: the operator's changes become component requests
// in the tree.
class DlgComponents : public Dialog {
public:
    explicit DlgComponents(ComponentManager* components) : components(components) {}

    ComponentManager* components;
    // The products whose components are shown; the driver fills it before
    // each run.
    std::set<std::string> products;
};

#endif
