/*
 * Hands the raw action that the bootstrapper reader allocates to a shared pointer, which then
 * frees it.
 */
#include "install/BuildActions.h"

std::shared_ptr<const Bootstrapper::Action> readBuildAction(const TiXmlElement* element,
                                                            const std::string& parent_name)
{
    return std::shared_ptr<const Bootstrapper::Action>(Bootstrapper::readAction(element, parent_name));
}
