#ifndef COMPONENTS_MIRROR_H
#define COMPONENTS_MIRROR_H

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "components/BuildInfFile.h"

// Copies chosen builds of chosen releases of a remote update source, and the
// add-on builds that fit them, into the fetcher's target directory in the
// source's own layout. Walk the catalog with it, then call
// mirrorCollectedBuilds() once.
class Mirror : public BuildManager::Visitor {
public:
    // (release id, file name of the build information file), in command-line order.
    typedef std::vector<std::pair<std::string, std::string> > requests_t;

    Mirror(const FileFetcher& fetcher, const requests_t& requests);
    ~Mirror() override;

    void visitRelease(std::shared_ptr<Release> release) override;
    // Refuses the requests for this release that named no build of it.
    void leaveRelease(std::shared_ptr<Release> release) override;
    void visitAddon(Addon& addon) override;
    void visitBuild(Build& build) override;

    void mirrorCollectedBuilds();

private:
    // Requests left after the walk over the releases name unknown releases.
    void checkUnknownReleases() const;

    FileFetcher fetcher;
    // Not matched yet; they disappear as their builds are found.
    requests_t requests;
    std::shared_ptr<Release> currentRelease;
    std::map<std::shared_ptr<Release>, std::vector<Build*> > buildsByRelease;
    std::set<Build*> addonsToMirror;
};

// One build information file being mirrored, and the files it names.
class MirroredBuild {
public:
    // Fetches the file at location (relative to the parent's position) and
    // reads it; productDirectory is the directory of the product's catalog
    // file below the source root, which the build's APT source starts from.
    MirroredBuild(const FileFetcher& parent, const std::string& location,
                  const std::string& productDirectory = std::string());

    void mirror();
    // A patch list at location (relative to the source root) and its files.
    void mirrorPatch(const std::string& location);

    // How deep build information files may include one another.
    static constexpr std::size_t maxIncludeDepth = 16;

private:
    // chain: source-relative locations of the files that include this one,
    // outermost first, and of this one last.
    MirroredBuild(const FileFetcher& parent, const std::string& location, const std::string& productDirectory,
                  const std::vector<std::string>& chain);

    void mirrorAptIndex();
    void mirrorComponentPackages();
    void mirrorUpdates();
    void mirrorThirdparty();
    void mirrorRepodata();
    // Follows an include, refusing one that closes a loop or nests too deep.
    void mirrorInclude(const std::string& location);

    FileFetcher fetcher;
    BuildInfFile info;
    std::string directory;
    std::string productDirectory;
    std::vector<std::string> includeChain;
};

#endif
