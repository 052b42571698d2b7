#ifndef INSTALL_INSTALLZYPPER_H
#define INSTALL_INSTALLZYPPER_H

#include <memory>
#include <string>
#include <vector>

#include "install/InstallConstants.h"
#include "install/Installer.h"

class TiXmlElement;
class ZypperConfigurator;

// The back-end of SuSE systems: zypper works out the package set in an XML
// dry run, whose install summary extends the needed packages, and installs
// and removes them itself. Only the zypper configurator makes it.
class InstallZypper : public Installer {
public:
    InstallZypper(Repository* repository, ComponentManager* components, ZypperConfigurator* configurator,
                  const std::string& outputTemplate = ZYPPER_OUTPUT_TEMPLATE);
    // Removes the dry run's output file once an installation succeeded;
    // after a failure it stays for the operator, and the log names it,
    // until the next run's back-end removes it.
    ~InstallZypper() override;

    cpkgs_t& resolve() override;
    // The base run, then the repository brought to the system's new state.
    void install(bool systemOnly) override;
    using Installer::installPackages;
    void installPackages(const cpkgs_t& packages, bool skipBuildPackages) override;
    // zypper fetches the package files itself.
    void downloadPackages() override;

    // "-- " and one quoted word per package: a remover's target as "-NAME".
    std::string makePackageArguments(const cpkgs_t& packages) const;
    // Reads one dry-run answer: fails on a non-zero status with zypper's
    // messages in the error report, otherwise extends the needed packages.
    void readDryRun(const std::string& path, int status, const std::string& cmd);
    const std::string& getOutputFile() const { return outputFile; }

private:
    void readSummarySection(TiXmlElement* summary, const char* section, bool remove);
    // A fresh private output file for the next dry run.
    int openOutputFile();
    void forgetOutputFile();

    bool removeOutputFile;
    std::string outputTemplate;
    std::string outputFile;
    std::vector<std::unique_ptr<Package> > madePackages;
};

#endif
