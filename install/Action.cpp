/*
 * Turns an XML element into a loaded step and holds what the step kinds share. The factory picks
 * the class by element name and calls its load, which for a sequence comes back to the factory for
 * each child element. The base load must run before a step uses evaluate, because it sets the
 * package.
 */
#include "install/Action.h"

#include <tinyxml.h>

#include <cstdio>

#include "install/ActionExecute.h"
#include "install/ActionsSequence.h"
#include "packages/Package.h"

Action* Action::create(const tinybind::ElementHandle& element, Package* package)
{
    if (!element.element)
        throw tinybind::err(0, "no element pointer");
    const std::string name = element.element->ValueStr();
    Action* action;
    if (name == "actions")
        action = new ActionsSequence;
    else if (name == "execute")
        action = new Action_Execute;
    else
        return nullptr;
    // Nobody else holds the pointer yet, so a load that raises has its step deleted here before
    // the error goes on.
    try {
        action->load(element, package);
    } catch (...) {
        delete action;
        throw;
    }
    return action;
}

int BaseAction::load(const tinybind::ElementHandle& element, Package* package_)
{
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element.element->Accept(&printer);
    elementText = printer.CStr();
    // Anything but the exact text "false", a missing attribute included, leaves the step critical.
    critical = tinybind::getAttributeOrEmpty(element, "critical") != "false";
    package = package_;
    displayName = evaluate(tinybind::getAttributeOrEmpty(element, "displayname"));
    return 0;
}

std::string BaseAction::evaluate(const std::string& text) const
{
    return package ? package->evaluateString(text) : text;
}

std::string failureCode(int result)
{
    char text[48];
    std::snprintf(text, sizeof text, "%d(0x%08x)", result, static_cast<unsigned>(result));
    return text;
}
