/*
 * Offers the package files below a directory: readBrief() lists them with find, runs the rpm
 * command on each and parses its output into a package, and readFull() later has those packages
 * read their details. The first file that fails with an error ends the brief read, and the
 * packages added before it are not withdrawn here.
 */
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/SourceDirectory.h"

#include <memory>
#include <vector>

#include "common/CommandOutput.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "common/fileops.h"
#include "packages/Package.h"
#include "packages/Repository.h"

SourceDirectory::SourceDirectory(Repository* repository_, const std::string& directory_,
                                 const std::string& rpmCommand_)
    : Source(repository_), directory(directory_), rpmCommand(rpmCommand_)
{
}

SourceDirectory::~SourceDirectory() {}

void SourceDirectory::readBrief()
{
    std::string text = Messages().getMessage("read_dir_pkglist") + directory;
    Progress().step("read_dir_pkglist", text);
    Log::stream(0, true) << text;
    if (!fileops::exists(directory))
        throw error(4, 1, 1, 2) << formatText("err_open_missingdir", {directory});

    std::vector<std::string> paths = getCommandOutput("find " + shellQuote(directory) + " -type f -name '*.rpm'");
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        try {
            // The query prints the tagged lines that createFromCache() parses. Its F: name is a
            // dummy, which setFileName() replaces with the real path.
            SystemCmd cmd(rpmCommand +
                              " -qp --queryformat 'F:dummy_filename_in_SourceDirectory.rpm\\nN:%{NAME}\\n"
                              "E:%{EPOCH}\\nV:%{VERSION}\\nL:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\n"
                              "B:%{BUILDTIME}\\nX:\\n' " +
                              shellQuote(path),
                          SystemCmd::READ, true);
            int line = 0;
            std::unique_ptr<Package> package(Package::createFromCache(cmd.file, &line));
            package->setFileName(path);
            package->setType(Package::OFFERED);
            // Ownership is given up only when the repository accepts the package; a refused one is
            // deleted at the end of this pass.
            if (repository->addPackage(package.get(), this))
                package.release();
        } catch (error& e) {
            // The cause goes to the log, as the error thrown on names only the path.
            Log::stream(1, true) << e.getText();
            throw error(4, 1, 1, 2) << formatText("err_pkgread", {path});
        }
    }
}

void SourceDirectory::readFull()
{
    std::string text = formatText("read_dir_pkginfo", {directory});
    Progress().step("read_dir_pkginfo", text);
    Log::stream(0, true) << text;
    // Walks a copy of the list, so the loop holds even if readDetails() changes the repository's
    // own.
    for (Package* package : std::vector<Package*>(repository->pkgList))
        if (package->getSource() == this)
            package->readDetails();
}
