/*
 * Installs and removes extension packages by running an external tool once for each package.
 * installPackages and removePackages first pick the packages that concern them and then pass these
 * one at a time to installPackage or removePackage. Both go through the member runTool, which logs
 * a failure and adds a line to failures, and the loops carry on. reportFailures must therefore be
 * called after the work, since it is what turns the collected lines into an exception.
 * detectVersion stands apart: it is static, reads the tool's XML answer and reports trouble as an
 * empty version.
 */
#include "updates/ExtCatalogInstaller.h"

#include <tinyxml.h>

#include <sstream>

#include "fetch/tinybind.h"
#include "common/ChildProcess.h"
#include "common/Environment.h"
#include "common/Log.h"
#include "common/NestingDepth.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"

namespace {

// The tool inherits the variable; nothing else of the run may, whatever
// way the run ends.
class ToolEnvironment {
public:
    ToolEnvironment() { setEnv(EXTENSION_TOOL_ENV, "1"); }
    ~ToolEnvironment() { unsetEnv(EXTENSION_TOOL_ENV); }
    // A copy would unset the variable in its own destructor while the original still needs it.
    ToolEnvironment(const ToolEnvironment&) = delete;
    ToolEnvironment& operator=(const ToolEnvironment&) = delete;
};

struct ToolResult {
    int status;
    std::string out;
    std::string err;
};

// One run of the tool with one option and one value, the value as one
// shell word: a catalog text never becomes shell syntax. The shell gives
// way to the tool, so a tool killed by a signal is seen as killed.
ToolResult runTool(const std::string& toolPath, const char* option, const std::string& value)
{
    const std::string cmd = "exec " + shellQuote(toolPath) + " " + option + " " + shellQuote(value);
    std::ostringstream out;
    std::ostringstream err;
    // Must be constructed before the command starts, so that the child inherits the variable, and
    // it lasts until the function returns.
    ToolEnvironment environment;
    int status = runCommand(cmd, false, false, &out, &err);
    return {status, out.str(), err.str()};
}

// Dereferences each pointer, so the list must hold no nulls; both callers filter them out first.
std::string printList(const cpkgs_t& packages)
{
    if (packages.empty())
        return "(empty)";
    std::ostringstream out;
    for (const Package* package : packages)
        out << *package << ' ';
    return out.str();
}

bool isExtension(const Package* package)
{
    return dynamic_cast<const ExtCatalogPackage*>(package) != nullptr;
}

}  // namespace

ExtCatalogInstaller::ExtCatalogInstaller(Repository* repository, const std::string& toolPath)
    : repository(repository), toolPath(toolPath)
{
}

void ExtCatalogInstaller::registerFactory(const std::string& toolPath)
{
    // The path is captured by value because the factory outlives this call.
    ExtensionPackagesInstaller::factory = [toolPath](Repository* repository) {
        return std::unique_ptr<ExtensionPackagesInstaller>(new ExtCatalogInstaller(repository, toolPath));
    };
}

void ExtCatalogInstaller::installPackages(const cpkgs_t& packages)
{
    cpkgs_t selected;
    for (const Package* package : packages) {
        if (!package || !isExtension(package) || package->getType() == Package::INSTALLED)
            continue;
        // A dummy package with a requirement is left out, as are nulls, ordinary packages and
        // those already installed.
        if (package->getType() == Package::DUMMY && package->getRequire(0))
            continue;
        selected.push_back(package);
    }
    Log::stream(3, true) << "DEBUG install extension packages: " << printList(selected);
    for (const Package* package : selected)
        installPackage(package);
}

void ExtCatalogInstaller::removePackages(const cpkgs_t& packages)
{
    cpkgs_t selected;
    for (const Package* package : packages)
        if (package && package->getType() == Package::DUMMY && package->getObsolete(0))
            selected.push_back(package);
    Log::stream(3, true) << "DEBUG remove extension packages: " << printList(selected);
    for (const Package* remover : selected) {
        // The dummy merely names what has to go: its first obsoleted name is looked up among the
        // system packages, and the package found there is the one uninstalled.
        const std::string name = remover->getObsolete(0)->getName();
        const Package* installed = repository->findSystemPackage(StringPool::intern(name));
        // The name may belong to no installed package or to an ordinary one; neither is handed to
        // the extension tool.
        if (installed && isExtension(installed))
            removePackage(installed);
    }
}

bool ExtCatalogInstaller::installPackage(const Package* package)
{
    if (!package)
        return true;
    Log::stream(3, true) << "DEBUG installing extension package " << package->getName();
    return runTool(package, "--upgrade-url", package->getExtDownloadUrl(), "install");
}

bool ExtCatalogInstaller::removePackage(const Package* package)
{
    if (!package)
        return true;
    Log::stream(3, true) << "DEBUG uninstalling extension package " << package->getName();
    return runTool(package, "--uninstall", package->getExtCode(), "remove");
}

bool ExtCatalogInstaller::runTool(const Package* package, const char* option, const std::string& value,
                                  const char* verb)
{
    // The :: is needed because the member of the same name hides the free function.
    ToolResult result = ::runTool(toolPath, option, value);
    if (result.status == 0)
        return true;
    Log::stream(1, true) << "WARNING failed to " << verb << " extension package " << package->getName() << " ("
                         << result.status << ") : " << result.err;
    std::ostringstream line;
    line << "Failed to " << verb << " extension package " << package->getName() << " (exit status "
         << result.status << ")";
    // The tool's error output goes to the log alone; the line kept for reportFailures has just the
    // action, the name and the status.
    failures.push_back(line.str());
    return false;
}

void ExtCatalogInstaller::reportFailures()
{
    if (failures.empty())
        return;
    error e(ERR_PACKAGES, 1, 1, 2);
    // The error prints its lines last-added first.
    e << failures.back();
    // Starts at the element before the last and counts down. With failures a, b, c the error
    // receives c, b, a and so prints a, b, c; with one failure the loop does not run.
    for (size_t i = failures.size() - 1; i-- > 0;)
        e.newline() << failures[i];
    throw e;
}

std::string ExtCatalogInstaller::detectVersion(const Package* package, const std::string& toolPath)
{
    if (!package)
        return std::string();
    ToolResult result = ::runTool(toolPath, "--get-xml-info", package->getExtCode());
    if (result.status != 0) {
        Log::stream(1, true) << "WARNING failed to detect extension package '" << package->getName()
                             << "' version: " << result.err;
        return std::string();
    }
    Log::stream(3, true) << "DEBUG detect extension package " << package->getName() << " version: " << result.out;
    // The parser recurses per level: a deep answer would run the stack out.
    TiXmlDocument document;
    bool within;
    {
        // Whitespace handling is switched for this parse alone, which is why the block ends right
        // after it.
        tinybind::KeepWhiteSpace keep;
        within = tinybind::parseWithin(document, result.out);
    }
    if (!within) {
        Log::stream(1, true) << "WARNING failed to detect extension package '" << package->getName()
                             << "' version: its answer nests deeper than " << MAX_NESTING_DEPTH << " levels";
        return std::string();
    }
    const TiXmlElement* root = document.FirstChildElement();
    // An answer without a root element gives an empty version, like a failed tool run.
    return root ? tinybind::getAttributeOrEmpty(root, "fullVersion") : std::string();
}
