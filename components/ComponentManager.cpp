#include "components/ComponentManager.h"

#include "common/Log.h"
#include "common/Progress.h"
#include "components/QmComponent.h"
#include "messages/Messages.h"

void ComponentManager::Visitor::visitNode(QmCompNode*) {}
void ComponentManager::Visitor::enterRadioGroup(QmRadioGroup*) {}
void ComponentManager::Visitor::enterSubGroup(QmSubGroup*) {}
void ComponentManager::Visitor::leaveSubGroup(QmSubGroup*) {}
void ComponentManager::Visitor::leaveRadioGroup(QmRadioGroup*) {}
ComponentManager::Visitor::~Visitor() {}

ComponentManager::CheckInstalled::CheckInstalled(Repository* repository_,
                                                 SystemSpecificConfigurator* configurator_)
    : repository(repository_), configurator(configurator_)
{
    const std::string& text = Messages().getMessage("checking_comps_status");
    Progress().step("checking_comps_status", text);
    Log::stream(0, true) << text;
}

void ComponentManager::CheckInstalled::visitComponent(QmComponent* component)
{
    component->checkInstalled(repository, configurator);
}
