#include "packages/SourceSysDeb.h"

#include <vector>

#include "common/CommandOutput.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/Regexp.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Repository.h"

namespace {

// Only a package dpkg has finished counts as installed, with any selection
// (install, hold, deinstall, purge) and no error flag: one left unpacked or
// half-configured by an interrupted dpkg must be installed again.
const char* const INSTALLED_STATUS = "^[a-z]+ ok installed$";

// One record of cache text per package dpkg knows; the first awk keeps the
// installed ones without their status line, the second splits Provides. A
// pipeline's status is its last command's: a failing dpkg-query leaves a
// mark that the last awk turns into its own exit status.
const char* const BRIEF_FORMAT =
    R"( --show '--showformat=s:${Status}\nF:${Package}_installed.deb\nN:${Package}\nV:${Version}\nA:${Architecture}\nP:, ${Provides}\nX:\n' || echo 'E:dpkg-query failed'; }| awk '/^E:dpkg-query failed$/ { print; next } /^s:[a-z]+ ok installed$/,/^X:/ { if (!/^s:/) print $0 }'| awk -F ', ' '/^E:dpkg-query failed$/ { failed = 1; next } /^P:, / { for (i=2; i<=NF && $i; i++) print "P:" $i; next } 1; END { exit failed }')";

} // namespace

std::string debianUpstreamVersion(const std::string& version)
{
    size_t dash = version.rfind('-');
    return dash == std::string::npos ? version : version.substr(0, dash);
}

SourceSysDeb::SourceSysDeb(Repository* repository_, const std::string& dpkgQuery_)
    : Source(repository_), dpkgQuery(dpkgQuery_)
{
}

SourceSysDeb::~SourceSysDeb() {}

std::string SourceSysDeb::briefQuery() const
{
    return "{ " + dpkgQuery + BRIEF_FORMAT;
}

void SourceSysDeb::readBrief()
{
    std::string text = Messages().getMessage("check_system_packages");
    Progress().step("check_system_packages", text);
    Log::stream(0, true) << text;
    const std::string command = briefQuery();
    Log::stream(1, true) << "DebRepository: readSystemPackagesBrief: execute " << command;
    try {
        SystemCmd cmd(command, SystemCmd::READ, true);
        repository->addFromCache(cmd.file, Package::INSTALLED, Repository::DUPS_ADD, this);
        if (cmd.exitStatus() != 0)
            throw error(ERR_SYSTEM, 2, 2, 2) << "dpkg-query command failed";
    } catch (error& e) {
        e.newline() << Messages().getMessage("err_deb_info_brief");
        throw;
    }
}

void SourceSysDeb::readFull()
{
}

std::string SourceSysDeb::getPkgVersionFromSystemDirectly(const std::string& name)
{
    std::vector<std::string> lines;
    try {
        lines = getCommandOutput(dpkgQuery + " --show '--showformat=${Status}\\n${Version}\\n' " +
                                 shellQuote(name) + " 2>/dev/null");
    } catch (const error&) {
        lines.clear();
    }
    if (lines.size() == 2 && Regexp(INSTALLED_STATUS).match(lines[0]) &&
        endsWith(lines[0], " ok installed")) {
        std::string answer = debianUpstreamVersion(lines[1]);
        Log::stream(3, true) << "DEBUG: SourceSysDeb::getPkgVersionFromSystemDirectly " << name
                             << " version " << answer << " installed in system";
        return answer;
    }
    Log::stream(3, true) << "DEBUG: SourceSysDeb::getPkgVersionFromSystemDirectly " << name
                         << " not installed in system";
    return std::string();
}
