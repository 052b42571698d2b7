#ifndef REPORTS_ADDSOURCESREPORTER_H
#define REPORTS_ADDSOURCESREPORTER_H

#include <string>
#include <vector>

#include "common/checked_pointer.h"
#include "reports/Reporter.h"

// The additional sources the run settings hold (--show-additional-sources).
class AddSourcesReporter : public Reporter {
public:
    // What the listing shows of one source.
    struct Source {
        std::string type;
        int priority;
        std::string url;
    };

    AddSourcesReporter(int status, const std::string& error_message, const char* error_class,
                       const std::vector<Source>* source_list);

    std::ostream& put(std::ostream& out) const override;

private:
    checked_pointer<const std::vector<Source> > source_list;
};

#endif
