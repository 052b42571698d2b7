#ifndef TEXTUI_DLGPACKAGES_H
#define TEXTUI_DLGPACKAGES_H

#include <cstdint>

#include "packages/Package.h"
#include "textui/Dialog.h"

class Repository;

// The package page: what the resolved package set does to the system.
class DlgPackages : public Dialog {
public:
    // Counts the new installations, upgrades and removals of the list.
    DlgPackages(const cpkgs_t* packages, Repository* repository, bool kernel);

    // True when the installation may go on as far as a new kernel is
    // concerned: without one, or when the operator agrees to it.
    bool confirmKernel();

    const cpkgs_t* packages;
    Repository* repository;
    int32_t newCount;
    int32_t upgradeCount;
    int32_t removeCount;
    // The list holds a kernel package.
    bool kernel;
};

#endif
