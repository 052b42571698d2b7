#ifndef CATALOG_RELEASE_H
#define CATALOG_RELEASE_H

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/BuildList.h"
#include "catalog/Product.h"
#include "common/TagSet.h"
#include "packages/Version.h"

class Opsys;
class Repository;

// Release state, set once by the classification against the installed system.
enum { RS_NOT_CHECKED = 0, RS_NOT_ACTUAL = 1, RS_ACTUAL = 2 };

// What installing an actual release means for the installed product.
enum { UM_NONE = 0, UM_INSTALL = 1, UM_UPDATE = 2, UM_UPGRADE = 3, UM_UP2DATE = 4 };

// Bits of a release's display-tag hide policy (catalog attribute hide_tags).
// The low four bits name the front ends the policy applies in; they are
// also the front-end values given to Release::isVisibleIn.
enum DisplayTagHidePolicy {
    HIDE_IN_CLI = 1,
    HIDE_IN_WEB = 2,
    HIDE_IN_QUERY = 4,
    HIDE_IN_OTHER = 8,
    HIDE_FILTERED = 256,
    HIDE_NONFILTERED = 512,
    HIDE_AUTOASSIGNED = 1024
};

// One version of a product, in catalog order.
class Release {
public:
    // The version texts are parsed at once: an empty one throws
    // err_empty_version.
    Release(const std::shared_ptr<Product>& product, const std::string& id,
            const std::string& name, const std::string& version,
            const std::string& upgrade_allowed_from, const std::string& minor_update_from);

    // Product id to versions of other products this release works best with.
    std::multimap<std::string, std::string> best_with;
    std::shared_ptr<Product> product;
    std::string id;
    std::string name;
    Version version;
    Version upgrade_allowed_from;
    // An installed version below it makes the move a major upgrade.
    Version minor_update_from;
    std::string details_url;
    // The details link with its bracketed variables filled in.
    std::string getDetailsUrl() const;
    std::string whp_api_version;
    std::string dispatcher_api_version;
    int state = RS_NOT_CHECKED;
    int update_mode = UM_NONE;
    // "[epoch:]version" of the installed key package; empty when not installed.
    std::string installed_version;
    std::string caution;
    BuildList builds;
    bool selected = false;
    TagSet tags;
    // The tier under which the tier filter kept the release.
    std::string display_tag;
    int hide_policy = 0;
    std::vector<std::string> not_installed_components;
    bool component_upgrade_available = false;
    bool micro_update_available = false;

    void addBuild(const std::shared_ptr<Build>& build);
    // This release's product lists the other's product as incompatible.
    bool conflictsWith(const Release& other) const;

    // The classification against the installed version of the product
    // ("" when it is not installed) and the running system: sets
    // installed_version, state and, for an actual release, update_mode.
    void checkStateFor(const std::string& installedVersion, const Opsys& system);
    // "[epoch:]version" of the newest package the repository holds under the
    // first key-package name it knows (groups in order); empty when none.
    std::string calculate_current_release(Repository* repository) const;
    // The classification against the repository and the running system.
    void checkState(Repository* repository);

    bool isActual() const;
    int getUpdateMode() const;
    bool isCurrentlyInstalled() const;
    std::string getUpdateModeName() const;
    std::string getActionName() const;
    // 2 component upgrade, 1 micro-update, 0 nothing.
    int getUpdateGrade() const;
    void markComponentUpgradeAvailable();
    void markMicroUpdateAvailable();
    void addNotInstalledComponent(const std::string& component);
    std::string getDisplayTag() const;
    std::string getCaution() const;
    // frontEnd: 1 text wizard, 2 web interface, 4 command-line listing;
    // filtering: whether release filtering by tiers is on for this run.
    bool isVisibleIn(int frontEnd, bool filtering) const;

    std::shared_ptr<Build> SelectBestBuild(const Opsys& system) const;
    bool hasNonDeprecatedBuild(const Opsys& system) const;

private:
    void requireChecked() const;
};

// The release's name, or its id when the name is empty.
std::ostream& operator<<(std::ostream& out, const Release& release);

#endif
