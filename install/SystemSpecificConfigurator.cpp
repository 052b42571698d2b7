/*
 * Enforces the order in which a package manager's configuration is made, queried and undone, and
 * leaves the work itself to the virtual do... methods. The public methods test `configured`, which
 * is set once doConfigureSystem has returned: before that, checks and package lookups throw, while
 * a restore does nothing. RestoreFailures gathers what an undo could not do, as texts with advice,
 * and throws them as one error in raise, so raise has to come after the last step.
 */
#include "install/SystemSpecificConfigurator.h"

#include <memory>
#include <mutex>
#include <vector>

#include <boost/system/system_error.hpp>

#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/Package.h"

SystemSpecificConfigurator::SystemSpecificConfigurator() : configured(false), checkDone(false) {}

SystemSpecificConfigurator::~SystemSpecificConfigurator() {}

void SystemSpecificConfigurator::prepareAvailablePackagesList(std::vector<std::string>::const_iterator,
                                                              std::vector<std::string>::const_iterator)
{
}

void SystemSpecificConfigurator::configureSystem()
{
    if (configured)
        throw internalError("SystemSpecificConfigurator", 31);
    doConfigureSystem();
    // Set only after success: when doConfigureSystem throws, the flag stays false, restoreSystem
    // skips its work and configureSystem may be called again.
    configured = true;
}

std::string SystemSpecificConfigurator::checkConfiguration()
{
    if (!configured)
        throw internalError("SystemSpecificConfigurator", 45);
    if (!checkDone) {
        // An exception here leaves checkDone false, so the next call checks again; an empty result
        // is kept like any other.
        checkResult = doCheckConfiguration();
        checkDone = true;
    }
    return checkResult;
}

void SystemSpecificConfigurator::restoreSystem()
{
    if (configured)
        doRestoreSystem();
}

std::string SystemSpecificConfigurator::doCheckConfiguration()
{
    return std::string();
}

void SystemSpecificConfigurator::hook() {}

Package* SystemSpecificConfigurator::getAvailablePackage(const std::string& name)
{
    if (!configured)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_sysconf_init");
    return doGetAvailablePackage(name);
}

bool SystemSpecificConfigurator::skipsDowngradeCheck() const
{
    return false;
}

namespace {

std::string withoutLineEnds(std::string text)
{
    // Trims the end so that the advice starts right on the next line: "failed \n" becomes
    // "failed".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

bool RestoreFailures::removeAdded(const std::string& file, const std::vector<std::string>& alongside)
{
    std::string reason;
    try {
        fileops::remove(file);
        return true;
    } catch (const error& e) {
        reason = withoutLineEnds(e.getText());
    } catch (const boost::system::system_error& e) {
        // The file's status could not be read.
        reason = formatText("err_rmfile2", {file, e.code().message()});
    }
    // A file that became a directory goes only with its contents.
    bool directory = fileops::is_directory(file);
    std::string words = shellQuote(file);
    // The other paths are not removed here, only named in the advice; one directory among them
    // puts -r before the whole list.
    for (const std::string& other : alongside) {
        directory = directory || fileops::is_directory(other);
        words += " " + shellQuote(other);
    }
    if (directory)
        words = "-r " + words;
    failures.push_back(reason + "\n" + formatText("warn_sysconf_remove_added", {words}));
    return false;
}

bool RestoreFailures::putBack(const std::string& backup, const std::string& file)
{
    std::string reason;
    try {
        // If the removal fails, the rename is not tried and the backup stays where the advice says
        // it is.
        fileops::remove(file);
        try {
            fileops::rename(backup, file);
            return true;
        } catch (const boost::system::system_error& e) {
            reason = formatText("err_rename", {backup, file, e.code().message()});
        }
    } catch (const error& e) {
        reason = withoutLineEnds(e.getText());
    } catch (const boost::system::system_error& e) {
        reason = formatText("err_rmfile2", {file, e.code().message()});
    }
    failures.push_back(reason + "\n" +
                       formatText("warn_sysconf_put_back", {shellQuote(backup), shellQuote(file)}));
    return false;
}

void RestoreFailures::raise() const
{
    if (failures.empty())
        return;
    error e(4, 1, 1, 2);
    // The line break goes before each text but the first: failures A and B give "A\nB".
    for (size_t i = 0; i < failures.size(); ++i)
        e << (i ? "\n" : "") << failures[i];
    throw e;
}

Package* keepAptPackage(Package* package)
{
    static std::mutex mutex;  // lock order: a leaf
    static std::vector<std::unique_ptr<Package> > kept;
    std::lock_guard<std::mutex> lock(mutex);
    // Takes ownership: the caller may use the returned pointer but must not delete it or pass the
    // same package twice, which would free it twice.
    kept.emplace_back(package);
    return package;
}
