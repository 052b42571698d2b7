/*
 * Gathers what a run knows about itself in one shared ReportStorage and, when something was
 * collected and feedback is allowed, hands it to a separate sender program. The setters fill the
 * storage during the run. ReportError::send then writes the sender to disk, builds the text and
 * the command line from the storage and starts the sender in the background. The storage fields
 * are read and written under the storage's mutex. That mutex is not recursive, so functions here
 * release it before calling one another.
 */
#include "reports/ReportError.h"

#include <exception>
#include <sstream>
#include <utility>

#include "fetch/SourceUrl.h"
#include "common/ChildProcess.h"
#include "common/CommandOutput.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "reports/Feedback.h"
#include "reports/PackagesReporter.h"
#include "common/ReportStorage.h"
#include "reports/ToInstallReporter.h"
#include "reports/VersionBanner.h"

namespace {

// Feedback products whose version the sender is told: the feedback product
// and the catalog id of the product it stands for.
const std::pair<const char*, const char*> reportedProducts[] = {
    {"tarvo", "tarvo"},
};

const char* packagesHeading = "==== Packages ======================";
const char* closingRule = "====================================";

// A truncated sender must never run: the image is complete and on disk
// before it takes the sender's name.
void writeSender(const std::string& path)
{
    fileops::create_directory(fileops::dirname(path));
    std::string image(reinterpret_cast<const char*>(errorReportSenderImage), errorReportSenderImageSize);
    try {
        fileops::replace_file(path, image, 0755);
    } catch (error& e) {
        // The text is wrapped again so that the message names the sender's path as well as the
        // cause.
        throw error(4, 1, 1, 2) << "Can't write the error report utility " << path << ": " << e.getText();
    }
}

}  // namespace

void setErrorReportSourceUrl(const std::string& url)
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.sourceUrl = url;
}

void setErrorReportCommandLine(const std::string& maskedCommandLine)
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.commandLine = maskedCommandLine;
}

void setErrorReportToInstallText(const std::string& text)
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.toInstallSection = text;
}

void setErrorReportPackagesText(const std::string& listing)
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    // The heading is stored together with the listing, so a report for which no listing was set
    // has no empty packages section.
    storage.packagesSection = std::string(packagesHeading) + "\n" + listing;
}

void setErrorReportToInstall(BuildManager* buildManager, ComponentManager* componentManager)
{
    // Rendering happens before the storage is locked; the mutex is taken in
    // setErrorReportToInstallText just to store the finished string.
    std::ostringstream text;
    ToInstallReporter(0, "", "", buildManager, componentManager).put(text);
    setErrorReportToInstallText(text.str());
}

void setErrorReportPackages(const cpkgs_t& packages, Repository* repository)
{
    std::ostringstream text;
    PackagesReporter(0, "", "", &packages, repository, false).put(text);
    setErrorReportPackagesText(text.str());
}

void ReportError::set_product_version(const std::string& product, const std::string& version)
{
    Log::stream(3, true) << "ReportError::set_product_version(" << product << ", " << version << ")";
    std::string feedbackProduct = readFeedbackProduct();
    for (const auto& pair : reportedProducts) {
        // Both halves of a pair must match: the feedback settings name the first and the caller
        // passes the second. For any other product the stored version stays as it was, so a later
        // call for an unrelated product doesn't overwrite it.
        if (feedbackProduct == pair.first && product == pair.second) {
            ReportStorage& storage = reportStorage();
            std::lock_guard<std::mutex> guard(storage.mutex);
            storage.reportVersion = version;
            return;
        }
    }
}

void ReportError::setSenderPath(const std::string& path)
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.senderPath = path;
    // Nothing has been written at the new path yet. With the flag left set,
    // installErrorReportUtility would return this path without creating the file.
    storage.senderWritten = false;
}

void ReportError::setCgroupRoot(const std::string& root)
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.cgroupRoot = root;
}

// The sender path and the control group root are kept, so a test that redirected them stays
// redirected. Clearing the written flag makes the next installation write the sender again.
void ReportError::reset()
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.collected.clear();
    storage.reportVersion.clear();
    storage.packagesSection.clear();
    storage.toInstallSection.clear();
    storage.sourceUrl.clear();
    storage.commandLine.clear();
    storage.senderWritten = false;
}

// The lock is held to read the state and again to set the flag, but not while the file is written
// and labelled, so other threads can go on collecting. Two first calls at the same moment may both
// write the file; each then puts a complete image in place.
std::string installErrorReportUtility()
{
    ReportStorage& storage = reportStorage();
    std::string path;
    {
        std::lock_guard<std::mutex> guard(storage.mutex);
        if (storage.senderWritten)
            return storage.senderPath;
        path = storage.senderPath;
    }
    writeSender(path);
    // Without SELinux or chcon this fails harmlessly.
    runCommand("chcon system_u:object_r:bin_t:s0 " + shellQuote(path) + " 2>/dev/null", false, false);
    std::lock_guard<std::mutex> guard(storage.mutex);
    // Set after writeSender has returned, so a failed write leaves the flag false and the next
    // call tries again.
    storage.senderWritten = true;
    return path;
}

void tryInstallErrorReportUtility()
{
    // A run can go on without the sender on disk, because send calls installErrorReportUtility
    // itself before it starts the program.
    try {
        installErrorReportUtility();
    } catch (std::exception& e) {
        Log::stream(2, true) << "Error occurred while trying to install error report utility: "
                             << e.what();
    } catch (error& e) {
        Log::stream(2, true) << "Error occurred while trying to install error report utility: "
                             << e.getText();
    } catch (...) {
        Log::stream(2, true) << "Unknown error occurred while trying to install error report utility.";
    }
}

std::string errorReportText(const std::string& errorText)
{
    ReportStorage& storage = reportStorage();
    // One lock covers the whole composition, so the parts belong to the same state. The functions
    // called below must not take this mutex themselves.
    std::lock_guard<std::mutex> guard(storage.mutex);
    std::string report = errorText + "\n";
    report += versionBannerLine() + "\n";
    report += "Command line: " + storage.commandLine + "\n";
    // The URL is stored as given and masked here, whereas the command line is expected to be
    // masked before it is stored.
    report += "Source URL:   " + maskUrlPassword(storage.sourceUrl) + "\n";
    report += storage.toInstallSection;
    report += storage.packagesSection;
    // The rule closes the run's description even if both sections are empty; the collected text
    // follows it after a blank line.
    report += std::string(closingRule) + "\n\n";
    report += storage.collected;
    return report;
}

std::string errorReportSenderCommand()
{
    ReportStorage& storage = reportStorage();
    std::lock_guard<std::mutex> guard(storage.mutex);
    // Path and version are quoted because the command is shell text. Without a stored version it
    // ends at "install"; with one, "--version" and the quoted version follow.
    std::string command = shellQuote(storage.senderPath) + " install";
    if (!storage.reportVersion.empty())
        command += " --version " + shellQuote(storage.reportVersion);
    return command;
}

void ReportError::send(const std::string& errorText)
{
    ReportStorage& storage = reportStorage();
    try {
        bool collectedSomething;
        {
            // The check has its own scope because the calls below lock the same mutex; holding it
            // across them would deadlock.
            std::lock_guard<std::mutex> guard(storage.mutex);
            collectedSomething = !storage.collected.empty();
        }
        if (collectedSomething && isFeedbackAllowed()) {
            // A failure here throws past the launch into the handlers below, so no command is
            // started for a sender that couldn't be written.
            installErrorReportUtility();
            std::string report = errorReportText(errorText);
            std::string cgroupRoot;
            {
                std::lock_guard<std::mutex> guard(storage.mutex);
                cgroupRoot = storage.cgroupRoot;
            }
            executeInBackground(errorReportSenderCommand(), &report, cgroupRoot);
        }
    } catch (std::exception& e) {
        Log::stream(2, true) << "Error occurred while trying to analyse error report: " << e.what();
    } catch (error& e) {
        Log::stream(2, true) << "Error occurred while trying to analyse error report: " << e.getText();
    } catch (...) {
        Log::stream(2, true) << "Unknown error occurred while trying to analyse error report.";
    }
    // This stands outside the try block, so the text is also dropped when feedback is refused or
    // the launch failed, and a later send doesn't repeat it. The other stored parts stay for the
    // next report.
    std::lock_guard<std::mutex> guard(storage.mutex);
    storage.collected.clear();
}
