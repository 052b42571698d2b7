#include <vector>

#include "common/error.h"
#include "install/DebianAPTConfigurator.h"

std::vector<AptProductSource> aptProductSources(SourceManager*)
{
    throw internalError("DebianAPTConfiguratorSources", 9);
}
