#ifndef INSTALL_BUILDACTIONS_H
#define INSTALL_BUILDACTIONS_H

#include <memory>
#include <string>

#include "install/Bootstrapper.h"

// One "action" element of a build information file as the build loader
// takes it (BuildLoader::ActionReader): the action is shared by the build
// or component that keeps it.
std::shared_ptr<const Bootstrapper::Action> readBuildAction(const TiXmlElement* element,
                                                            const std::string& parent_name);

#endif
