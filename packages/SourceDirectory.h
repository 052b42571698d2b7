#ifndef PACKAGES_SOURCEDIRECTORY_H
#define PACKAGES_SOURCEDIRECTORY_H

#include <string>

#include "common/Constants.h"
#include "packages/Source.h"

// A local directory of ".rpm" files given as an additional source: the
// packages are installed from where they lie.
class SourceDirectory : public Source {
public:
    SourceDirectory(Repository* repository, const std::string& directory,
                    const std::string& rpmCommand = RPM_COMMAND);
    ~SourceDirectory() override;

    void readBrief() override;
    void readFull() override;

private:
    std::string directory;
    std::string rpmCommand;
};

#endif
