#ifndef CATALOG_SOURCEMANAGER_H
#define CATALOG_SOURCEMANAGER_H

#include <list>
#include <map>
#include <memory>
#include <string>

class Repository;
class Source;

// Keeps the package sources a run adds beyond the installed system, each
// registered with the run's repository.
class SourceManager {
public:
    explicit SourceManager(Repository* repository);
    ~SourceManager();
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;

private:
    struct Private {
        // Their roles come with the code that fills them.
        std::list<std::string> forceRemovePackages;
        std::list<std::string> forceRemoveOrder;
        std::map<std::string, std::map<std::string, std::string> > portOptions;
        std::string osTemplateName;
    };

    std::string yumSource;
    std::string yumMinimalVersion;
    Repository* repository;
    std::unique_ptr<Private> d;
    std::string portsArchive;
    std::string portsArchiveVersion;
    bool repodata;
    std::list<std::shared_ptr<Source> > sources;
};

#endif
