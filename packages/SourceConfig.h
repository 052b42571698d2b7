#ifndef PACKAGES_SOURCECONFIG_H
#define PACKAGES_SOURCECONFIG_H

#include "packages/Source.h"

// The packages a build information file lists, with only what the file
// says of them; the full read withdraws them for the complete records of
// the build directories.
class SourceConfig : public Source {
public:
    explicit SourceConfig(Repository* repository);
    ~SourceConfig() override;

    // Adds a package of the build file to the repository as this source's.
    void addPackage(Package* package);

    // The packages are in the repository already.
    void readBrief() override;
    void readFull() override;
};

#endif
