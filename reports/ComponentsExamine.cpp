/*
 * Collects the check scripts of the components about to be installed or upgraded and of their
 * builds, and runs them before or after setup. The constructor walks the component tree once and
 * fills both lists, so install modes must be settled by then. The do methods go through runList to
 * runExaminations, which fetches, verifies and starts each script and keeps a Result for those
 * that fail. ExamineResultFormatter turns such results into indented text.
 */
#include "messages/Text.h"
#include "reports/ComponentsExamine.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "catalog/Build.h"
#include "fetch/FileFetcher.h"
#include "catalog/Release.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/StringUtils.h"
#include "common/TagSet.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"

namespace {

// Gives the numbers addExamination tests: 1 for install, 2 for update or upgrade, 3 for up to
// date. The value 4 matches no scope, so a release in another mode adds no examinations.
int modeOfRelease(const Release& release)
{
    switch (release.getUpdateMode()) {
    case UM_INSTALL:
        return 1;
    case UM_UPDATE:
    case UM_UPGRADE:
        return 2;
    case UM_UP2DATE:
        return 3;
    default:
        return 4;
    }
}

class GetComponentForExamine : public ComponentManager::Visitor {
public:
    GetComponentForExamine(std::vector<ComponentsExamine::Examination>* pre,
                           std::vector<ComponentsExamine::Examination>* post)
        : pre(pre), post(post)
    {
    }

    void visitComponent(QmComponent* component) override
    {
        // Components that setup leaves as they are contribute nothing, nor do they bring in their
        // build.
        if (!component->willBeInstalledOrUpgraded() || component->getInstallMode() == QmComponent::MODE_UP2DATE)
            return;
        const std::shared_ptr<Build>& build = component->build;
        // Several components may share a build; insert reports true the first time, so its entries
        // are added once. They use the release's mode and name, while a component's own entries
        // use those of the component.
        if (build && handled.insert(build.get()).second) {
            std::shared_ptr<Release> release = build->getRelease();
            if (release) {
                int mode = modeOfRelease(*release);
                for (const ExamineEntry& entry : build->examines)
                    ComponentsExamine::addExamination(*pre, *post, entry, mode, release->name);
            }
        }
        for (const ExamineEntry& entry : component->examines)
            ComponentsExamine::addExamination(*pre, *post, entry, component->getInstallMode(),
                                              component->name);
    }

private:
    std::vector<ComponentsExamine::Examination>* pre;
    std::vector<ComponentsExamine::Examination>* post;
    // Builds are kept by identity for the walk only; the tree owns them.
    std::set<const Build*> handled;
};

// The error's lines, each ended by a newline.
std::string linesOf(const error& e)
{
    std::string lines = e.getText();
    if (!lines.empty() && lines.back() != '\n')
        lines += '\n';
    return lines;
}

}  // namespace

// Prefix, context and digests do not count. A script that two components ask for with the same
// options is therefore run once, with the values of the entry added first.
bool ComponentsExamine::Examination::operator==(const Examination& other) const
{
    return scope == other.scope && name == other.name && script == other.script &&
           launcher == other.launcher && options == other.options;
}

ComponentsExamine::ComponentsExamine(ComponentManager* components, FileFetcher* fetcher_)
    : fetcher(fetcher_)
{
    GetComponentForExamine visitor(&preExaminations, &postExaminations);
    components->accept(visitor);
}

void ComponentsExamine::addExamination(std::vector<Examination>& pre, std::vector<Examination>& post,
                                       const ExamineEntry& entry, int mode, const std::string& context)
{
    std::vector<Examination>* list = nullptr;
    const std::string& scope = entry.scope;
    // The scope picks the list and the mode must fit it: "pre_any" with mode 2 goes to pre,
    // "pre_install" with mode 2 goes nowhere. An unknown scope is dropped silently.
    if ((scope == "pre_install" && mode == 1) || (scope == "pre_upgrade" && mode == 2) ||
        (scope == "pre_any" && mode >= 1 && mode <= 3))
        list = &pre;
    else if ((scope == "post_install" && mode == 1) || (scope == "post_upgrade" && mode == 2) ||
             (scope == "post_any" && mode >= 1 && mode <= 3))
        list = &post;
    if (!list)
        return;
    Examination examination{entry.scope,  entry.name,   entry.script, entry.launcher,
                            entry.options, entry.prefix, context,      entry.md5,
                            entry.launcher_md5};
    if (std::find(list->begin(), list->end(), examination) != list->end())
        return;
    list->push_back(examination);
    Log::stream(2, true) << "Examination added: " << entry.name << ", context=" << context
                         << ", script=" << entry.prefix + entry.script << ", launcher="
                         << (entry.launcher.empty() ? std::string() : entry.prefix + entry.launcher)
                         << ", options=" << entry.options;
}

// Returns the local path of the fetched file. fetchedPath is set before the digest is compared, so
// the caller can name the file even when this throws. mismatch tells a wrong digest from a failed
// fetch, as both arrive as an error.
std::string ComponentsExamine::fetchChecked(const std::string& name, const std::string& md5,
                                            std::string& fetchedPath, bool& mismatch)
{
    // The script is trusted as far as the build file that names it: its
    // digest, where the build file gives one, must match.
    fetchedPath = fetcher->getFile(name, std::string());
    // The digests are compared as text, so letter case has to be evened out first.
    std::string digest = md5;
    toLower(digest);
    if (!digest.empty() && md5FileHex(fetchedPath) != digest) {
        mismatch = true;
        throw error(ERR_REPOSITORY, 1, 1, 2) << "The checking script " << name
                                             << " does not match the digest its build file gives.";
    }
    return fetchedPath;
}

// Failures are caught inside the loop, so one broken script does not keep the later ones from
// running. Scripts that succeed leave no entry in results.
void ComponentsExamine::runExaminations(const std::vector<Examination>& list, std::vector<Result>& results)
{
    results.clear();
    for (const Examination& examination : list) {
        std::string scriptPath;
        bool mismatch = false;
        try {
            checkSourceRelativeName(examination.script);
            std::string script =
                fetchChecked(examination.prefix + examination.script, examination.md5, scriptPath, mismatch);
            std::string program = script;
            std::string arguments;
            // Words are quoted one by one, so the shell passes them on as separate arguments and
            // does not expand them.
            for (const std::string& word : splitSpaceSeparated(examination.options))
                arguments += (arguments.empty() ? "" : " ") + shellQuote(word);
            if (!examination.launcher.empty()) {
                checkSourceRelativeName(examination.launcher);
                // The launcher's path goes to a separate variable, so that scriptPath still names
                // the script in an error message.
                std::string unused;
                program = fetchChecked(examination.prefix + examination.launcher, examination.launcher_md5,
                                       unused, mismatch);
                // With a launcher, that is the program and the script its first argument: launcher
                // l, script s and option -v run as l s -v.
                arguments = shellQuote(script) + " " + arguments;
            }
            ::chmod(program.c_str(), 0700);
            // Labels the program with the SELinux type for executables. The return value is not
            // looked at and error messages are dropped.
            runCommand("chcon system_u:object_r:bin_t:s0 " + shellQuote(program) + " 2>/dev/null", false,
                       false);
            std::string commandLine = shellQuote(program) + " " + arguments;
            std::ostringstream out, err;
            ChildProcess child = ChildProcess::create(commandLine, nullptr, &out, &err);
            child.setCancelable(false);
            int status = runChildProcess(child, false);
            // A child ended by a signal has no exit code, so the raw status is used; it is not
            // zero and counts as a failure. Exit code 3 gives 3, signal 9 gives 9.
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : status;
            Log::stream(2, true) << "Examination executed [" << commandLine << "] with code " << code
                                 << "\n Output:\n" << out.str() << "\n Error:\n" << err.str();
            // Exit code 2 marks the result as critical; other nonzero codes are recorded as not
            // critical.
            if (code != 0)
                results.push_back({examination.name, out.str(), err.str(), code == 2});
        } catch (error& e) {
            // The path is still empty when the name check or the fetch failed; the plain file name
            // is shown then.
            std::string shown = !scriptPath.empty()
                                    ? scriptPath
                                    : fileops::filename(examination.prefix + examination.script);
            // A script that is not the one its build file names stops the run.
            results.push_back(
                {examination.name, "",
                 formatText("err_examine_launch_failed", {shown}) + "\n" + linesOf(e), mismatch});
        }
    }
}

// Returns whether anything was run. For an empty list, results is left as it was.
bool ComponentsExamine::runList(const std::vector<Examination>& list, std::vector<Result>& results,
                                const char* stepId, const char* caller)
{
    if (list.empty()) {
        Log::stream(1, true) << "ComponentsExamine::" << caller << ": no components for examination";
        return false;
    }
    Progress().step(stepId, text("examine_perform"));
    Log::stream(0, true) << text("examine_perform");
    runExaminations(list, results);
    return true;
}

bool ComponentsExamine::doPreExamine()
{
    runList(preExaminations, preResults, "examine_presetup", "doPreExamine");
    // The list is tested first because an empty one does not refresh preResults.
    return preExaminations.empty() || preResults.empty();
}

bool ComponentsExamine::doPreExamineAndCheckForCriticalIssues()
{
    if (!runList(preExaminations, preResults, "examine_presetup", "doPreExamineAndCheckForCriticalIssues"))
        return true;
    // Failures that are not critical stay in preResults but do not count here: exit codes 0 and 1
    // give true, 1 and 2 give false.
    return std::none_of(preResults.begin(), preResults.end(), [](const Result& r) { return r.critical; });
}

bool ComponentsExamine::doPostExamine()
{
    runList(postExaminations, postResults, "examine_postsetup", "doPostExamine");
    return postExaminations.empty() || postResults.empty();
}

ExamineResultFormatter::~ExamineResultFormatter() = default;

std::string ExamineResultFormatter::formatLine(const std::string& line) const
{
    // trim comes first, so the script's own indentation does not add to the two blanks.
    return "  " + trim(line);
}

// Writes the examination's name and below it the lines of its error text; what the script printed
// to standard output is not included.
std::string ExamineResultFormatter::format(const std::vector<ComponentsExamine::Result>& results) const
{
    std::string formatted;
    for (const ComponentsExamine::Result& result : results) {
        formatted += result.name + "\n";
        size_t start = 0;
        while (start < result.error.size()) {
            size_t end = result.error.find('\n', start);
            // The last line may lack a newline. For "a\nb" the second round ends at 3 and start
            // becomes 4, past the size, which ends the loop.
            if (end == std::string::npos)
                end = result.error.size();
            formatted += formatLine(result.error.substr(start, end - start)) + "\n";
            start = end + 1;
        }
    }
    return formatted;
}
