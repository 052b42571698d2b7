/*
 * Collects micro-update patches for product builds, decides which of them qualify and applies
 * those. parseUrl reads patch lists into sets kept per product version; accept walks the sets,
 * asks the installed-patches database about the patches of each matching release and calls a
 * visitor for those that qualify. Marking, checking, preparing and applying are all visitors over
 * that one walk, so they follow the same rules. installPatches is the last stage and ends by
 * saving the records, restarting the service and reporting failures. The lists must be parsed, and
 * the force flags set, before the walk they are meant to steer.
 */
#include "updates/MicroUpdateManager.h"

#include <cctype>
#include <exception>
#include <sstream>

#include <tinyxml.h>

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "catalog/Release.h"
#include "fetch/tinybind.h"
#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "install/Bootstrapper.h"
#include "messages/Messages.h"
#include "updates/MUEntityFile.h"
#include "updates/MUInstalledDB.h"

// Both switches hold for the whole process. reinstallPatch must be set before a manager is
// created, because the constructor turns it into the force flags; skipPatch is read when
// installPatches starts.
bool MicroUpdateManager::skipPatch = false;
bool MicroUpdateManager::reinstallPatch = false;

MicroUpdateManager::Visitor::~Visitor() {}

namespace {

// Raises an internal error for an expired build, so callers can use the result without a null
// check.
std::shared_ptr<Build> lockBuild(const std::weak_ptr<Build>& build)
{
    std::shared_ptr<Build> b = build.lock();
    if (!b)
        throw INTERNAL_ERROR();
    return b;
}

// A null build and a build without a release end in the same internal error, so the returned
// release is never null.
std::shared_ptr<Release> releaseOf(const std::shared_ptr<Build>& build)
{
    std::shared_ptr<Release> release = build ? build->getRelease() : std::shared_ptr<Release>();
    if (!release)
        throw INTERNAL_ERROR();
    return release;
}

std::shared_ptr<Release> releaseOf(const QmComponent* component)
{
    return releaseOf(component->build);
}

// A caught internal error of this unit keeps its codes: internal, none,
// stable, need.
error internalAt(int line)
{
    return internalError("MicroUpdateManager", line);
}

class Mark : public MicroUpdateManager::Visitor {
public:
    void visit(std::weak_ptr<MUPatch>, QmComponent* component, int) override
    {
        Log::stream(3, true) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates: mark "
                             << component->name << " " << component->getDescription();
        component->setMicroUpdateAvailable();
    }
};

class Prepare : public MicroUpdateManager::Visitor {
public:
    void visit(std::weak_ptr<MUPatch> patch, QmComponent*, int) override
    {
        std::shared_ptr<MUPatch> p = patch.lock();
        if (!p)
            throw INTERNAL_ERROR();
        p->prepare();
    }
};

// Notes the printed name of a patch with failed items instead of throwing, so the patches after it
// still get their turn; installPatches reports the names at the end. The vector belongs to the
// caller and must outlive the visitor.
class Apply : public MicroUpdateManager::Visitor {
public:
    Apply(const Installer* installer, const Repository* repository, std::vector<std::string>* failed)
        : installer(installer), repository(repository), failed(failed)
    {
    }
    void visit(std::weak_ptr<MUPatch> patch, QmComponent*, int) override
    {
        std::shared_ptr<MUPatch> p = patch.lock();
        if (!p)
            throw INTERNAL_ERROR();
        p->apply();
        if (p->failedItems > 0) {
            std::ostringstream name;
            name << *p;
            failed->push_back(name.str());
        }
    }

private:
    const Installer* installer;
    const Repository* repository;
    std::vector<std::string>* failed;
};

// Adds a record for each selected release that is installed. A release already on record stays as
// it is, because addProduct then does nothing.
class RecordInstalled : public BuildManager::Visitor {
public:
    void visitRelease(std::shared_ptr<Release> release) override
    {
        if (release->selected && release->isCurrentlyInstalled())
            MUInstalledDB::instance().addProduct(release->product->id, release->version.version);
    }
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}
};

}  // namespace

// Letters, digits and a few marks pass, as in 2:10.1~rc-3; a space, a quote or a dollar sign
// fails, and so does empty text. parseUrl applies it to versions from a patch list,
// runPostPatchActions to versions from the database. The unsigned loop variable keeps std::isalnum
// defined for bytes above 127.
bool isSafePatchVersion(const std::string& version)
{
    if (version.empty())
        return false;
    for (unsigned char c : version)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '+' && c != '~' && c != ':' && c != '-')
            return false;
    return true;
}

std::ostream& operator<<(std::ostream& out, const MicroUpdateManager::ProductPatches& entry)
{
    return out << entry.id << "-" << entry.version;
}

// Flags are only ever set here, so each question needs a fresh object.
void MicroUpdateManager::PatchesCheck::visit(std::weak_ptr<MUPatch>, QmComponent*,
                                             int kind)
{
    if (kind == KIND_NEW)
        seenNew = true;
    else if (kind == KIND_REINSTALL)
        seenReinstall = true;
    else if (kind == KIND_OLD)
        seenOld = true;
}

// Keeps the two pointers without copying what they point to, so both objects must stay alive while
// the manager is in use.
MicroUpdateManager::MicroUpdateManager(const FileFetcher* fetcher_, const ComponentManager* components_,
                                       const std::string& targetRoot_, const std::string& serviceScript_)
    : fetcher(fetcher_), components(components_), forceReinstall(false), forceOld(false),
      targetRoot(targetRoot_), serviceScript(serviceScript_)
{
    if (reinstallPatch)
        setForceReinstall(true);
}

// Saves records that were made but not yet flushed. Whatever is thrown is caught and logged, since
// an exception leaving a destructor would end the program. If the database has not been used yet,
// instance loads it here, so reading can fail as well as saving.
MicroUpdateManager::~MicroUpdateManager()
{
    Log::stream(3, true) << "MicroUpdateManager::~MicroUpdateManager entry";
    const char* prefix = "Error: failed to read or save microupdates.xml: ";
    try {
        MUInstalledDB::instance().flush();
    } catch (const error& e) {
        Log::stream(1, true) << prefix << e.getText();
    } catch (const tinybind::err& e) {
        Log::stream(1, true) << prefix << e.message;
    } catch (...) {
        Log::stream(1, true) << prefix << "unexpected error";
    }
}

// Walks a copy of the locations, so the loop does not depend on the build's own list staying
// unchanged. A list that parseUrl gives up on and logs does not keep the next ones from being
// read.
void MicroUpdateManager::parseBuildUrls(std::weak_ptr<Build> build)
{
    std::shared_ptr<Build> b = lockBuild(build);
    const std::vector<std::string> locations = b->patches;
    for (const std::string& location : locations)
        parseUrl(build, location);
}

// Fills id and version even when the answer is false, because the caller prints them in its
// message. The version is compared as a Version object, not as text.
bool MicroUpdateManager::isCompatible(const TiXmlElement* product, std::weak_ptr<Build> build,
                                      std::string& id, std::string& version) const
{
    id = tinybind::getAttributeOrEmpty(product, "id");
    version = tinybind::getAttributeOrEmpty(product, "version");
    std::shared_ptr<Release> release = releaseOf(lockBuild(build));
    if (!release->product || id != release->product->id)
        return false;
    return Version(version) == release->version;
}

// Entries are matched by the text of the version, so two spellings of one version get separate
// entries.
MicroUpdateManager::ProductPatches& MicroUpdateManager::productPatches(const std::string& id,
                                                                       const std::string& version)
{
    for (ProductPatches& entry : products)
        if (entry.id == id && entry.version == version)
            return entry;
    products.push_back(ProductPatches{id, version, PatchSet()});
    return products.back();
}

// Files the patches of one list under their product and version. An error drops the patch at hand
// and the rest of the list, but patches inserted before it stay. The error is logged and the run
// goes on, unless the operator has interrupted it.
void MicroUpdateManager::parseUrl(std::weak_ptr<Build> build, const std::string& location,
                                  const std::string& expectedMd5)
{
    Log::stream(3, true) << "MicroUpdateManager::parseUrl: " << location;
    try {
        if (!fetcher)
            throw INTERNAL_ERROR();
        FileFetcher fetch(*fetcher);
        // The run goes on without the list: a stall on it must leave the
        // source to the files the installation needs.
        std::string local = fetch.getOptionalFile(location, expectedMd5, SourceFile::patchList);
        tinybind::Document doc(local);
        TiXmlElement* root = doc.root("patches");

        // Item names are relative to the list's directory; a list at the
        // source's top has no directory part (a lone "/" would make every
        // name absolute, which the fetcher refuses).
        std::string base = fileops::dirname(location);
        if (!base.empty())
            appendIfMissing(base, '/');

        for (TiXmlElement* product = root->FirstChildElement("product"); product;
             product = product->NextSiblingElement("product")) {
            std::string id;
            std::string version;
            if (!isCompatible(product, build, id, version)) {
                Log::stream(2, true) << "Skipping the patch from " << location << " for " << id
                                     << " version " << version << " because it is incompatible with "
                                     << *lockBuild(build);
                continue;
            }
            for (TiXmlElement* p = product->FirstChildElement("patch"); p; p = p->NextSiblingElement("patch")) {
                std::string patchVersion = tinybind::getAttributeOrEmpty(p, "version");
                // An absent or empty version skips this check. One that fails it ends the whole
                // list through the handler below, not just this patch.
                if (!patchVersion.empty() && !isSafePatchVersion(patchVersion))
                    throw error(1, 1, 1, 2) << "Patch version '" << patchVersion << "' of " << id << " "
                                            << version << " holds characters other than letters, digits "
                                            << "and \"._+~:-\"" << tinybind::positionText(p);
                std::shared_ptr<MUPatch> patch = std::make_shared<MUPatch>(
                    id, version, patchVersion, tinybind::getAttributeOrEmpty(p, "timestamp"),
                    parseBool(tinybind::getAttributeOrEmpty(p, "security")),
                    parseBool(tinybind::getAttributeOrEmpty(p, "forced")),
                    tinybind::getAttributeOrEmpty(p, "type"));
                parse_patch(patch, p, base);
                // The entry is looked up only after parse_patch has succeeded, so a broken patch
                // leaves no empty entry behind. accept relies on this and treats an empty set as
                // an internal error.
                productPatches(id, version).patches.insert(patch);
            }
        }
    } catch (const error& e) {
        // The operator's interruption must reach the flow.
        if (isTerminated())
            throw;
        Log::stream(0, true) << "Unable to process patch config: " << location << ": " << e.getText();
    }
}

// Visits the qualifying patches of one product, or of all when productId is empty. Say 5 is
// recorded and the set holds 4, 5 and 6: 6 is KIND_NEW, while 4 and 5 are skipped. With
// forceReinstall, 5 becomes KIND_REINSTALL, and 4 becomes KIND_OLD if forceOld is set too. The
// database is asked just before each visit, so a record made during one visit affects the patches
// after it.
void MicroUpdateManager::accept(Visitor& visitor, const std::string& productId) const
{
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::accept entry: iterate patches";
    MUInstalledDB& db = MUInstalledDB::instance();
    for (const ProductPatches& entry : products) {
        if (!productId.empty() && entry.id != productId)
            continue;
        QmComponent* component = components->getBaseComponent(entry.id);
        std::shared_ptr<Release> release = releaseOf(component);
        // Lists may hold patches for a release other than the one the component was loaded from;
        // those are passed over, not treated as an error.
        if (!(release->version == Version(entry.version))) {
            Log::stream(2, true) << "Skip patches for product " << entry
                                 << "because loaded components for release version " << release->version;
            continue;
        }
        Log::stream(3, true) << "DEBUG: MicroUpdateManager::accept: iterate patches for " << entry;
        if (entry.patches.empty())
            throw internalAt(360);
        for (const std::shared_ptr<MUPatch>& p : entry.patches) {
            if (p->productId != entry.id)
                throw internalAt(367);
            if (p->productVersion != entry.version)
                throw internalAt(368);
            // Stays negative unless a branch below accepts the patch, and a negative kind means no
            // visit.
            int kind = -1;
            if (!db.isInstalled(p)) {
                Log::stream(3, true) << "DEBUG: patch " << *p << " not installed, accept.";
                kind = KIND_NEW;
            } else if (!forceReinstall) {
                Log::stream(3, true) << "DEBUG: patch " << *p << " is already installed, skip it.";
            } else if (db.isRecordedFailed(p) && !reinstallPatch) {
                // Applying it again with every later installation would not
                // mend it; the operator asks for that with --reinstall-patch.
                Log::stream(3, true) << "DEBUG: patch " << *p << " failed when it was applied, skip it.";
            } else if (db.isInstalledExactly(p)) {
                // This test has to follow the one for failed patches: a failed patch is also
                // recorded under its exact version and would otherwise be accepted here.
                Log::stream(3, true) << "DEBUG: accept patch " << *p << " because force_reinstall.";
                kind = KIND_REINSTALL;
            } else if (forceOld) {
                Log::stream(3, true) << "DEBUG: accept patch " << *p
                                     << " because --reinstall-patch forces reinstallation of old patches";
                kind = KIND_OLD;
            } else {
                Log::stream(3, true) << "DEBUG: patch " << *p << " is older than already installed, skip it";
            }
            if (kind < 0)
                continue;
            if (!p->items.empty() && p != *entry.patches.rbegin())
                Log::stream(3, true) << "DEBUG: Warning: product " << entry << " contains non-empty patch "
                                     << p->version.getVersionString() << " that is not last "
                                     << "(among " << entry.patches.size()
                                     << " patches). Will process it anyway.";
            visitor.visit(p, component, kind);
        }
    }
}

void MicroUpdateManager::markComponentsWithMicroUpdates() const
{
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates entry";
    if (products.empty())
        Log::stream(3, true) << "No any patches";
    Mark mark;
    accept(mark, std::string());
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates exit";
}

// Makes the same walk as an installation, with a visitor that only takes notes, so the answer
// follows the rules by which patches are later applied.
bool MicroUpdateManager::needsPatch(const std::string& productId) const
{
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::needsPatch entry";
    PatchesCheck check;
    accept(check, productId);
    bool result = check.seenNew || check.seenReinstall || check.seenOld;
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::needsPatch(" << productId << "): exited with "
                         << result;
    return result;
}

// Turns forceOld on for one walk to learn whether a patch older than the recorded one would come
// up. That kind is reached only under forceReinstall, so without it the answer is false. The saved
// value is put back on both ways out; otherwise a failed check would leave forceOld on for later
// walks.
bool MicroUpdateManager::isPatchUnsafe()
{
    bool saved = forceOld;
    forceOld = true;
    PatchesCheck check;
    try {
        accept(check, std::string());
    } catch (...) {
        forceOld = saved;
        throw;
    }
    forceOld = saved;
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::isPatchUnsafe: exited with " << check.seenOld;
    return check.seenOld;
}

// Can only switch flags on: after a call with true, a later call with false leaves forceOld set.
void MicroUpdateManager::setForceReinstall(bool forceOld_)
{
    Log::stream(3, true) << "DEBUG: set force reinstall patches flag" << (forceOld_ ? " (force_old)" : "");
    forceReinstall = true;
    if (forceOld_)
        forceOld = true;
}

// Takes the last patch in the set's own order. The result is null when no patches are held under
// exactly this id and version text.
std::shared_ptr<MUPatch> MicroUpdateManager::getLastPatch(const std::string& id,
                                                          const std::string& version) const
{
    for (const ProductPatches& entry : products)
        if (entry.id == id && entry.version == version && !entry.patches.empty())
            return *entry.patches.rbegin();
    return std::shared_ptr<MUPatch>();
}

// The returned set is a new one, but its pointers share the patch objects with the manager. It is
// empty for an unknown release.
MicroUpdateManager::PatchSet MicroUpdateManager::getPatches(const std::string& id,
                                                            const std::string& version) const
{
    PatchSet all;
    for (const ProductPatches& entry : products)
        if (entry.id == id && entry.version == version)
            all.insert(entry.patches.begin(), entry.patches.end());
    return all;
}

// Returns true when at least one product was patched and no patch failed, and false when there was
// nothing to apply or patches are switched off. Failed items end in an exception, raised only
// after all products have had their turn.
bool MicroUpdateManager::installPatches(const Installer* installer, const Repository* repository)
{
    if (skipPatch) {
        Log::stream(1, true) << "Patches will not be installed since --skip-patch option was specified.";
        return false;
    }
    bool patched = false;
    for (ProductPatches& entry : products) {
        QmComponent* component = components->getBaseComponent(entry.id);
        std::shared_ptr<Build> build = component->build;
        std::shared_ptr<Release> release = releaseOf(build);
        if (!(release->version == Version(entry.version))) {
            Log::stream(2, true) << "Skip patches for product " << entry
                                 << "because components were loaded for other product version or not "
                                    "loaded at all.";
            continue;
        }
        std::string installed = component->getInstalledVersion();
        std::string available = component->getAvailableVersion();
        bool upgraded = component->willBeInstalledOrUpgraded();
        Log::stream(3, true) << "DEBUG: " << component->name << " v." << installed
                             << " was installed, and we " << (upgraded ? "did" : "did not")
                             << " upgrade to v." << available;
        // A product is current if this run upgraded it or it already had the offered version. With
        // 1.2 installed, 1.3 available and no upgrade this is false, and the patches for the
        // loaded release are left out.
        bool current = upgraded || installed == available;
        // needsPatch comes last, so the walk over the database is made only when the other two
        // conditions hold. The branches below repeat those conditions to log the reason for
        // leaving the product alone.
        if (release->isCurrentlyInstalled() && current && needsPatch(entry.id)) {
            Log::stream(1, true) << "Patch for " << entry.id << " " << entry.version << " will be installed.";
            if (!patched)
                Log::stream(0, true) << Messages().getMessage("process_install_patches");
            apply(installer, repository, entry.id);
            runPostPatchActions(entry, build);
            patched = true;
        } else if (!release->isCurrentlyInstalled()) {
            Log::stream(1, true) << "Patch for " << entry.id << " " << entry.version
                                 << " will not be installed since the product is not installed.";
        } else if (current) {
            Log::stream(1, true) << "Patch for " << entry.id << " " << entry.version
                                 << " will not be installed since it is already applied.";
        } else {
            Log::stream(1, true) << "Patch for " << entry.id << " " << entry.version
                                 << " will not be installed since the product is not up-to-date.";
        }
    }
    if (!patched)
        return false;
    // Records go to disk before the restart and before the error below, so trouble in either does
    // not lose the account of what was applied.
    MUInstalledDB::instance().flush();
    restartProductService();
    if (!failedPatches.empty()) {
        // The packages are in place; what failed is the micro-update alone.
        std::string text;
        for (const std::string& name : failedPatches)
            text += (text.empty() ? "" : "\n") + ("The micro-update " + name) +
                    " failed; see the log for the items that failed.";
        throw error(ERR_SYSTEM, 1, 0, 2) << text;
    }
    Log::stream(0, true) << Messages().getMessage("process_patches_installed");
    return true;
}

// First warns about each product whose set has a non-empty patch before its last one; this covers
// all products, whatever productId says. Two separate walks follow: the chosen patches are all
// prepared before the first is applied, so an exception while preparing stops the product before
// any patch of this call is applied.
void MicroUpdateManager::apply(const Installer* installer, const Repository* repository,
                               const std::string& productId)
{
    for (const ProductPatches& entry : products) {
        for (const std::shared_ptr<MUPatch>& p : entry.patches) {
            if (!p->items.empty() && p != *entry.patches.rbegin()) {
                Log::stream(2, true) << "Warning: patch for product " << entry << " is not cumulative";
                break;
            }
        }
    }
    Prepare prepare;
    accept(prepare, productId);
    Apply applyPatch(installer, repository, &failedPatches);
    accept(applyPatch, productId);
}

// Runs the build's post-patch actions with the patch version last recorded for the release, so it
// belongs after apply. When there is no record, or its version is refused, the actions still run
// with their placeholder left as it is.
void MicroUpdateManager::runPostPatchActions(const ProductPatches& entry, const std::shared_ptr<Build>& build)
{
    std::string releaseVersion = releaseOf(build)->version.version;
    const MUInstalledDB::InstalledPatch* last = MUInstalledDB::instance().lastInstalled(entry.id, releaseVersion);
    bool substitute = false;
    std::string value;
    if (!last) {
        Log::stream(2, true) << "Warning: apply post-mu actions for product " << entry.id
                             << " but patch was not found";
    } else if (!isSafePatchVersion(last->version.getVersionString())) {
        // The recorded version comes from a file on disk; it goes into a
        // root shell command only when it is a plain version.
        Log::stream(0, true) << "Warning: the recorded patch version '" << last->version.getVersionString()
                             << "' of " << entry.id << " is not substituted into post-patch actions";
    } else {
        substitute = true;
        // Quoting comes on top of the character check and keeps the value a single word in the
        // shell command.
        value = shellQuote(last->version.getVersionString());
    }
    const std::vector<const Bootstrapper::Action*> actions = build->actions;
    for (const Bootstrapper::Action* action : actions) {
        if (!action || action->sequence != SEQUENCE_POST_PATCH)
            continue;
        // The build keeps its own action for later use, so the placeholder is replaced in a clone.
        // The unique_ptr frees the clone even if execute throws.
        std::unique_ptr<Bootstrapper::Action> copy(action->clone());
        if (substitute)
            copy->replace("$MICROUPDATE_VERSION", value);
        copy->execute();
    }
}

// Where the script does not exist nothing is restarted and no error is raised. The path is quoted
// because it becomes part of a command line, where a space would split it.
void MicroUpdateManager::restartProductService()
{
    if (fileops::exists(serviceScript))
        runCommand(shellQuote(serviceScript) + " restart", false, false);
}

// Removes nothing from the records in memory; it adds the installed releases that are missing and
// then saves. If none was missing and no other change is pending, flush writes nothing. When it
// does write, only the newest version of each product id goes into the file.
void MicroUpdateManager::cleanInstalledMUDB(BuildManager* buildManager)
{
    RecordInstalled visitor;
    buildManager->accept(visitor);
    MUInstalledDB::instance().flush();
}
