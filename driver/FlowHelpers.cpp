#include "driver/FlowHelpers.h"

#include "components/QmComponent.h"

std::ostream& operator<<(std::ostream& out, const std::vector<const QmComponent*>& components)
{
    const char* separator = "";
    for (const QmComponent* component : components) {
        out << separator << component->getDescription() << " (" << component->name << ")";
        separator = ", ";
    }
    return out;
}

std::string lastOrEmpty(const std::vector<std::string>& list)
{
    return list.empty() ? std::string() : list.back();
}
