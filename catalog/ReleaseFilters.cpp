// The release filters and upgrade warnings of BuildManager: they narrow the
// loaded, classified catalog to what may be offered on this server.
#include <algorithm>
#include <map>
#include <set>

#include "catalog/BuildManager.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"

namespace {

// An empty tier list gives false, as does a release with none of the listed tags.
bool carriesAnyOf(const Release& r, const std::vector<std::string>& tiers)
{
    for (const std::string& t : tiers)
        if (r.tags.contains(t))
            return true;
    return false;
}

// Collects, for every installed product, the releases of the products that
// conflict with it.
class to_remove : public BuildManager::Visitor {
public:
    explicit to_remove(BuildManager& manager) : manager(&manager) {}

    // One release per product is enough here, because conflictsWith compares products rather than
    // versions. The method only collects: the list it loops over must not shrink during the visit,
    // so the caller erases afterwards, using operator() as the predicate.
    void visitRelease(std::shared_ptr<Release> r) override
    {
        const std::string& pid = r->product->id;
        // The id is marked before the installed check, so a product that is not installed is also
        // looked up just once.
        if (!handled.insert(pid).second)
            return;
        std::string installed = manager->getInstalledVersion(pid);
        if (installed.empty())
            return;
        for (const std::shared_ptr<Release>& q : manager->getReleases()) {
            if (q->product->id == pid)
                continue;
            // The incompatibility may be declared by either product, so both directions are asked.
            if (!r->conflictsWith(*q) && !q->conflictsWith(*r))
                continue;
            // A release already dropped because of another installed product is not logged a
            // second time.
            if (drop.count(q))
                continue;
            Log::stream(3, true) << "DEBUG: drop " << q->id << " because version " << installed
                                 << " of conflicting product '" << pid << "' is already installed.";
            drop.insert(q);
        }
    }
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

    bool operator()(const std::shared_ptr<Release>& r) const { return drop.count(r) != 0; }

private:
    BuildManager* manager;
    // Ordered by shared ownership, so two releases with equal ids or versions remain separate
    // entries.
    std::set<std::shared_ptr<Release>, std::owner_less<std::shared_ptr<Release> > > drop;
    std::set<std::string> handled;
};

} // namespace

// Relies on installed_version, so the releases must have been classified first. The list from an
// earlier call is discarded. With no tiers given, only the operating system warning can arise.
void BuildManager::getUpgradeWarnings(const std::vector<std::string>& tiers, const Opsys& system)
{
    upgrade_warnings.clear();
    Opsys win2003("Windows-server", "Microsoft", "5.2", "", "");
    if (win2003.matches(system, true))
        upgrade_warnings.push_back(Messages().getMessage("os_win2003_not_supported"));

    std::set<const Product*> handled;
    for (const std::shared_ptr<Release>& p : releases) {
        if (p->installed_version.empty() || !handled.insert(p->product.get()).second)
            continue;
        Version installed(p->installed_version);
        bool allowed = true;
        // Version "0" stands for "no actual release found yet".
        std::unique_ptr<Version> best(new Version("0"));
        for (const std::shared_ptr<Release>& q : releases) {
            if (tiers.empty() || !carriesAnyOf(*q, tiers) || q->product->id != p->product->id)
                continue;
            if (!(q->version > installed))
                continue;
            // The two tests are independent: a newer release that is not actual can clear allowed
            // but cannot become best. With 10.0 installed, an actual 12.0 whose
            // upgrade_allowed_from is 11.0 clears allowed and sets best to 12.0, so a warning
            // naming both versions follows.
            if (installed < q->upgrade_allowed_from)
                allowed = false;
            if (q->isActual() && q->version > *best)
                best.reset(new Version(q->version));
        }
        if (allowed || !(*best > Version("0")))
            continue;
        const Product& product = *p->product;
        upgrade_warnings.push_back(formatText(
            "upgrade_from_not_supported_versions",
            {product.name + " " + p->installed_version, product.name + " " + best->version,
             product.kb_article_upgrade_from_not_supported_versions}));
    }
}

void BuildManager::checkReleasesState(Repository* repository)
{
    for (const std::shared_ptr<Release>& release : releases)
        release->checkState(repository);
}

void BuildManager::removeNotActualReleases()
{
    Log::stream(3, true) << "DEBUG: Removing not actual releases...";
    releases.erase(std::remove_if(releases.begin(), releases.end(),
                                  [](const std::shared_ptr<Release>& r) { return !r->isActual(); }),
                   releases.end());
    // Conflicts are gathered in a full pass before anything is erased, since the visitor itself
    // iterates over the manager's releases.
    to_remove conflicting(*this);
    accept(conflicting);
    releases.erase(std::remove_if(releases.begin(), releases.end(), conflicting), releases.end());
    Log::stream(3, true) << "DEBUG: Removing not actual releases: done";
}

void BuildManager::removeHiddenReleases()
{
    Log::stream(3, true) << "DEBUG: Removing releases of products that are hidden for clean installation...";
    std::vector<std::shared_ptr<Release> > kept;
    for (const std::shared_ptr<Release>& r : releases) {
        // update_mode is set only for actual releases, so removeNotActualReleases has to run
        // before this method. A throw here leaves the release list unchanged, because the swap
        // comes last.
        if (r->update_mode == UM_NONE)
            throw internalError("BuildManager.cpp", 50);
        // The hidden flag matters for a new installation only; an installed product still gets its
        // updates and upgrades.
        if (r->update_mode != UM_INSTALL || !r->product->hidden_to_install)
            kept.push_back(r);
    }
    releases.swap(kept);
    Log::stream(3, true)
        << "DEBUG: Removing releases of products that are hidden for clean installation: done";
}

// Depends on catalog order. With tiers A and B and one product's releases 3 (B), 2 (A, B) and 1
// (A), release 3 uses up B, release 2 uses up A, and release 1 is dropped unless it is installed
// or its id is in keepReleaseIds.
void BuildManager::cropReleasesByTags(const std::vector<std::string>& tiers,
                                      const std::vector<std::string>& keepReleaseIds)
{
    Log::stream(3, true) << "DEBUG: Cropping releases by tags (" << tiers << ")";
    if (!keepReleaseIds.empty())
        Log::stream(3, true) << "DEBUG: Keep releases (" << keepReleaseIds << ")";
    if (tiers.empty())
        return;
    // Per product, each tier picks the first release that carries it.
    std::map<std::string, std::vector<std::string> > open;
    std::vector<std::shared_ptr<Release> > kept;
    for (const std::shared_ptr<Release>& r : releases) {
        // emplace copies the full tier list at a product's first release; later releases of that
        // product get what is left of it.
        std::vector<std::string>& left = open.emplace(r->product->id, tiers).first->second;
        bool matched = false;
        bool tagged = false;
        for (auto t = left.begin(); t != left.end();) {
            if (!r->tags.contains(*t)) {
                ++t;
                continue;
            }
            matched = true;
            // When a release takes several tiers at once, the one listed first among those left
            // becomes its display tag.
            if (!tagged) {
                r->display_tag = *t;
                tagged = true;
            }
            t = left.erase(t);
        }
        // An installed release stays even when it takes no tier; its display_tag is then left as
        // it was.
        if (r->isCurrentlyInstalled())
            matched = true;
        if (matched || std::find(keepReleaseIds.begin(), keepReleaseIds.end(), r->id) != keepReleaseIds.end())
            kept.push_back(r);
    }
    releases.swap(kept);
}
