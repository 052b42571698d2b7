#ifndef REPORTS_ADDSOURCETYPESREPORTER_H
#define REPORTS_ADDSOURCETYPESREPORTER_H

#include <string>

#include "reports/Reporter.h"

// The kinds of additional package source that --add-source accepts on the
// running system (--show-additional-source-types).
class AddSourceTypesReporter : public Reporter {
public:
    AddSourceTypesReporter(int status, const std::string& error_message, const char* error_class);

    std::ostream& put(std::ostream& out) const override;

    // The table for a system of that vendor: Debian and Ubuntu have none.
    std::ostream& putFor(std::ostream& out, const std::string& vendor) const;
};

#endif
