/*
 * Builds one AptProductSource for each APT record of the source manager, joining the record's
 * repository, source line and directory with the release and signing settings of the distribution
 * source it came from. The two lists are matched by position alone, so the filter here must pick
 * the same sources in the same order as getAptSources.
 */
#include <iterator>
#include <list>
#include <memory>
#include <vector>

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "components/SourceManager.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "install/DebianAPTConfigurator.h"
#include "components/SourceDistTarvo.h"

std::vector<AptProductSource> aptProductSources(SourceManager* sourceManager)
{
    checked_pointer<SourceManager> manager(sourceManager);
    std::list<SourceManager::AptSource> records = manager->getAptSources();
    // The records come from the distribution sources in their order; the
    // signing settings are the same sources' own.
    std::vector<const SourceDistTarvo*> dists;
    for (const std::shared_ptr<Source>& source : manager->getSources()) {
        const SourceDistTarvo* dist = dynamic_cast<const SourceDistTarvo*>(source.get());
        if (!dist)
            continue;
        std::shared_ptr<Build> build = dist->getBuild().lock();
        if (build && build->build_info)
            dists.push_back(dist);
    }
    // A differing count, say two records for three sources, means that pairing by position cannot
    // work. The check also keeps dist from running past the end in the loop below.
    if (dists.size() != records.size())
        throw internalError("DebianAPTConfiguratorSources", 29);
    std::vector<AptProductSource> out;
    auto dist = dists.begin();
    for (const SourceManager::AptSource& record : records) {
        AptProductSource source;
        source.apt_repository = record.apt_repository;
        source.apt_source = record.apt_source;
        source.directory = record.location;
        source.releaseId = (*dist)->getReleaseId();
        std::shared_ptr<Build> build = (*dist)->getBuild().lock();
        // A build may be gone or have no release; releaseName is then left unset.
        if (std::shared_ptr<Release> release = build ? build->getRelease() : nullptr)
            source.releaseName = release->name;
        source.gpgCheck = (*dist)->getGpgCheck() != 0;
        source.gpgKey = (*dist)->getGpgKey();
        out.push_back(source);
        ++dist;
    }
    return out;
}
