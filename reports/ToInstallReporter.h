#ifndef REPORTS_TOINSTALLREPORTER_H
#define REPORTS_TOINSTALLREPORTER_H

#include "common/checked_pointer.h"
#include "reports/Reporter.h"

class BuildManager;
class ComponentManager;

// What an installation is about to do: the selected and installed releases,
// then every component with its request, mode and versions. Text only.
class ToInstallReporter : public Reporter {
public:
    ToInstallReporter(int status, const std::string& error_message, const char* error_class,
                      BuildManager* build_manager, ComponentManager* component_manager);

    std::ostream& put(std::ostream& out) const override;

    checked_pointer<BuildManager> build_manager;
    checked_pointer<ComponentManager> component_manager;
};

#endif
