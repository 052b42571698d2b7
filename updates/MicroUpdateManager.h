#ifndef UPDATES_MICROUPDATEMANAGER_H
#define UPDATES_MICROUPDATEMANAGER_H

#include <list>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "common/Constants.h"
#include "updates/MicroUpdatePatch.h"

class Build;
class BuildManager;
class ComponentManager;
class FileFetcher;
class Installer;
class MUEntityFile;
class QmComponent;
class Repository;
class TiXmlElement;

// The micro-updates of one flow: reads the patch lists of the loaded
// builds, keeps each product version's patches in version order, selects
// the patches to apply against the installed-patches database and
// installs them. Destroying it saves the database.
class MicroUpdateManager {
public:
    struct PatchOrder {
        bool operator()(const std::shared_ptr<MUPatch>& a, const std::shared_ptr<MUPatch>& b) const
        {
            return a->version < b->version;
        }
    };
    // Ascending by patch version; one patch per version, the first kept.
    typedef std::set<std::shared_ptr<MUPatch>, PatchOrder> PatchSet;

    struct ProductPatches {
        std::string id;
        std::string version;
        PatchSet patches;
    };

    // Kinds of a selected patch.
    enum { KIND_NEW = 0, KIND_REINSTALL = 1, KIND_OLD = 2 };

    class Visitor {
    public:
        virtual ~Visitor();
        virtual void visit(std::weak_ptr<MUPatch> patch, QmComponent* component,
                           int kind) = 0;
    };

    class PatchesCheck : public Visitor {
    public:
        void visit(std::weak_ptr<MUPatch> patch, QmComponent* component,
                   int kind) override;
        bool seenNew = false;
        bool seenReinstall = false;
        bool seenOld = false;
    };

    // Run settings the driver hands down: --skip-patch and --reinstall-patch.
    static bool skipPatch;
    static bool reinstallPatch;

    // Neither pointer is owned; both must outlive the manager. File items
    // may write only inside targetRoot.
    MicroUpdateManager(const FileFetcher* fetcher, const ComponentManager* components,
                       const std::string& targetRoot = MU_PATCH_TARGET_ROOT,
                       const std::string& serviceScript = PRODUCT_SERVICE_SCRIPT);
    ~MicroUpdateManager();
    MicroUpdateManager(const MicroUpdateManager&) = delete;
    MicroUpdateManager& operator=(const MicroUpdateManager&) = delete;

    // Reads every patch list of a loaded build; the caller holds the build.
    void parseBuildUrls(std::weak_ptr<Build> build);
    // Reads one patch list. A fetch or reading error is logged and the
    // patches read so far stay; XML-layer exceptions pass. expectedMd5, when
    // not empty, is checked on the fetched list.
    void parseUrl(std::weak_ptr<Build> build, const std::string& location,
                  const std::string& expectedMd5 = std::string());
    bool isCompatible(const TiXmlElement* product, std::weak_ptr<Build> build, std::string& id,
                      std::string& version) const;
    ProductPatches& productPatches(const std::string& id, const std::string& version);

    // Hands every selected patch of the product (every product for an
    // empty id) to the visitor, asking the database afresh for each.
    void accept(Visitor& visitor, const std::string& productId) const;
    void markComponentsWithMicroUpdates() const;
    bool needsPatch(const std::string& productId) const;
    // Whether the selection would reinstall a patch older than the newest
    // one installed.
    bool isPatchUnsafe();
    void setForceReinstall(bool forceOld);
    std::shared_ptr<MUPatch> getLastPatch(const std::string& id, const std::string& version) const;
    PatchSet getPatches(const std::string& id, const std::string& version) const;

    // Installs the due patches of every product after the packages; true
    // when some product was patched. Errors of a patch leave at once; a
    // patch whose items failed ends it with an error naming the patch after
    // the rest was done.
    bool installPatches(const Installer* installer, const Repository* repository);
    void apply(const Installer* installer, const Repository* repository, const std::string& productId);
    void runPostPatchActions(const ProductPatches& entry, const std::shared_ptr<Build>& build);
    void restartProductService();
    // Records every selected, currently installed release and saves.
    void cleanInstalledMUDB(BuildManager* buildManager);

    // The items of one patch element.
    void parse_patch(std::weak_ptr<MUPatch> patch, const TiXmlElement* element, const std::string& base);
    void parse_file_entity(std::weak_ptr<MUPatch> patch, const TiXmlElement* element,
                           const std::string& base);
    void parse_permissions(MUEntityFile& item, const TiXmlElement* element);

    const std::list<ProductPatches>& entries() const { return products; }

private:
    const FileFetcher* fetcher;
    const ComponentManager* components;
    std::list<ProductPatches> products;
    bool forceReinstall;
    bool forceOld;
    std::string targetRoot;
    std::string serviceScript;
    // Display forms of the patches applied with failed items.
    std::vector<std::string> failedPatches;
};

// "ID-VERSION"
std::ostream& operator<<(std::ostream& out, const MicroUpdateManager::ProductPatches& entry);

// Patch versions are substituted into post-patch commands: letters, digits
// and "._+~:-" only, not empty.
bool isSafePatchVersion(const std::string& version);

#endif
