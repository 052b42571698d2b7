/*
 * Finishes what an interrupted dpkg left open. finishInterruptedDpkg audits, lets dpkg configure
 * what is pending, then audits again; comparing the two lists tells which packages were finished
 * and which still need work. unfinishedPackagesIn parses both audits, and when the first one names
 * no package nothing else is run.
 */
#include "install/DpkgRepair.h"

#include <algorithm>
#include <sstream>

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "install/Installer.h"
#include "messages/Text.h"

namespace {

std::string audit(const std::string& dpkg)
{
    std::ostringstream output;
    runCommand(dpkg + " --audit", false, false, &output, &output);
    return output.str();
}

}  // namespace

std::vector<std::string> unfinishedPackagesIn(const std::string& auditOutput)
{
    // dpkg writes each package as a line of its own: one blank, the name,
    // blanks and the short description; the explanations are not indented.
    std::vector<std::string> names;
    std::istringstream lines(auditOutput);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 2 || line[0] != ' ' || line[1] == ' ')
            continue;
        // In the line " foo  tool" the next blank is at index 4, so 3 characters from index 1 give
        // foo. A line without a second blank gives everything after the first.
        std::string name = checkedToolPackageName(line.substr(1, line.find(' ', 1) - 1), "dpkg --audit");
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> finishInterruptedDpkg(const std::string& dpkg)
{
    std::string found = audit(dpkg);
    std::vector<std::string> unfinished = unfinishedPackagesIn(found);
    if (unfinished.empty())
        return unfinished;
    Log::stream(1, true) << "dpkg --audit:\n" << found;
    std::ostringstream output;
    // The two force options settle changed configuration files without a question: the default
    // action where there is one, the installed file otherwise.
    int status = runCommand("DEBIAN_FRONTEND=noninteractive " + dpkg +
                                " --force-confdef --force-confold --configure -a",
                            false, false, &output, &output);
    Log::stream(2, true) << "dpkg --configure -a (exit code " << status << "):\n" << output.str();
    // Read before the status is judged, so that the error can name what is still unfinished.
    std::vector<std::string> left = unfinishedPackagesIn(audit(dpkg));
    if (status != 0)
        throw error(ERR_PACKAGES, 1, 2, 2)
            << formatText("err_dpkg_unfinished", {joined(left.empty() ? unfinished : left, ", ")});
    // With a and b unfinished before and b left, a is reported as repaired and b is returned.
    std::vector<std::string> finished;
    for (const std::string& name : unfinished)
        if (std::find(left.begin(), left.end(), name) == left.end())
            finished.push_back(name);
    if (!finished.empty())
        Log::stream(0, true) << formatText("dpkg_interrupted_repaired", {joined(finished, ", ")});
    // Half-installed packages need their files again: the installation
    // reinstalls them.
    if (!left.empty())
        Log::stream(1, true) << "Warning: dpkg still lists unfinished packages, they are installed again: "
                             << joined(left, ", ");
    return left;
}
