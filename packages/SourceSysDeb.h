#ifndef PACKAGES_SOURCESYSDEB_H
#define PACKAGES_SOURCESYSDEB_H

#include <string>

#include "common/Constants.h"
#include "packages/Source.h"

// The installed packages of a Debian or Ubuntu system, as dpkg-query lists
// them: name, version, arch and provides. Dependencies are apt-get's
// business there, so the full read adds nothing.
class SourceSysDeb : public Source {
public:
    // dpkgQuery is how dpkg-query is started ("dpkg-query --admindir=DIR"
    // for another database).
    explicit SourceSysDeb(Repository* repository, const std::string& dpkgQuery = DPKG_QUERY_COMMAND);
    ~SourceSysDeb() override;

    void readBrief() override;
    void readFull() override;

    // The installed version without the Debian revision (an epoch stays);
    // empty when the package is not installed. Never throws.
    std::string getPkgVersionFromSystemDirectly(const std::string& name);

    // The brief query's command line.
    std::string briefQuery() const;

private:
    std::string dpkgQuery;
};

// The version text without its Debian revision, the part after the last "-".
std::string debianUpstreamVersion(const std::string& version);

#endif
