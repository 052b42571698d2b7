#ifndef REPORTS_STATUSREPORTER_H
#define REPORTS_STATUSREPORTER_H

#include <string>

#include "common/Constants.h"
#include "reports/Reporter.h"

struct ProgressRecord;

// The installer's busy or idle status followed by the progress of the
// shared-memory record, as text or inside the XML status document.
class StatusReporter : public Reporter {
public:
    StatusReporter(int status, const std::string& error_message, const char* error_class,
                   int shm_key = PROGRESS_SHM_KEY, const std::string& lock_path = LOCK_FILE_PATH);

    std::ostream& put(std::ostream& out) const override;

private:
    int shm_key;
    std::string lock_path;
};

// The record as a status query tells it: a run that no longer holds the
// installer lock but never marked its record finished ended without
// success ("status_run_ended_unfinished").
ProgressRecord seenFromOutside(const ProgressRecord& record, bool runHoldsLock);

// The element "progress" of a record: attributes finished and failed when
// set, then the children error (when failed), stage and step. The caller
// owns the result.
TiXmlElement* makeProgressElement(const ProgressRecord& record);

#endif
