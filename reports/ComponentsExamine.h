#ifndef REPORTS_COMPONENTSEXAMINE_H
#define REPORTS_COMPONENTSEXAMINE_H

#include <string>
#include <vector>

#include "common/checked_pointer.h"
#include "packages/ExamineEntry.h"

class ComponentManager;
class FileFetcher;

// The checker scripts that the builds and components of the planned change
// publish, run before (or after) the packages are touched; keeps one result
// for each script that did not pass.
class ComponentsExamine {
public:
    struct Examination {
        std::string scope, name, script, launcher, options, prefix, context;
        std::string md5, launcher_md5;
        // Prefix, context and digests take no part.
        bool operator==(const Examination& other) const;
    };
    struct Result {
        std::string name;
        std::string output;
        std::string error;
        bool critical;
    };

    // Collects the examinations of the components that will be installed or
    // upgraded; the marks must be final.
    ComponentsExamine(ComponentManager* components, FileFetcher* fetcher);

    bool doPreExamine();
    bool doPreExamineAndCheckForCriticalIssues();
    bool doPostExamine();

    // Places one entry into the pre or post list by its scope and the mode
    // (1 install, 2 upgrade, 3 up to date, 4 anything else), unless an equal
    // one is there already.
    static void addExamination(std::vector<Examination>& pre, std::vector<Examination>& post,
                               const ExamineEntry& entry, int mode, const std::string& context);

    std::vector<Examination> preExaminations;
    std::vector<Examination> postExaminations;
    checked_pointer<FileFetcher> fetcher;
    std::vector<Result> preResults;
    std::vector<Result> postResults;

private:
    bool runList(const std::vector<Examination>& list, std::vector<Result>& results,
                 const char* stepId, const char* caller);
    void runExaminations(const std::vector<Examination>& list, std::vector<Result>& results);
    // The fetched script or launcher, checked against its digest when there
    // is one; a mismatch sets `mismatch` and raises.
    std::string fetchChecked(const std::string& name, const std::string& md5, std::string& fetchedPath,
                             bool& mismatch);
};

// The results as the operator sees them: each name, then its error lines
// indented.
class ExamineResultFormatter {
public:
    virtual ~ExamineResultFormatter();
    std::string format(const std::vector<ComponentsExamine::Result>& results) const;
    virtual std::string formatLine(const std::string& line) const;
};

#endif
