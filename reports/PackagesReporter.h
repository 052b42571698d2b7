#ifndef REPORTS_PACKAGESREPORTER_H
#define REPORTS_PACKAGESREPORTER_H

#include <string>

#include "common/checked_pointer.h"
#include "packages/Package.h"
#include "reports/Reporter.h"

class InstTypesData;
class Repository;

// Per product about to be installed, the installation types its build offers.
class InstallationTypesReporter : public Reporter {
public:
    explicit InstallationTypesReporter(const InstTypesData* inst_types);

    // A user error when no product has installation types.
    std::ostream& put(std::ostream& out) const override;

    checked_pointer<const InstTypesData> inst_types;
};

// The packages an installation installs, upgrades or removes. Prints XML only
// when xml_output is set: the error report and the wizard want text in any run.
class PackagesReporter : public Reporter {
public:
    PackagesReporter(int status, const std::string& error_message, const char* error_class,
                     const cpkgs_t* package_list, Repository* repository, bool xml_output);

    std::ostream& put(std::ostream& out) const override;

    const cpkgs_t* package_list;
    checked_pointer<Repository> repository;
    bool xml_output;
};

#endif
