/*
 * Collects what happens to each component as a removal, upgrade or installation record for the
 * time statistics; untouched components leave none.
 */
#include "reports/TimeReport.h"

#include "components/ComponentManager.h"
#include "components/QmComponent.h"

namespace {

class ComponentReporter : public ComponentManager::Visitor {
public:
    explicit ComponentReporter(std::vector<TimeReport::ComponentRecord>* records) : records(records) {}
    void visitComponent(QmComponent* component) override
    {
        // The order decides the letter: removal wins over the rest, and the upgrade test must
        // precede the plain installation test, which would also match installed components.
        if (component->willBeRemoved())
            records->push_back({component->getFullName(), "R", "", ""});
        else if (component->willBeInstalledOrUpgraded() && component->isInstalled())
            records->push_back({component->getFullName(), "U", component->getInstalledVersion(),
                                component->getAvailableVersion()});
        else if (component->willBeInstalledOrUpgraded())
            records->push_back({component->getFullName(), "I", "", ""});
    }

private:
    std::vector<TimeReport::ComponentRecord>* records;
};

}  // namespace

void TimeReport::collectComponents(ComponentManager& components)
{
    ComponentReporter reporter(&componentRecords);
    components.accept(reporter);
}
