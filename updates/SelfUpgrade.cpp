#include "updates/SelfUpgrade.h"

#include "common/error.h"

void SelfUpgrade::downloadNewVersion(const SourceUrl&)
{
    throw INTERNAL_ERROR() << " Downloading a new version of the program is not available.";
}
