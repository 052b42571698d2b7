/*
 * Keeps a named group's data and finds the product id behind a build, a lookup that components
 * share.
 */
#include "components/QmGroup.h"

#include "catalog/Build.h"
#include "catalog/Release.h"

QmGroup::QmGroup(const std::string& name_, const std::string& description_, const std::shared_ptr<Build>& build_)
    : name(name_), description(description_), build(build_)
{
}

std::string QmGroup::getDescription() const
{
    return description;
}

std::string QmGroup::getProductId() const
{
    return productIdOf(build);
}

std::string productIdOf(const std::shared_ptr<Build>& build)
{
    if (!build)
        return std::string();
    std::shared_ptr<Release> release = build->getRelease();
    // Either gap in the chain yields an empty id, which makes QmComponent::getFullName drop its
    // prefix.
    if (!release || !release->product)
        return std::string();
    return release->product->id;
}
