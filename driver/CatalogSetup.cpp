/*
 * Prepares what an installation works on, in steps: the reader of installed packages, the catalog,
 * the selected releases, then the requested components. loadCatalog has to come before the release
 * selections, as it builds and filters the list they work on. The reader belongs to the process
 * while the repository belongs to the caller, so rereadSystemPackages first checks that the two
 * still go together.
 */
#include "driver/CatalogSetup.h"

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "catalog/Release.h"
#include "fetch/SourceUrl.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"
#include "components/QmComponent.h"
#include "driver/Options.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "packages/SourceSysDeb.h"
#include "packages/SourceSysRPM.h"

namespace driver {

namespace {

// Lives for the process: the repository it reads for may go first, which
// the source survives.
std::unique_ptr<Source>& reader()
{
    // A static inside the function is created on first use, so the reader does not depend on the
    // initialization order of other globals.
    static std::unique_ptr<Source> source;
    return source;
}

}  // namespace

Source* systemReader()
{
    return reader().get();
}

void createSystemReader(Repository* repository, bool warnIfPresent)
{
    // Without warnIfPresent an earlier reader is replaced, which loadCatalog needs: a newly made
    // repository must not be left with a reader tied to a previous one.
    if (warnIfPresent && reader()) {
        Log::stream(0, true) << "Warning: system reader Source is already allocated";
        return;
    }
    // Vendors not named here get the RPM reader. "Apple" also clears a reader made earlier, so
    // systemReader returns null afterwards.
    const std::string vendor = Opsys::current()->vendor;
    if (vendor == "Apple")
        reader().reset();
    else if (vendor == "Debian" || vendor == "Ubuntu")
        reader().reset(new SourceSysDeb(repository));
    else
        reader().reset(new SourceSysRPM(repository));
}

void rereadSystemPackages(Repository* repository)
{
    Source* source = reader().get();
    // A reader made for another repository is left alone, and so is everything when either the
    // reader or the repository is null.
    if (source && repository && source->getRepository() == repository)
        source->reread();
}

void loadCatalog(const SourceUrl& source, const std::string& targetDir,
                 checked_autoclean_pointer<Repository>& repository,
                 checked_autoclean_pointer<FileFetcher>& fetcher,
                 checked_autoclean_pointer<BuildManager>& catalog)
{
    // A repeated load skips this block and keeps the installed-package information already read.
    // The reader is created before readBriefInfo so that the installed packages are part of what
    // is read.
    if (!repository.get()) {
        repository = new Repository;
        createSystemReader(repository.get(), false);
        repository->readBriefInfo();
    }
    // The catalog reads through the fetcher: the old catalog goes first.
    catalog = nullptr;
    // The fetcher is rooted at the directory part and the catalog opened by its file name: a
    // source ending in "dir/main.xml" is read as "main.xml" below "dir".
    fetcher = new FileFetcher(SourceUrl(getDirName(source.str())), targetDir);
    catalog = new BuildManager(*fetcher.get(), getBaseName(source.str()));

    const Options& options = Options::instance();
    // The release states and upgrade warnings are worked out while the list is still complete; the
    // calls after them remove releases.
    catalog->checkReleasesState(repository.get());
    catalog->getUpgradeWarnings(std::vector<std::string>(options.tiers));
    catalog->removeNotActualReleases();
    catalog->removeHiddenReleases();
    catalog->cropReleasesByTags(std::vector<std::string>(options.tiers), options.releaseIds);
}

void selectReleases(BuildManager* catalog)
{
    if (!catalog)
        throw INTERNAL_ERROR() << "No catalog to select releases from";
    // Choices are applied one by one, so when one throws, those before it have already been
    // applied.
    for (const Options::ReleaseChoice& choice : Options::instance().releaseChoices) {
        switch (choice.kind) {
        case Options::RC_LATEST:
            catalog->checkProductAndReleaseIds(choice.productId, catalog->getLatestReleaseId(choice.productId));
            break;
        case Options::RC_CURRENT: {
            std::string id = catalog->getInstalledReleaseId(choice.productId);
            // An empty id means that no release of the product is installed. That is reported as a
            // user error, unlike an unknown choice kind, which is an internal one.
            if (id.empty())
                throw error(ERR_USER, 1, 1, 2) << formatText("err_rel_nocurrent", {choice.productId});
            catalog->checkProductAndReleaseIds(choice.productId, id);
            break;
        }
        case Options::RC_BY_ID:
            catalog->checkProductAndReleaseIds(choice.productId, choice.releaseId);
            break;
        default:
            throw INTERNAL_ERROR() << "Unknown release choice " << choice.kind;
        }
    }
}

void selectInstalledReleases(BuildManager* catalog)
{
    checked_pointer<BuildManager> list(catalog);
    // Selecting changes no release list, but copy: the lookups walk it too.
    std::vector<std::shared_ptr<Release> > installed;
    for (const std::shared_ptr<Release>& release : list->getReleases())
        if (release->isCurrentlyInstalled())
            installed.push_back(release);
    for (const std::shared_ptr<Release>& release : installed)
        list->checkProductAndReleaseIds(release->product->id, release->id);
}

std::set<std::string> collectSelectedProductIds(const std::vector<std::shared_ptr<Release> >* releases)
{
    checked_pointer<const std::vector<std::shared_ptr<Release> > > list(releases);
    std::set<std::string> ids;
    for (const std::shared_ptr<Release>& release : *list) {
        int mode = release->getUpdateMode();
        // Each release is judged by itself: if product P has one release in upgrade mode and
        // another selected for a new installation, P is still listed, once, because of the second.
        if (mode == UM_UPDATE || mode == UM_UPGRADE)
            continue;
        if (!release->selected)
            continue;
        ids.insert(release->product->id);
    }
    return ids;
}

void selectInstallationType(ComponentManager* components, const std::string& typeName,
                            const std::string& productId)
{
    Log::stream(2, true) << "Select components by installation type: product = " << productId
                         << ", installation type = " << typeName;
    const InstTypesData::ProductTypes& product = components->installationTypes.getProduct(productId);
    const InstallationType& type = product.getInstallationType(typeName);
    // A full installation needs no list of names: the request starts at the top nodes and covers
    // the tree. The product id has served only to look up the type and is not passed on.
    if (type.kind == InstallationType::FULL) {
        components->markComponents(components->topNodes.begin(), components->topNodes.end(),
                                   REQ_INSTALL, std::string(), true);
        return;
    }
    // CUSTOM does not use its own component list but starts from that of the product's first
    // installation type. If that list is empty, only the product's base component is requested.
    // Other kinds with an empty list still go on to the visitor, with no names to mark.
    const std::vector<std::string>& names =
        type.kind == InstallationType::CUSTOM ? product.types.front().components : type.components;
    if (type.kind == InstallationType::CUSTOM && names.empty()) {
        components->changeComponentState(components->getBaseComponent(productId), REQ_INSTALL);
        return;
    }
    // The visitor carries the product id and the names, and accept takes it through the component
    // tree.
    ComponentManager::MarkSpecifiedNamesComponents mark(components, productId, names,
                                                        REQ_INSTALL);
    components->accept(mark);
}

void throwPendingError(const PendingError& pending)
{
    // Empty text means no error, so callers need not test first. The pending error is not cleared
    // here: calling again with the same one throws again.
    if (!pending.text.empty())
        throw error(ERR_INTERNAL, 1, 1, 3) << pending.text;
}

}  // namespace driver
