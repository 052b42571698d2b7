#ifndef REPORTS_TIMEREPORT_H
#define REPORTS_TIMEREPORT_H

#include <ctime>
#include <string>
#include <vector>

#include "common/Constants.h"

class BuildManager;
class ComponentManager;

// One record of installation time statistics: created when an action
// starts, reported once when it ends, appended to "qm_action_time.xml" in
// the log directory. Never changes the outcome of a run.
class TimeReport {
public:
    struct ReleaseRecord {
        std::string id;
        std::string actionName;
        int updateMode;
    };
    struct ComponentRecord {
        std::string name;
        std::string mode;  // "I", "U" or "R"
        std::string from;
        std::string to;
    };

    explicit TimeReport(const std::string& logDirectory = LOG_DIRECTORY);

    // Collects the releases and, with a component manager, the components;
    // without one the record is a micro-update record. Never throws.
    void report(BuildManager* catalog, ComponentManager* components, bool success);

    std::string fileName() const;

    // Product ids whose releases the statistics record.
    static const std::vector<std::string>& recordedProducts();

    time_t start;
    int duration = 0;
    std::string status;
    std::vector<ComponentRecord> componentRecords;
    std::vector<ReleaseRecord> releaseRecords;

    // Appends the record as it stands to the file; report() calls it.
    void write();

private:
    void collectComponents(ComponentManager& components);

    std::string logDirectory;
};

#endif
