#ifndef COMMON_REPORTSTORAGE_H
#define COMMON_REPORTSTORAGE_H

#include <mutex>
#include <string>

#include "common/Constants.h"

// What a run collects for the maker's error report. The web interface writes
// it from its loop and from the installation thread: every access holds the
// one mutex. Lock order: a leaf; writers log before they take it.
struct ReportStorage {
    std::mutex mutex;
    std::string collected;
    std::string reportVersion;
    std::string packagesSection;
    std::string toInstallSection;
    std::string sourceUrl;
    std::string commandLine;
    bool senderWritten = false;
    std::string senderPath = ERROR_REPORT_SENDER_PATH;
    std::string cgroupRoot = CGROUP_ROOT;
};

ReportStorage& reportStorage();

#endif
