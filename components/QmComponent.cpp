#include "components/QmComponent.h"

#include "common/error.h"

QmComponent::QmComponent(const std::string& name_, const std::string& description_)
    : name(name_), description(description_.empty() ? name_ + " (description empty)" : description_)
{
}

QmComponent::~QmComponent() {}

std::string QmComponent::getDescription() const
{
    return description;
}

void QmComponent::checkInstalled(Repository*, SystemSpecificConfigurator*)
{
    // Detection of the installed state comes with the package model.
    throw INTERNAL_ERROR() << " Detection of installed components is not available.";
}
