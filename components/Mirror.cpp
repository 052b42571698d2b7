/*
 * Copies the requested builds, with their patches, package indexes and matching add-on builds,
 * from the update source into a local mirror. Mirror is a visitor over the catalog: releases come
 * first and turn requests into builds, then add-ons contribute their best build for each of those,
 * and mirrorCollectedBuilds downloads the lot. A MirroredBuild handles one build information file,
 * reading it when constructed and following its includes recursively. Directories are entered by
 * pushing onto a FileFetcher, on a copy where the caller's position must not move.
 */
#include "components/Mirror.h"

#include <algorithm>
#include <sstream>

#include <tinyxml.h>

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/Release.h"
#include "fetch/http_error.h"
#include "fetch/tinybind.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/StringUtils.h"
#include "common/TagSet.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/DebPackage.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"

namespace {

// A name taken from the update source, to be joined below the target
// directory: it must stay relative on its own, wherever it is joined.
const std::string& relativeName(const std::string& name)
{
    // The result is the argument itself, so one made from a temporary lasts only until the end of
    // the full expression.
    checkSourceRelativeName(name);
    return name;
}

// The location without empty and "." components, so that one file has one
// spelling in the include chain.
std::string normalized(const std::string& location)
{
    // "a//./b/" becomes "a/b"; ".." is kept as it stands.
    std::string out;
    size_t start = 0;
    while (start <= location.size()) {
        size_t end = std::min(location.find('/', start), location.size());
        std::string part = location.substr(start, end - start);
        if (!part.empty() && part != ".")
            out += (out.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return out;
}

std::string chainText(const std::vector<std::string>& chain)
{
    std::string text;
    for (const std::string& location : chain)
        text += (text.empty() ? "" : " -> ") + location;
    return text;
}

// An entry of size 0 is skipped. The others pass their md5 as the digest to compare with.
void fetchPackages(FileFetcher& f, const std::vector<Package*>& packages)
{
    for (const Package* p : packages)
        if (p->size != 0)
            f.getFile(relativeName(p->getFileName()), p->md5.toHex(), SourceFile::package);
}

// Fetched again on every run: no digest to compare with.
void fetchAlways(FileFetcher& f, const std::string& name)
{
    f.getFile(relativeName(name), std::string());
}

// Index files APT asks for beside the package list, when the server has
// them: one the server does not have is logged; one lost to a failure is
// said on screen. The mirror goes on. A retried file gets its one more try
// after a stall, as a required file does.
void fetchIfThere(FileFetcher& f, const std::string& name, bool retried = false)
{
    try {
        if (retried)
            f.getFile(relativeName(name), std::string());
        else
            f.getOptionalFile(relativeName(name), std::string());
    } catch (error& e) {
        // Once the run is terminated the error has to travel on, or the mirror would continue with
        // the next file.
        if (isTerminated())
            throw;
        const http_error* answer = dynamic_cast<const http_error*>(&e);
        std::string reason = e.getText();
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        // A 404 is logged at level 1; a 503, or a failure without an HTTP answer, takes the level
        // 0 message.
        if (answer && answer->status >= 400 && answer->status < 500)
            Log::stream(1, true) << "Warning: " << name << " not mirrored: " << reason;
        else
            Log::stream(0, true) << formatText("warn_not_mirrored", {f.subdirs_offset + name, reason});
    }
}

// APT reads a repository only through its signed release index; without
// InRelease the detached signature is all that signs it.
void fetchReleaseFiles(FileFetcher& f, const std::string& directory)
{
    fetchIfThere(f, directory + "/Release");
    fetchIfThere(f, directory + "/Release.gpg", true);
    fetchIfThere(f, directory + "/InRelease");
}

// A section of a build with a directory of its own: its packages, then its
// headers file.
void mirrorSection(const FileFetcher& fetcher, const BuildInfFile::location_t& location,
                   const std::vector<Package*>& packages)
{
    // Working on a copy leaves the caller's fetcher in its own directory.
    FileFetcher f(fetcher);
    f.pushSubdir(relativeName(location.dir));
    fetchPackages(f, packages);
    if (!location.headers_file.empty())
        fetchAlways(f, location.headers_file);
}

std::string printed(const Opsys& os)
{
    std::ostringstream out;
    os->print(out);
    return out.str();
}

std::string printed(const Build& build)
{
    std::ostringstream out;
    out << build;
    return out.str();
}

error requestError(const char* id)
{
    return error(ERR_USER, 1, 1, 2) << Messages().getMessage(id);
}

} // namespace

// requests becomes a working copy that visitBuild strikes matches from, so what remains is what
// has not been found.
Mirror::Mirror(const FileFetcher& fetcher, const requests_t& requests)
    : fetcher(fetcher), requests(requests)
{
}

Mirror::~Mirror() {}

void Mirror::visitRelease(std::shared_ptr<Release> release)
{
    currentRelease = release;
}

// Needs currentRelease from visitRelease. A build matches by release id and by the file name of
// its config, without the directory.
void Mirror::visitBuild(Build& build)
{
    const std::string name = fileops::basename(build.config);
    for (auto it = requests.begin(); it != requests.end(); ++it)
        if (it->first == currentRelease->id && it->second == name) {
            // The erased iterator must not be advanced, so the search ends here; one build uses up
            // one request.
            requests.erase(it);
            buildsByRelease[currentRelease].push_back(&build);
            return;
        }
}

// Must come after the release's builds: a request still left for it then has no build. All such
// requests are logged before the one error is thrown.
void Mirror::leaveRelease(std::shared_ptr<Release> release)
{
    bool missing = false;
    for (const auto& request : requests)
        if (request.first == release->id) {
            Log::stream(0, true) << "Unable to find build " << request.second << " in release " << release->id;
            missing = true;
        }
    if (missing)
        throw requestError("err_build_notfound");
}

// leaveRelease has already stopped on leftovers of visited releases, so once all releases are done
// the remaining requests name releases that were not met. Called earlier, it would reject requests
// still waiting for their release.
void Mirror::checkUnknownReleases() const
{
    if (requests.empty())
        return;
    std::set<std::string> ids;
    for (const auto& request : requests)
        ids.insert(request.first);
    std::string line = "Unable to find release with ID(s)";
    for (const std::string& id : ids)
        line += " '" + id + "'";
    Log::stream(0, true) << line;
    throw requestError("err_rel_notfound");
}

// Expects all releases to have been visited. The add-on is matched to each collected build by
// operating system, and the set keeps an add-on build chosen by several of them once.
void Mirror::visitAddon(Addon& addon)
{
    Log::stream(3, true) << "DEBUG: mirror: visit addon " << addon.id;
    checkUnknownReleases();
    for (const auto& entry : buildsByRelease) {
        if (!addon.applicableTo(*entry.first))
            continue;
        Log::stream(3, true) << "DEBUG: do mirror for " << addon.id;
        for (const Build* b : entry.second) {
            const Opsys os(b->os_name, b->os_vendor, b->os_version, b->os_arch, b->environment);
            Log::stream(3, true) << "DEBUG: iterate " << printed(*b) << " (opsys " << printed(os) << ")";
            std::shared_ptr<Build> best = addon.builds.getBestBuild(os);
            if (best) {
                Log::stream(3, true) << "DEBUG: build " << printed(*best) << " added to 'addons_to_mirror'";
                // Raw pointers are kept, as in buildsByRelease, so the catalog must outlive
                // mirrorCollectedBuilds.
                addonsToMirror.insert(best.get());
            } else {
                Log::stream(3, true) << "DEBUG: no build for " << printed(os) << " in " << addon.id;
            }
        }
    }
}

// Checks the requests again because visitAddon does not run when there are no add-ons. Requested
// builds go first, then add-on builds, each once.
void Mirror::mirrorCollectedBuilds()
{
    checkUnknownReleases();
    std::vector<Build*> builds;
    std::set<Build*> seen;
    for (const auto& entry : buildsByRelease)
        for (Build* b : entry.second)
            if (seen.insert(b).second)
                builds.push_back(b);
    for (Build* b : addonsToMirror)
        if (seen.insert(b).second)
            builds.push_back(b);

    for (Build* b : builds) {
        MirroredBuild m(fetcher, b->config, b->dir);
        // Patches go before mirror(), which moves the build's fetcher into the build file's
        // directory; patch locations are resolved from the starting one.
        for (const std::string& patch : b->patches)
            m.mirrorPatch(patch);
        m.mirror();
    }
}

namespace {

BuildInfFile fetchAndRead(const FileFetcher& parent, const std::string& location)
{
    FileFetcher f(parent);
    const std::string local = f.getFile(relativeName(location), std::string(), SourceFile::buildFile);
    return BuildInfFile(local, location);
}

} // namespace

// The chain begins with the build's own file, so that an include leading back to it is caught.
MirroredBuild::MirroredBuild(const FileFetcher& parent, const std::string& location,
                             const std::string& productDirectory)
    : MirroredBuild(parent, location, productDirectory, {normalized(parent.subdirs_offset + location)})
{
}

MirroredBuild::MirroredBuild(const FileFetcher& parent, const std::string& location,
                             const std::string& productDirectory_, const std::vector<std::string>& chain)
    : fetcher(parent), info(fetchAndRead(parent, location)), directory(fileops::dirname(location)),
      productDirectory(productDirectory_), includeChain(chain)
{
    Log::stream(0, true) << "Updating the mirror for " << location;
}

// The order of steps matters: APT paths start at the parent's directory, so they go before the
// push; everything after it is relative to the build file's directory. A build file without
// components ends the method at once.
void MirroredBuild::mirror()
{
    if (info.components.empty())
        return;
    const BuildInfFile::component_t& first = *info.components.front();
    // The first package of the first component stands for the package format of the whole build.
    // If that component has no package, neither the APT index nor the repodata is fetched here.
    const Package* firstPackage = first.packages.empty() ? nullptr : first.packages.front();
    if (dynamic_cast<const DebPackage*>(firstPackage))
        mirrorAptIndex();
    fetcher.pushSubdir(relativeName(directory));
    mirrorComponentPackages();
    mirrorUpdates();
    if (!info.thirdparty_location.dir.empty())
        mirrorThirdparty();
    if (dynamic_cast<const RPMPackage*>(firstPackage))
        mirrorRepodata();
}

void MirroredBuild::mirrorAptIndex()
{
    FileFetcher f(fetcher);
    const BuildInfFile::build_t& b = info.build;
    // Without apt_source the index lies under the lowercase vendor: "Debian" and repository "main"
    // give debian/main/Packages.gz.
    if (b.apt_source.empty()) {
        std::string vendor = lowered(b.os_vendor);
        fetchAlways(f, vendor + "/" + b.apt_repository + "/Packages.gz");
        fetchReleaseFiles(f, vendor + "/" + b.apt_repository);
        return;
    }
    // Three words are expected: "deb stable main" on x86_64 gives
    // deb/dists/stable/main/binary-amd64/Packages.gz below the product's directory. Another count
    // is logged and skips only the index; the packages are still mirrored.
    std::vector<std::string> words = splitSpaceSeparated(b.apt_source);
    if (words.size() != 3) {
        Log::stream(0, true) << Messages().getMessage("err_apt_reference");
        return;
    }
    // The installer's APT line puts the product's directory before the
    // source; the mirror keeps the files where that line finds them.
    f.pushSubdir(relativeName(productDirectory));
    // An architecture other than x86_64 counts as i386.
    const std::string arch = b.os_arch == "x86_64" ? "binary-amd64" : "binary-i386";
    const std::string dist = words[0] + "/dists/" + words[1];
    fetchAlways(f, dist + "/" + words[2] + "/" + arch + "/Packages.gz");
    // The installer registers i386 beside amd64, so APT asks for both lists.
    if (arch == "binary-amd64")
        fetchIfThere(f, dist + "/" + words[2] + "/binary-i386/Packages.gz");
    fetchReleaseFiles(f, dist);
}

void MirroredBuild::mirrorInclude(const std::string& location)
{
    // The location is taken from the including file's directory, not from build_location.dir,
    // which mirrorComponentPackages enters on a copy.
    const std::string key = normalized(fetcher.subdirs_offset + relativeName(location));
    if (std::find(includeChain.begin(), includeChain.end(), key) != includeChain.end())
        throw error(ERR_REPOSITORY, 1, 1, 3) << "The build information file " << key
                                             << " includes itself: " << chainText(includeChain) << " -> " << key;
    // The chain counts the outermost file, so with a limit of 3 the fourth file is refused.
    if (includeChain.size() >= maxIncludeDepth)
        throw error(ERR_REPOSITORY, 1, 1, 3) << "Build information files include one another more than "
                                             << maxIncludeDepth << " levels deep: " << chainText(includeChain)
                                             << " -> " << key;
    // Each branch extends its own copy of the chain: two siblings may include the same file, while
    // a file may not include its ancestor.
    std::vector<std::string> chain = includeChain;
    chain.push_back(key);
    MirroredBuild included(fetcher, location, productDirectory, chain);
    included.mirror();
}

void MirroredBuild::mirrorComponentPackages()
{
    FileFetcher f(fetcher);
    f.pushSubdir(relativeName(info.build_location.dir));
    for (const auto& component : info.components) {
        // An include component carries the location in its description; the continue skips its own
        // package lists.
        if (component->name == BuildInfFile::includeComponentName) {
            mirrorInclude(component->description);
            continue;
        }
        fetchPackages(f, component->packages);
        fetchPackages(f, component->bootstrap_packages);
    }
    if (!info.build_location.headers_file.empty())
        fetchAlways(f, info.build_location.headers_file);
    fetchPackages(f, info.build.bootstrap_packages);
}

void MirroredBuild::mirrorUpdates()
{
    mirrorSection(fetcher, info.updates_location, info.update_packages);
}

void MirroredBuild::mirrorThirdparty()
{
    mirrorSection(fetcher, info.thirdparty_location, info.thirdparty_packages);
}

void MirroredBuild::mirrorRepodata()
{
    std::vector<std::string> places{info.build_location.dir, info.updates_location.dir};
    if (!info.thirdparty_location.dir.empty())
        places.push_back(info.thirdparty_location.dir);
    // One try covers every place, so the first failure ends the remaining ones with a single
    // warning, unlike fetchIfThere, which goes on file by file.
    try {
        for (const std::string& place : places) {
            FileFetcher f(fetcher);
            f.pushSubdir(relativeName(place));
            f.pushSubdir("repodata");
            // Mirrored when they come: a stall on one leaves the source to
            // the packages.
            for (const char* name : {"repomd.xml", "primary.xml.gz", "other.xml.gz", "filelists.xml.gz"})
                f.getOptionalFile(relativeName(name), std::string());
        }
    } catch (error& e) {
        if (isTerminated())
            throw;
        Log::stream(1, true) << "Warning: repomd not mirrored: " << e.getText();
    }
}

void MirroredBuild::mirrorPatch(const std::string& location)
{
    const std::string local = fetcher.getFile(relativeName(location), std::string(), SourceFile::patchList);
    FileFetcher f(fetcher);
    // File names in the list are relative to the list's own directory.
    f.pushSubdir(fileops::dirname(location));

    try {
        tinybind::Document doc(local);
        TiXmlElement* root = doc.root("patches");
        for (TiXmlElement* product = root->FirstChildElement("product"); product;
             product = product->NextSiblingElement("product"))
            for (TiXmlElement* patch = product->FirstChildElement("patch"); patch;
                 patch = patch->NextSiblingElement("patch")) {
                // A patch of comments alone, or of nothing, has nothing to fetch.
                if (!patch->FirstChildElement())
                    continue;
                // Only the first package element of a patch is read, with all its file entries.
                TiXmlElement* package = patch->FirstChildElement("package");
                if (!package)
                    throw error(ERR_REPOSITORY, 1, 1, 3) << "Can't parse " << location
                                                         << ": the patch has items but no package element"
                                                         << tinybind::positionText(patch);
                for (TiXmlElement* file = package->FirstChildElement("file"); file;
                     file = file->NextSiblingElement("file"))
                    fetchAlways(f, tinybind::getAttributeOrEmpty(file, "name"));
            }
    } catch (tinybind::err& e) {
        // A patch list that does not parse is the update source's fault.
        throw error(ERR_REPOSITORY, 1, 1, 3) << "Can't parse " << location << ": " << e.message;
    }
}
