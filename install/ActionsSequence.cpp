/*
 * Keeps an ordered list of owned steps and runs them one after another. load fills the list
 * through the factory, so sequences may nest, and the destructor frees it. perform turns a step's
 * exception into a failed result, and the step's critical flag then decides whether the run ends.
 */
#include "install/ActionsSequence.h"

#include <tinyxml.h>

#include <exception>

#include "common/Log.h"
#include "common/error.h"
#include "common/ErrorReportLog.h"

ActionsSequence::~ActionsSequence()
{
    for (Action* action : actions)
        delete action;
}

int ActionsSequence::load(const tinybind::ElementHandle& element, Package* package_)
{
    BaseAction::load(element, package_);
    sequence = tinybind::getAttribute(element.element, "sequence");
    for (TiXmlElement* child = element.element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        Action* step = Action::create(tinybind::ElementHandle(child), package_);
        // create gives null for an unknown element name. Here that is an error, so a misspelt step
        // cannot drop out unnoticed.
        if (!step)
            throw error(ERR_INTERNAL, 1, 1, 3) << "Unable to parse 'action' element " << child->ValueStr() << " ";
        add(step);
    }
    return 0;
}

int ActionsSequence::add(Action* action)
{
    actions.push_back(action);
    return 0;
}

int ActionsSequence::perform()
{
    for (Action* action : actions) {
        // create makes only BaseAction kinds.
        const BaseAction* step = static_cast<const BaseAction*>(action);
        if (!step->getDisplayName().empty())
            Log::stream(0, true) << step->getDisplayName();
        // Keeps this value when perform raises, as the assignment below is then not reached; the
        // failure prints as -1(0xffffffff).
        int result = -1;
        bool raised = false;
        std::string reason;
        try {
            result = action->perform();
        } catch (const error& e) {
            reason = e.getText();
            raised = true;
        } catch (const tinybind::err& e) {
            reason = e.message;
            raised = true;
        } catch (const std::exception& e) {
            reason = e.what();
            raised = true;
        } catch (...) {
            reason = "unexpected error";
            raised = true;
        }
        if (raised)
            Log::stream(1, true) << "Error occurred while performing action '" << step->getElementText()
                                 << "': " << reason;
        if (result != 0) {
            ErrorReportLog(2) << "Action '" << step->getElementText() << "' failed with error "
                              << failureCode(result) << "\n";
            // A failed non-critical step falls through to the next one, so the final 0 does not
            // prove that all steps succeeded.
            if (step->isCritical())
                return result;
        }
    }
    return 0;
}
