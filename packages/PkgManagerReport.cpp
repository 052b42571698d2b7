/*
 * Turns the recorded reasons for black-listing packages into readable text. explainProblem starts
 * from one package, looks up its reason in blackList, recurses into the owners of the providers of
 * an unresolved dependency, and hands clashes to explainClash. Both append their messages to
 * reportLines, which report then joins into one string, so report has entries to show only after
 * the explanations have run.
 */
#include "common/Log.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/DependencyFile.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Version.h"

using pkgm::str;

void PkgManager::explainProblem(const Package* package, std::set<const Package*>& visited)
{
    PKG_TRACE(trace, "explainProblem for " + str(*package));
    auto black = blackList.find(package);
    if (black == blackList.end()) {
        PKG_LOG(1) << "There is no explanation for the \"" << package->name << "\" package.";
        return;
    }
    reason_ptr reason = black->second;
    // Marked before the recursion below, so that packages whose reasons lead back to each other
    // are explained once and the walk ends.
    visited.insert(package);
    PKG_LOG(1) << "Searching problems for the \"" << package->name << "\" package.";
    if (const ReasonUnresolved* unresolved = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
        const dependency_ptr& dependency = unresolved->dependency;
        std::string text =
            formatText("err_dep_from_pkg_unresolved", {str(*package), str(*dependency)});
        PKG_LOG(1) << "    " << text;
        reportLines.push_back(text);
        bool any = false;
        for (size_t i = 0; i < dependency->resolvers().size(); ++i) {
            dependency_ptr entry = dependency->getResolver(i);
            // A null entry does not count as a provider: if there are no others, any stays false
            // and the message about the missing dependency is added as well.
            if (!entry)
                continue;
            any = true;
            const Package* owner = entry->owner;
            PKG_LOG(1) << "    The \"" << *owner << "\" package resolves \"" << *dependency << "\".";
            if (!visited.count(owner))
                explainProblem(owner, visited);
        }
        if (!any) {
            std::string missing =
                formatText("err_deps_install_build", {str(*dependency), str(*package)});
            PKG_LOG(1) << missing;
            reportLines.push_back(missing + "\n");
        }
    } else if (const ReasonClash* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
        explainClash(clash->first, clash->second);
    } else {
        PKG_LOG(1) << "Unknown reason type encountered.";
    }
}

namespace {

// Null for provides that are not files and for directories, since several packages may hold one
// directory without a clash.
const DependencyFile* regularFile(const dependency_ptr& provide)
{
    const DependencyFile* file = provide->asFile();
    return file && !file->isDirectory() ? file : nullptr;
}

} // namespace

void PkgManager::explainClash(const Package* x, const Package* y)
{
    std::string text;
    // The order of the arguments matters: x 1.0 against y 2.0 reads as a downgrade, while x 2.0
    // against y 1.0 goes on to the general clash text.
    if (x->name == y->name && *x->version < *y->version) {
        text = formatText("err_pkg_downgrade", {x->name, str(*x->version), str(*y->version)}) +
               "\n";
    } else {
        text = formatText("err_pkg_clash", {str(*x), str(*y)}) + "\n";
        const DependencyFile* common = nullptr;
        for (const dependency_ptr& px : x->provides) {
            const DependencyFile* fx = regularFile(px);
            if (!fx)
                continue;
            for (const dependency_ptr& py : y->provides) {
                const DependencyFile* fy = regularFile(py);
                if (fy && fx->sameName(fy)) {
                    // One shared file is enough for the message; common also serves as the flag
                    // that ends the outer loop.
                    common = fx;
                    break;
                }
            }
            if (common)
                break;
        }
        if (common) {
            text += formatText("err_pkg_fileconfl", {str(*common)}) + "\n";
        } else {
            std::string declared;
            for (const dependency_ptr& k : x->conflicts)
                if (y->providesDependency(k.get())) {
                    declared = formatText("err_pkg_depconfl", {str(*x), str(*k)});
                    break;
                }
            // Either side may declare the conflict. The list of y is searched only when no entry
            // of x hits y, and the message names the side whose entry was found.
            if (declared.empty())
                for (const dependency_ptr& k : y->conflicts)
                    if (x->providesDependency(k.get())) {
                        declared = formatText("err_pkg_depconfl", {str(*y), str(*k)});
                        break;
                    }
            if (declared.empty()) {
                text += ".\n";
            } else {
                text += declared + "\n";
                // Why each of the two was chosen.
                const Package* pair[2] = {x, y};
                for (int z = 0; z < 2; ++z) {
                    // z = 0 explains x against y, z = 1 explains y against x.
                    const Package* chosen = pair[z];
                    const Package* other = pair[1 - z];
                    bool headed = false;
                    for (const Package* requirer : pkgm::packagesOf(repository->findRequirers(chosen))) {
                        if (!inNecessary(requirer))
                            continue;
                        for (const dependency_ptr& e : requirer->requires) {
                            // A requirement that both packages can meet does not tell why this one
                            // was picked, so only those met by chosen alone are listed.
                            if (!chosen->providesDependency(e.get()) || other->providesDependency(e.get()))
                                continue;
                            // The heading waits for the first matching requirement, so a package
                            // without one leaves no empty heading behind.
                            if (!headed) {
                                text += formatText("pkg_select_reason", {str(*chosen)}) + "\n";
                                headed = true;
                            }
                            text += formatText("pkg_select_depend", {str(*e), str(*requirer)}) +
                                    "\n";
                        }
                    }
                }
            }
        }
    }
    PKG_LOG(1) << text;
    reportLines.push_back(text);
}

// Logs each entry but returns only the first three, with a pointer to the log when there are more.
// Numbers appear from two entries on: one entry gives its bare text, four give "1) " to "3) " and
// the note about the log.
std::string PkgManager::report()
{
    Messages msg;
    std::string head = msg.getMessage("deps_report_head");
    std::string text = "\n\n" + head + "\n";
    PKG_LOG(1) << "\n\n" << head;
    const bool numbered = reportLines.size() > 1;
    size_t number = 0;
    for (const std::string& entry : reportLines) {
        ++number;
        PKG_LOG(1) << (numbered ? std::to_string(number) + ")" : std::string()) << entry;
        if (number <= 3)
            text += (numbered ? std::to_string(number) + ") " : std::string()) + entry + "\n";
    }
    if (reportLines.size() > 3)
        text += formatText("deps_long_report", {Log::get_path()}) + "\n";
    return text;
}
