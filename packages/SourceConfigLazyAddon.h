#ifndef PACKAGES_SOURCECONFIGLAZYADDON_H
#define PACKAGES_SOURCECONFIGLAZYADDON_H

#include <memory>

#include "packages/SourceConfig.h"

class Build;

// The build-file packages of one add-on build whose repository is switched
// on only while a component of the add-on is chosen.
class SourceConfigLazyAddon : public SourceConfig {
public:
    SourceConfigLazyAddon(Repository* repository, const std::weak_ptr<Build>& addonBuild);
    ~SourceConfigLazyAddon() override;

    std::weak_ptr<Build> getAddon() const;

private:
    std::weak_ptr<Build> addonBuild;
};

#endif
