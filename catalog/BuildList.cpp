#include "catalog/BuildList.h"

#include <sstream>

#include "common/Log.h"
#include "common/Opsys.h"

std::shared_ptr<Build> BuildList::getBestBuild(const Opsys& system) const
{
    std::ostringstream printed;
    system->print(printed);
    Log::stream(3, true) << "DEBUG: BuildList::getBestBuild for " << printed.str();
    std::shared_ptr<Build> best;
    for (const std::shared_ptr<Build>& build : *this) {
        if (!build->fitsOs(system)) {
            Log::stream(3, true) << "DEBUG: " << *build << " is not compatible";
            continue;
        }
        // The OS comparison tolerates minor versions and older x86 arches;
        // an exact version and environment match is preferred.
        if (!best || (build->os_version == system->version && build->environment == system->environment))
            best = build;
    }
    return best;
}
