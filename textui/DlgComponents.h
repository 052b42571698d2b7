#ifndef TEXTUI_DLGCOMPONENTS_H
#define TEXTUI_DLGCOMPONENTS_H

#include <set>
#include <string>

#include "textui/Dialog.h"

class ComponentManager;
class QmComponent;

// The component page: the operator's changes become component requests
// in the tree.
class DlgComponents : public Dialog {
public:
    // Requests the base component of a fresh installation and what the
    // required components need.
    explicit DlgComponents(ComponentManager* components);

    // Moves the component to the next state of its cycle; implied changes
    // are shown and applied only when the operator agrees. Raises the
    // reason when the component cannot change.
    void toggleComponent(QmComponent* component);

    ComponentManager* components;
    // The products whose components are shown; the driver fills it before
    // each run.
    std::set<std::string> products;
};

#endif
