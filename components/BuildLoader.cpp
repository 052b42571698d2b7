#include "components/BuildLoader.h"

#include "components/BuildInfFile.h"
#include "components/InstTypesData.h"

void BuildLoader::loadInstTypes(const std::shared_ptr<Build>& build, const BuildInfFile& info,
                                InstTypesData& types)
{
    bool hasFull = false;
    for (const BuildInfFile::insttype_t& t : info.installation_types) {
        types.add(build, InstallationType(t.name, t.description, InstallationType::DECLARED, t.components));
        hasFull = hasFull || t.name == "Full";
    }
    if (!hasFull)
        types.add(build, InstallationType("Full", "Install all components.", InstallationType::FULL));
    types.add(build, InstallationType("Custom",
                                      "Custom components selection. Recommended only for experienced users.",
                                      InstallationType::CUSTOM));
}
