#ifndef REPORTS_RELEASESREPORTER_H
#define REPORTS_RELEASESREPORTER_H

#include <functional>
#include <string>

#include "common/checked_pointer.h"
#include "reports/Reporter.h"

class BuildManager;
class MicroUpdateManager;
class MUInstalledDB;

// Which product ids the run selected; the driver hands its option test down.
typedef std::function<bool(const std::string& productId)> ProductSelection;

// The catalog's releases with the action an installation would take;
// installed releases add their installed and available patches (XML only).
class ReleasesReporter : public Reporter {
public:
    enum { MODE_LIST = 0, MODE_UPDATES = 1 };

    // microupdate_manager may be null. An empty selection selects every
    // product; a null installed_db is the process-wide database.
    ReleasesReporter(int status, const std::string& error_message, const char* error_class,
                     BuildManager* build_manager, const MicroUpdateManager* microupdate_manager,
                     int listing_mode, ProductSelection selection = ProductSelection(),
                     const MUInstalledDB* installed_db = nullptr);

    std::ostream& put(std::ostream& out) const override;

    checked_pointer<BuildManager> build_manager;
    const MicroUpdateManager* microupdate_manager;
    int listing_mode;
    ProductSelection selection;
    const MUInstalledDB* installed_db;
};

// For every selected release, the operating systems it has builds for and
// the build-information file of each; text only.
class OSListReporter : public Reporter {
public:
    OSListReporter(int status, const std::string& error_message, const char* error_class,
                   BuildManager* build_manager);

    // Throws err_src_xmlblist in XML mode.
    std::ostream& put(std::ostream& out) const override;

    checked_pointer<BuildManager> build_manager;
};

#endif
