#ifndef CATALOG_BUILDMANAGER_H
#define CATALOG_BUILDMANAGER_H

#include <memory>
#include <string>
#include <vector>

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/CatalogFiles.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Opsys.h"

class TiXmlElement;
class FileFetcher;
class Repository;

// The loaded catalog of the update source: every kept release and every
// add-on, in catalog order.
class BuildManager {
public:
    // Walks the catalog: each release, its builds, the end of the release;
    // then each add-on. A visitor must not change the catalog it walks.
    class Visitor {
    public:
        virtual void visitRelease(std::shared_ptr<Release> release) = 0;
        virtual void leaveRelease(std::shared_ptr<Release> release);
        virtual void visitAddon(Addon& addon) = 0;
        virtual void visitBuild(Build& build) = 0;
        virtual ~Visitor();
    };

    // Reads the entry file (products.inf3, then versions.inf3 when the
    // name is empty) and every product and add-on file it names.
    BuildManager(FileFetcher& fetcher, const std::string& entryFileName);
    BuildManager(CatalogFiles& files, const std::string& entryFileName);
    ~BuildManager();
    BuildManager(const BuildManager&) = delete;
    BuildManager& operator=(const BuildManager&) = delete;

    void accept(Visitor& visitor);

    // What the catalog takes from a build information file given as the
    // source itself. The reader lives with the components, above the
    // catalog; the program installs it at start-up.
    struct BuildFileSummary {
        std::string product_id;
        std::vector<std::vector<std::string> > keypackages;
        std::vector<std::string> upgrade_codes, product_codes;
        std::string release_id, release_name, release_version, upgrade_allowed_from;
        std::string os_name, os_vendor, os_version, os_arch, os_release_name, environment, deprecated;
    };
    typedef BuildFileSummary (*BuildFileReader)(const std::string& path, const std::string& configName);
    static BuildFileReader buildFileReader;

    std::string getInstalledReleaseId(const std::string& productId) const;
    std::string getInstalledVersion(const std::string& productId) const;
    std::string getInstalledReleaseVersion(const std::string& productId) const;
    std::shared_ptr<Product> getProduct(const std::string& productId) const;
    std::shared_ptr<Release> findRelease(const std::string& releaseId) const;
    std::vector<std::string> getSelectedReleaseIds() const;
    bool isProductSelected(const std::string& productId) const;
    void unselectProductReleases(const std::string& productId);
    void unselectAllReleases();
    // Throws std::bad_weak_ptr for an expired pointer unless the list is empty.
    void eraseRelease(const std::weak_ptr<Release>& release);
    // Selects the release of that id (among the product's releases, or all
    // when productId is empty) and unselects the others; a user error when
    // the product or the release is not there.
    void checkProductAndReleaseIds(const std::string& productId, const std::string& releaseId);
    // The highest release version of the product, above "0".
    std::string getLatestReleaseId(const std::string& productId) const;

    // Classifies every release, in order, against the repository's
    // packages (Release::checkState).
    void checkReleasesState(Repository* repository);

    // Release filters; they remove entries and never reorder the list.
    void getUpgradeWarnings(const std::vector<std::string>& tiers,
                            const Opsys& system = Opsys::current());
    void removeNotActualReleases();
    void removeHiddenReleases();
    void cropReleasesByTags(const std::vector<std::string>& tiers,
                            const std::vector<std::string>& keepReleaseIds);

    const std::vector<std::shared_ptr<Release> >& getReleases() const { return releases; }
    const std::vector<std::shared_ptr<Addon> >& getAddons() const { return addons; }
    const std::vector<std::string>& getUpgradeWarningsList() const { return upgrade_warnings; }

    // One entry of the entry file, kept only while the catalog loads.
    struct CatalogEntry {
        std::string id;
        std::string name;
        std::string reference;
        bool hidden_to_install = false;
        bool lazy = false;
        std::vector<std::string> incompatible_with;
    };

private:
    std::vector<std::shared_ptr<Release> > releases;
    std::vector<std::shared_ptr<Addon> > addons;
    // The catalog file being read, for the attribute messages.
    std::string current_file;
    std::vector<std::string> upgrade_warnings;

    void load(CatalogFiles& files, const std::string& entryFileName);
    void parseVendors(TiXmlElement* root, std::vector<CatalogEntry>& products,
                      std::vector<CatalogEntry>& addonEntries);
    void parseIncompatibleWith(TiXmlElement* product, CatalogEntry& entry);
    void parseProductFile(const CatalogEntry& entry, const std::string& path);
    int parseReleases(TiXmlElement* root, const std::shared_ptr<Product>& product,
                      const std::string& dir);
    void parseRelease(TiXmlElement* element, const std::shared_ptr<Product>& product,
                      const std::string& dir);
    int parseHideTags(const std::string& text);
    std::shared_ptr<Build> parseBuild(TiXmlElement* element, const std::shared_ptr<Release>& release,
                                      const std::string& dir);
    void parseBestWith(TiXmlElement* element, Release& release);
    void parseAddon(const CatalogEntry& entry, const std::string& path);
    void loadFromBuildFile(const std::string& path);
};

#endif
