#ifndef CATALOG_RELEASESCOMPATIBILITYCHECKER_H
#define CATALOG_RELEASESCOMPATIBILITYCHECKER_H

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/BuildManager.h"

class Repository;

// The best-with findings of one product whose release is being installed.
struct BestWithNotice {
    struct Entry {
        std::string productId;
        std::string description;
        std::string bestVersion;
        std::string selectedVersion; // sent as "instead_of"
    };

    std::string productId;
    std::string description;
    std::string version;
    std::vector<Entry> entries;
};

// Compares the releases selected in this run with each other: a product
// that cannot share a server with another selected one is an error; a
// selected release of another product outside the versions a release works
// best with is a warning. Installed releases take no part.
class ReleasesCompatibilityChecker : public BuildManager::Visitor {
public:
    ReleasesCompatibilityChecker(BuildManager* catalog, Repository* repository);
    ~ReleasesCompatibilityChecker() override;

    void visitRelease(std::shared_ptr<Release> release) override;
    void visitAddon(Addon& addon) override;
    void visitBuild(Build& build) override;

    bool isError() const;
    std::string getErrorText() const;
    bool isWarning() const;
    std::string getWarningText() const;
    const std::vector<BestWithNotice>& getBestWithNotices() const;

    bool isBestWith(const Release& r, const Release& s) const;

private:
    std::ostringstream warningText;
    std::vector<BestWithNotice> notices;
    std::ostringstream errorText;
    BuildManager* catalog;
    Repository* repository;

    void reportBest(const Release& r, const Release& s);
    void reportIncompatible(const Release& r, const Release& s);
    BestWithNotice& findOrAddNotice(const std::string& productId, const std::string& name,
                                    const std::string& version);
};

#endif
