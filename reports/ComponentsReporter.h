#ifndef REPORTS_COMPONENTSREPORTER_H
#define REPORTS_COMPONENTSREPORTER_H

#include <ostream>
#include <string>

#include "common/checked_pointer.h"
#include "components/ParamManager.h"
#include "reports/Reporter.h"

class BuildManager;
class ComponentManager;
class MUInstalledDB;
class QmComponent;

// The components of the loaded builds with their install mode
// (--show-components). Text: one line per component and, with
// show_options, each component's settings under it. XML: per selected
// release its components with versions, build times and dependencies.
class ComponentsReporter : public Reporter {
public:
    // Prints the settings of one component as indented text lines.
    class OptionsPrinter : public ParamManager::Visitor {
    public:
        OptionsPrinter(QmComponent* component, std::ostream& out, int indent = 4);
        void visitParam(const ParamPtr& setting) override;
        void enterBranch(const ParamPtr& setting, const std::string& value) override;
        void leaveBranch(const ParamPtr& setting, const std::string& value) override;

    private:
        QmComponent* component;
        std::ostream& out;
        int indent;
        // Whether the setting visited last belongs to the component; the
        // branches that follow it are printed only then.
        bool active;
    };

    // The flow constructs it once the builds are loaded and the installed
    // state and micro-updates are marked, and prints it on the standard
    // output:
    //   ComponentsReporter(Reporter::STATUS_OK, "", "", buildManager, componentManager,
    //                      paramManager, options.showOptions).put(std::cout);
    // All pointers are the flow's and are not owned; a null one fails when it
    // is used. show_options is --show-options (with XML output it is an
    // internal error at the first listed component). A null installed_db is
    // the process-wide installed-patches database.
    ComponentsReporter(int status, const std::string& error_message, const char* error_class,
                       BuildManager* build_manager, ComponentManager* component_manager,
                       ParamManager* param_manager, bool show_options = false,
                       const MUInstalledDB* installed_db = nullptr);

    std::ostream& put(std::ostream& out) const override;

    checked_pointer<BuildManager> build_manager;
    checked_pointer<ComponentManager> component_manager;
    checked_pointer<ParamManager> param_manager;
    bool show_options;
    const MUInstalledDB* installed_db;
};

#endif
