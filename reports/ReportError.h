#ifndef REPORTS_REPORTERROR_H
#define REPORTS_REPORTERROR_H

#include <string>

#include "common/Constants.h"
#include "packages/Package.h"

// The error report for the maker: what a run collects over its life, and the
// hand-over to the maker's sender program when customer feedback is allowed.
class BuildManager;
class ComponentManager;
class Repository;

class ReportError {
public:
    // Sends the report when feedback is allowed and something was collected;
    // always empties the collected text. Never throws.
    static void send(const std::string& errorText);

    // Keeps the version for the sender's command line when the product is
    // the one the feedback settings name.
    static void set_product_version(const std::string& product, const std::string& version);

    // Where the sender is written and which control groups it leaves; tests
    // point them elsewhere.
    static void setSenderPath(const std::string& path);
    static void setCgroupRoot(const std::string& root);

    // Forgets everything collected; tests only.
    static void reset();
};

// The update source of the run (URL passwords are masked when sent).
void setErrorReportSourceUrl(const std::string& url);
// The program's command line as the report may show it: every password
// value masked by the caller.
void setErrorReportCommandLine(const std::string& maskedCommandLine);
// The installation summary and the package listing of the run, rendered.
void setErrorReportToInstallText(const std::string& text);
void setErrorReportPackagesText(const std::string& listing);
// The same, rendered from the catalog and component tree, and from the
// needed packages against the repository.
void setErrorReportToInstall(BuildManager* buildManager, ComponentManager* componentManager);
void setErrorReportPackages(const cpkgs_t& packages, Repository* repository);

// Writes the sender program once per process and returns its path; raises
// error when it cannot be written whole.
std::string installErrorReportUtility();
// The same with every failure only logged.
void tryInstallErrorReportUtility();

// The report text as send would hand it over, for the given error text.
std::string errorReportText(const std::string& errorText);
// The sender's command line as send would run it.
std::string errorReportSenderCommand();

// The embedded image of the sender program.
extern const unsigned char errorReportSenderImage[];
extern const unsigned long errorReportSenderImageSize;

#endif
