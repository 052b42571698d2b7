/*
 * Builds and keeps the ordered list of package sources for a run, together with settings gathered
 * from the builds. addBuildSources puts a distribution source ahead of the same build's optional
 * sources; getAptSources later finds the distribution sources by their type, and dropBuildSources
 * finds a build's sources by the weak reference they carry. Whether the operator's sources are
 * taken depends on useYum and repodata, so both must be settled before addAdditionalSources runs.
 */
#include "components/SourceManager.h"

#include <algorithm>
#include <set>

#include "catalog/Build.h"
#include "fetch/FileFetcher.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/BuildInfFile.h"
#include "messages/Messages.h"
#include "packages/Repository.h"
#include "packages/SourceDirectory.h"
#include "components/SourceDistTarvo.h"
#include "packages/SourceRepodata.h"
#include "packages/SourceSysRPM.h"

bool SourceManager::productSysUpdates = true;
unsigned SourceManager::useYum = 2;

void addUnique(std::list<std::string>& list, const std::string& text)
{
    // A linear search instead of a set, so the list keeps the order in which texts were first
    // added.
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(text);
}

SourceManager::SourceManager(Repository* repository_)
    : repodata(false), repository(repository_), d(new Private)
{
}

SourceManager::~SourceManager() {}

void SourceManager::addBuildSources(const FileFetcher& fetcher, const std::shared_ptr<Build>& build)
{
    // Constructing the source also checks the build: it throws when the build or its information
    // is missing, so the dereferences that follow can rely on both.
    std::shared_ptr<SourceDistTarvo> dist = std::make_shared<SourceDistTarvo>(repository, fetcher, build);
    dist->setParams(build->gpgcheck ? 1 : 0, build->gpg_public_key);
    sources.push_back(dist);
    const BuildInfFile& info = *build->build_info;
    // An empty directory means the build has no such source. It is tested beforehand because the
    // SourceTarvo constructor treats an empty directory as an internal error.
    if (!info.updates_location.dir.empty() && productSysUpdates)
        sources.push_back(std::make_shared<SourceTarvo>(repository, fetcher, build, Package::OFFERED));
    if (!info.thirdparty_location.dir.empty())
        sources.push_back(std::make_shared<SourceTarvo>(repository, fetcher, build, Package::THIRDPARTY));
}

void SourceManager::dropBuildSources(const std::weak_ptr<Build>& build)
{
    // Builds are compared by their locked pointers. An expired argument locks to null and so
    // matches the product sources whose build is gone as well.
    std::shared_ptr<Build> given = build.lock();
    for (auto it = sources.begin(); it != sources.end();) {
        const SourceTarvo* tarvo = dynamic_cast<const SourceTarvo*>(it->get());
        if (tarvo && tarvo->getBuild().lock() == given) {
            Log::stream log(3, true);
            log << "DEBUG: drop ";
            std::ostringstream name;
            tarvo->printName(name);
            log << name.str();
            // erase returns the position after the removed source, so only the other branch
            // advances the iterator.
            it = sources.erase(it);
        } else {
            ++it;
        }
    }
}

void SourceManager::addAdditionalSources(const std::vector<AdditionalSource>& additional,
                                         const std::string& cacheDir)
{
    // Value 0 takes the additional sources and 1 ignores them. With 2 the builds decide: they are
    // taken while repodata is false and ignored once it is true.
    bool used = useYum == 0 || (useYum != 1 && !repodata);
    if (!used) {
        if (!additional.empty())
            Log::stream(1, true) << "WARNING: additional sources from '--add-source' CLI option and "
                                    "ADD_SOURCE from rc file will be ignored.";
        return;
    }
    for (const AdditionalSource& a : additional) {
        // The key names a directory and shows in the log: no credentials.
        std::string key = withoutCredentials(a.url);
        // Turns the URL into a single path component: "repo.d/x86-64" becomes "repo_d_x86-64", so
        // no slash can add a directory level below cacheDir.
        for (char& c : key)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                c = '_';
        std::shared_ptr<Source> source;
        if (a.type == "repodata" || a.type == "repomd") {
            source = std::make_shared<SourceRepodata>(repository, a.url, a.user, a.password, cacheDir + "/" + key);
        } else if (a.type == "directory") {
            source = std::make_shared<SourceDirectory>(repository, a.url);
        } else {
            Log::stream(1, true) << "Incorrect additional source type: " << a.type;
            // Sources from entries ahead of the unknown type are already in the list when this
            // throws.
            throw error(2, 1, 1, 2) << Messages().getMessage("err_malfrm_src");
        }
        sources.push_back(source);
    }
}

void SourceManager::addSystemExtensionSource(const std::shared_ptr<Source>& source)
{
    sources.push_back(source);
}

void SourceManager::reloadSystemRpmSource()
{
    // Only the first RPM system source is read again; a repository without one is left as it is.
    for (Source* source : repository->sources) {
        if (dynamic_cast<SourceSysRPM*>(source)) {
            source->reread();
            return;
        }
    }
}

std::list<SourceManager::AptSource> SourceManager::getAptSources() const
{
    std::list<AptSource> out;
    for (const std::shared_ptr<Source>& source : sources) {
        const SourceDistTarvo* dist = dynamic_cast<const SourceDistTarvo*>(source.get());
        if (!dist)
            continue;
        // The source refers to its build weakly, so the build may be gone. Such a source gives no
        // record, and if no record is left at all the call ends in the internal error below.
        std::shared_ptr<Build> build = dist->getBuild().lock();
        if (!build || !build->build_info)
            continue;
        const BuildInfFile& info = *build->build_info;
        out.push_back(AptSource{info.build.apt_repository, info.build.apt_source, info.build.os_release_name,
                                build->dir});
    }
    if (out.empty())
        throw internalError("SourceManager", 214);
    return out;
}

void SourceManager::setPortsArchive(const std::string& location, const std::string& version)
{
    // The archive with the greatest version, compared as strings, is kept. An equal version
    // replaces the stored location, and the first call is accepted whatever its version.
    if (!portsArchiveVersion.empty() && portsArchiveVersion > version)
        return;
    portsArchive = location;
    portsArchiveVersion = version;
}

namespace {

std::string portEntry(const std::string& name, const SourceManager::options_t& options)
{
    std::string text = "\"" + name + ":(";
    if (options.empty())
        text += "empty";
    bool first = true;
    for (const auto& o : options) {
        if (!first)
            text += ",";
        first = false;
        text += o.first + "=" + o.second;
    }
    return text + ")";
}

} // namespace

void SourceManager::setPortOptions(const std::string& name, const options_t& options)
{
    // The first options stored for a port win. Setting equal options again is silent; different
    // ones are logged and not stored.
    auto it = d->portOptions.find(name);
    if (it == d->portOptions.end()) {
        d->portOptions[name] = options;
        return;
    }
    if (it->second == options)
        return;
    Log::stream(1, true) << "Warning: Options for port is differ: " << portEntry(name, it->second)
                         << " from previous config and " << portEntry(name, options) << " try set now.";
}

void SourceManager::setOsTemplateName(const std::string& name)
{
    // Repeating the stored name is accepted, a different one throws: all callers in a run must
    // agree on one template.
    if (!d->osTemplateName.empty() && d->osTemplateName != name)
        throw error(1, 1, 1, 2) << "OS template name is already defined as " << d->osTemplateName
                                << " (try set name " << name << ")";
    d->osTemplateName = name;
}
