#ifndef INSTALL_INSTALLRPM_H
#define INSTALL_INSTALLRPM_H

#include <set>

#include "components/ComponentManager.h"
#include "install/Installer.h"

// The back-end of RPM systems: the program's own resolver works out the
// package set over the repository; the base installs it.
class InstallRPM : public Installer {
public:
    // Build packages that only components not requested for installation
    // bring are demoted to thirdparty packages (type 't') before the
    // resolver runs, so it does not treat them as build packages.
    class NotCheckedToUpdates : public ComponentManager::Visitor {
    public:
        explicit NotCheckedToUpdates(Repository* repository);
        void visitComponent(QmComponent* component) override;
        // Applies the demotion.
        ~NotCheckedToUpdates() override;

    private:
        struct ByCreation {
            bool operator()(const Package* a, const Package* b) const { return a->serial < b->serial; }
        };
        Repository* repository;
        std::set<const Package*, ByCreation> requestedPackages;
        std::set<const Package*, ByCreation> allPackages;
    };

    InstallRPM(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator,
               int progressKey = PROGRESS_SHM_KEY, const std::string& progressLock = LOCK_FILE_PATH);
    cpkgs_t& resolve() override;
};

#endif
