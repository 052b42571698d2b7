#ifndef PACKAGES_SOURCEDISTTARVO_H
#define PACKAGES_SOURCEDISTTARVO_H

#include "components/SourceTarvo.h"

// The main product source of a build (its own build directory): where the
// configurators find the build and its package-signature settings.
class SourceDistTarvo : public SourceTarvo {
public:
    SourceDistTarvo(Repository* repository, const FileFetcher& fetcher, const std::shared_ptr<Build>& build);
    ~SourceDistTarvo() override;

    // The build file's gpgcheck flag and public signing key.
    void setParams(int gpgCheck, const std::string& gpgKey);
};

#endif
