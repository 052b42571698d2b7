/*
 * Holds one component's install state and the current request, and combines the two into what will
 * happen to it. The state comes from checkInstalled, which has to run before most questions about
 * the component, since getInstallMode throws while the mode is NOT_CHECKED. The request methods
 * then change the wish within the limits set by the mode and the required flag, and the willBe
 * methods read both. isHeldBackBy and isBrokenBy judge the other component by a changeset instead.
 * Package lookups draw on the build, the repository and the configurator.
 */
#include "components/QmComponent.h"

#include <algorithm>
#include <atomic>

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "common/StringPool.h"
#include "common/checked_pointer.h"
#include "components/ComponentStatusChecker.h"
#include "components/ComponentsChangeset.h"
#include "components/LazyAddonSource.h"
#include "components/QmGroup.h"
#include "components/QmRadioGroup.h"
#include "components/SystemPackages.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "packages/Version.h"

namespace {

std::list<Component::KeyPackages> toKeySets(const QmComponent::keysets_t& sets)
{
    std::list<Component::KeyPackages> out;
    for (const BuildInfFile::keypackages_t& set : sets) {
        Component::KeyPackages k;
        k.keypackages.assign(set.keypackages.begin(), set.keypackages.end());
        k.nokeypackages.assign(set.nokeypackages.begin(), set.nokeypackages.end());
        k.keyprovides.assign(set.keyprovides.begin(), set.keyprovides.end());
        out.push_back(k);
    }
    return out;
}

bool holds(const std::list<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Serials start at 1 and, being drawn from one atomic counter, stay distinct even when components
// are made on several threads.
uint64_t nextSerial()
{
    static std::atomic<uint64_t> counter(0);
    return ++counter;
}

// Runs inside the constructor's initializer list, so a null build stops construction and
// setMicroUpdateAvailable can dereference build without a test.
const std::shared_ptr<Build>& checkedBuild(const std::shared_ptr<Build>& build)
{
    if (!build)
        throw internalError("QmComponent.cpp", 53);
    return build;
}

error requestError(const char* id, const QmComponent& component, int e_class, int supp)
{
    error e(e_class, 1, 1, supp);
    e << formatText(id, {component.getFullName()});
    return e;
}

} // namespace

const char* requestName(int request)
{
    switch (request) {
    case REQ_UNSPECIFIED:
        return "REQ_UNSPECIFIED";
    case REQ_LEAVE:
        return "REQ_LEAVE";
    case REQ_INSTALL:
        return "REQ_INSTALL";
    case REQ_REMOVE:
        return "REQ_REMOVE";
    }
    return "REQ_UNKNOWN";
}

std::string packageBaseName(const std::string& name)
{
    // "repo/sub/pkg" gives "pkg", "pkg" stays as it is, and "repo/" gives an empty string.
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

QmComponent::QmComponent(const std::shared_ptr<Build>& build_, const std::string& name_,
                         const std::string& description_, const std::string& environment_,
                         const keysets_t& keyPackages_)
    : Component(name_, description_, environment_, toKeySets(keyPackages_)),
      installMode(NOT_CHECKED),
      request(REQ_LEAVE),
      directlySelected(false),
      required(false),
      microUpdateAvailable(false),
      installedBuildTime(0),
      availableBuildTime(0),
      build(checkedBuild(build_)),
      radioGroup(nullptr),
      denyImplicitRemoval(false),
      serial(nextSerial())
{
}

QmComponent::~QmComponent() {}

char QmComponent::getMark() const
{
    // A requested removal is tested before the mode, so it shows even for MODE_ERROR and also
    // before the check has run, when getInstallMode would throw.
    if (request == REQ_REMOVE)
        return 'X';
    int mode = getInstallMode();
    if (mode == MODE_UP2DATE)
        return '=';
    if (mode == MODE_ERROR)
        return '!';
    return request == REQ_INSTALL ? '*' : ' ';
}

std::string QmComponent::getDescription() const
{
    return description;
}

std::string QmComponent::getProductId() const
{
    return productIdOf(build);
}

int QmComponent::getInstallMode() const
{
    if (installMode == NOT_CHECKED)
        throw internalError("QmComponent.cpp", 65);
    // The upgrade is derived on each call while installMode keeps MODE_UP2DATE, so code that reads
    // the field directly does not see the pending micro-update.
    if (installMode == MODE_UP2DATE && microUpdateAvailable)
        return MODE_UPGRADE;
    return installMode;
}

std::string QmComponent::getInstallModeName() const
{
    switch (getInstallMode()) {
    case MODE_INSTALL:
        return "install";
    case MODE_UPGRADE:
        return "upgrade";
    case MODE_UP2DATE:
        return "up2date";
    case MODE_ERROR:
        return "error";
    }
    throw error(3, 1, 1, 3) << Messages().getMessage("err_unkn_comp_status");
}

std::string QmComponent::getFullName() const
{
    std::string product = getProductId();
    return product.empty() ? name : product + "/" + name;
}

bool QmComponent::isInstalled() const
{
    int mode = getInstallMode();
    return mode == MODE_UPGRADE || mode == MODE_UP2DATE;
}

bool QmComponent::willBeRemoved() const
{
    return request == REQ_REMOVE && isInstalled();
}

bool QmComponent::willBeInstalledOrUpgraded() const
{
    int mode = getInstallMode();
    return request == REQ_INSTALL && (mode == MODE_INSTALL || mode == MODE_UPGRADE);
}

bool QmComponent::willBeInstalled() const
{
    if (isInstalled() && request != REQ_REMOVE)
        return true;
    return willBeInstalledOrUpgraded();
}

// An old version stays because its upgrade was not requested. A component stored as MODE_UP2DATE
// with a pending micro-update and REQ_LEAVE counts too, since its mode reads as MODE_UPGRADE.
bool QmComponent::willBeInstalledOlder() const
{
    return getInstallMode() == MODE_UPGRADE && request != REQ_INSTALL && request != REQ_REMOVE;
}

bool QmComponent::willBeInstalledNew() const
{
    return willBeInstalledOrUpgraded() || (getInstallMode() == MODE_UP2DATE && request != REQ_REMOVE);
}

// Not the plain opposite of willBeInstalled: with MODE_ERROR and REQ_INSTALL both are false.
// MODE_INSTALL with REQ_LEAVE gives true here, and MODE_UPGRADE with REQ_REMOVE gives true through
// willBeRemoved.
bool QmComponent::willBeNotInstalled() const
{
    if (isInstalled() || request == REQ_INSTALL)
        return willBeRemoved();
    return true;
}

// Keeps the constructor's initial zeros and empty strings from being taken for checked results;
// unit and line only identify the place in the internal error.
void QmComponent::requireChecked(const char* unit, int line) const
{
    if (installMode == NOT_CHECKED)
        throw internalError(unit, line);
}

int32_t QmComponent::getAvailableBuildTime() const
{
    requireChecked("QmComponent.h", 160);
    return availableBuildTime;
}

int32_t QmComponent::getInstalledBuildTime() const
{
    requireChecked("QmComponent.h", 166);
    return installedBuildTime;
}

std::string QmComponent::getInstalledVersion() const
{
    requireChecked("QmComponent.h", 177);
    return installedVersion;
}

std::string QmComponent::getAvailableVersion() const
{
    requireChecked("QmComponent.h", 183);
    return availableVersion;
}

void QmComponent::requestInstall()
{
    if (getInstallMode() == MODE_ERROR)
        throw requestError("err_comp_notavail", *this, ERR_REPOSITORY, 2);
    request = REQ_INSTALL;
}

void QmComponent::requestRemove()
{
    if (getInstallMode() == MODE_ERROR)
        throw requestError("err_comp_notavail", *this, ERR_REPOSITORY, 2);
    if (required && isInstalled() && request != REQ_REMOVE)
        throw requestError("err_comprem_required", *this, ERR_USER, 1);
    request = REQ_REMOVE;
}

void QmComponent::requestLeave()
{
    // A required component may be left alone when some version is installed; otherwise it would
    // end up absent. The required flag is tested first, so for other components this works before
    // the mode is known.
    if (required && !isInstalled() && request == REQ_INSTALL)
        throw requestError("err_comp_required", *this, ERR_USER, 1);
    request = REQ_LEAVE;
}

// Sets the request directly, so unlike requestInstall it neither needs a checked mode nor refuses
// MODE_ERROR.
void QmComponent::markAsRequired()
{
    request = REQ_INSTALL;
    required = true;
}

void QmComponent::setDirectlySelected()
{
    Log::stream(3, true) << "DEBUG: Component " << name << " marked as directly selected for installation/upgrade";
    directlySelected = true;
}

void QmComponent::setMicroUpdateAvailable()
{
    Log::stream(3, true) << "DEBUG: QmComponent::setMicroUpdateAvailable: " << name << " have microupdate";
    microUpdateAvailable = true;
    if (std::shared_ptr<Release> release = build->getRelease())
        release->markMicroUpdateAvailable();
}

// Conflicts are symmetric: one side naming the other is enough. The lists hold names without a
// product id, so the products have to be compared first.
bool QmComponent::conflictsWith(const QmComponent* other) const
{
    if (getProductId() != other->getProductId())
        return false;
    return holds(conflicts, other->name) || holds(other->conflicts, name);
}

bool QmComponent::isHeldBackBy(const QmComponent* other, const ComponentsChangeset* changeset) const
{
    if (getProductId() != other->getProductId())
        return false;
    return holds(other->hardwiredWith, name) && ComponentsChangeset::getEmpty(changeset)->willBeInstalledOlder(other);
}

bool QmComponent::isBrokenBy(const QmComponent* other, const ComponentsChangeset* changeset) const
{
    if (getProductId() != other->getProductId())
        return false;
    const ComponentsChangeset* plan = ComponentsChangeset::getEmpty(changeset);
    if (holds(requires, other->name) && plan->willBeNotInstalled(other))
        return true;
    if (holds(other->hardwiredWith, name) && plan->willBeInstalledOlder(other))
        return true;
    // A requirement may also name a radio group. When the plan selects no member of it, only an
    // installed member being removed or the group's default member is reported as the cause; the
    // other members give false.
    const QmRadioGroup* group = other->radioGroup;
    if (group && holds(requires, group->name) && !group->hasSelected(plan)) {
        if (other->isInstalled() && plan->getRequest(other) == REQ_REMOVE)
            return true;
        if (other->name == group->defaultMemberName)
            return true;
    }
    return false;
}

bool QmComponent::fitsEnvironment() const
{
    return fitsEnvironment(Opsys::current());
}

bool QmComponent::fitsEnvironment(const Opsys& system) const
{
    // With no environment on the machine, an empty or "dedicated" requirement fits. On a "korvane"
    // machine, "korvane" and the empty one fit while "dedicated" and "pemrose" do not; any name
    // besides those two fails there even when both sides are equal.
    const std::string& machine = system->environment;
    if (environment.empty())
        return true;
    if (machine.empty() && environment == "dedicated")
        return true;
    return machine == environment && (environment == "korvane" || environment == "pemrose");
}

void QmComponent::appendKeyPackageNames(std::vector<std::string>& names) const
{
    // Appends without clearing the list or dropping duplicates, and leaves out keyprovides, which
    // are not looked up as package names.
    for (const KeyPackages& set : keyPackages) {
        names.insert(names.end(), set.nokeypackages.begin(), set.nokeypackages.end());
        names.insert(names.end(), set.keypackages.begin(), set.keypackages.end());
    }
}

namespace {

// Admits a package of a lazily activated add-on only for the components
// loaded from that very add-on build.
class IncludeFromLazyAddon : public Package::Predicate {
public:
    // Locking once keeps the add-on build alive for the whole search; an expired or unset
    // reference leaves build null, and then every lazy add-on package is turned away.
    explicit IncludeFromLazyAddon(const std::weak_ptr<Build>& addon) : build(addon.lock()) {}

    bool operator()(const Package* package) const override
    {
        std::weak_ptr<Build> addon;
        if (!package->source || !isLazyAddonSource(package->source, addon))
            return true;
        if (!build)
            return false;
        std::shared_ptr<Build> own = addon.lock();
        return own && own == build;
    }

private:
    std::shared_ptr<Build> build;
};

} // namespace

const Package* QmComponent::findLatestLazy(Repository* repository, const std::string& packageName) const
{
    IncludeFromLazyAddon predicate(lazyAddonBuild);
    return checked_pointer<Repository>(repository)->findNewestMatching(packageName, predicate);
}

const Package* QmComponent::findLatest(const std::string& packageName, Repository* repository,
                                       SystemPackages* configurator, bool lazy) const
{
    // The build's packages and the repository are searched by base name, while the configurator
    // gets the name as passed in, with its path.
    const std::string base = packageBaseName(packageName);
    const Package* candidates[3] = {nullptr, nullptr, nullptr};
    for (const Package* p : packages)
        if (base == p->name) {
            candidates[0] = p;
            break;
        }
    candidates[1] = lazy ? findLatestLazy(repository, base) : checked_pointer<Repository>(repository)->findNewestByName(base);
    if (configurator)
        candidates[2] = configurator->getAvailablePackage(packageName);
    // The comparison is strict: versions 2, 2 and 3 choose the third candidate, while 2, nothing
    // and 2 keep the first. Without candidates the result is null.
    const Package* best = nullptr;
    for (const Package* c : candidates)
        if (c && (!best || *c->getVersion() > *best->getVersion()))
            best = c;
    return best;
}

void QmComponent::checkInstalled(Repository* repository, SystemPackages* configurator)
{
    ComponentStatusChecker(this, checked_pointer<Repository>(repository).operator->(), configurator).checkInstalled();
}

// The three lists must all hold: no nokeypackages entry installed, every keypackages entry
// installed, and a provider for each keyprovides entry. An empty set therefore counts as
// installed. The repository is dereferenced directly, so it must not be null.
bool QmComponent::isKeySetInstalled(Repository* repository, const KeyPackages& keySet) const
{
    for (const std::string& name : keySet.nokeypackages)
        if (repository->findSystemPackage(StringPool::intern(packageBaseName(name))))
            return false;
    for (const std::string& name : keySet.keypackages)
        if (!repository->findSystemPackage(StringPool::intern(packageBaseName(name))))
            return false;
    for (const std::string& name : keySet.keyprovides) {
        const Package* provider = repository->findNewestProvider(name);
        if (!provider)
            return false;
        // A provider of another type is raised as an internal error, not reported as a set that is
        // not installed.
        if (provider->type != Package::INSTALLED)
            throw internalError("QmComponent.cpp", 505);
    }
    return true;
}
