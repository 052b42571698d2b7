#include "components/QmComponent.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/error.h"

QmComponent::QmComponent(const std::string& name_, const std::string& description_)
    : QmComponent(std::shared_ptr<Build>(), name_, description_)
{
}

QmComponent::QmComponent(const std::shared_ptr<Build>& build_, const std::string& name_,
                         const std::string& description_)
    : name(name_), description(description_.empty() ? name_ + " (description empty)" : description_), build(build_)
{
}

QmComponent::~QmComponent() {}

std::string QmComponent::getDescription() const
{
    return description;
}

std::string QmComponent::getProductId() const
{
    if (!build)
        return std::string();
    std::shared_ptr<Release> release = build->getRelease();
    return release && release->product ? release->product->id : std::string();
}

void QmComponent::checkInstalled(Repository*, SystemSpecificConfigurator*)
{
    // Detection of the installed state comes with the package model.
    throw INTERNAL_ERROR() << " Detection of installed components is not available.";
}

int QmComponent::getInstallMode() const
{
    if (installMode == NOT_CHECKED)
        throw INTERNAL_ERROR();
    return installMode;
}

bool QmComponent::willBeInstalledOrUpgraded() const
{
    int mode = getInstallMode();
    return request == REQ_INSTALL && (mode == INSTALL || mode == UPGRADE);
}
