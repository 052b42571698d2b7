/*
 * Sorts the resolved packages into removals, upgrades and new installations, and asks for consent
 * when the caller says that a kernel is among them.
 */
#include "textui/DlgPackages.h"

#include <sstream>

#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/Repository.h"
#include "textui/TextDlgMaker.h"

DlgPackages::DlgPackages(const cpkgs_t* packages_, Repository* repository_, bool kernel_)
    : packages(packages_), repository(repository_), newCount(0), upgradeCount(0), removeCount(0), kernel(kernel_)
{
    for (const Package* package : *packages) {
        bool dummy = package->getType() == Package::DUMMY;
        // The order of the tests matters: a dummy whose first obsoleted entry has a name counts as
        // a removal even if the system has a package of the dummy's own name. A dummy that passes
        // neither test is not counted.
        if (dummy && !package->obsoletes.empty() && !package->obsoletes.front()->getName().empty())
            ++removeCount;
        else if (repository->findSystemPackage(package->getName()))
            ++upgradeCount;
        else if (!dummy)
            ++newCount;
    }
}

bool DlgPackages::confirmKernel()
{
    if (!kernel)
        return true;
    Messages msg;
    std::ostringstream question;
    question << msg.getMessage("kernel_in_install_list");
    // The list is scanned only to name the kernel packages in the question.
    for (const Package* package : *packages)
        if (package->isKernel())
            question << *package << "\n";
    question << msg.getMessage("kernel_update_question");
    TextDlgMaker maker;
    return runOnce(maker.makeStrongYesNo(question.str())) == YES;
}
