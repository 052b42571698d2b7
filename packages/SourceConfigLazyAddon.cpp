/*
 * Refers to its build weakly, so a caller of getAddon() must lock the result and expect null.
 */
#include "packages/SourceConfigLazyAddon.h"

SourceConfigLazyAddon::SourceConfigLazyAddon(Repository* repository_, const std::weak_ptr<Build>& addonBuild_)
    : SourceConfig(repository_), addonBuild(addonBuild_)
{
}

SourceConfigLazyAddon::~SourceConfigLazyAddon() {}

std::weak_ptr<Build> SourceConfigLazyAddon::getAddon() const
{
    return addonBuild;
}
