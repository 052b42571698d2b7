/*
 * Serves the packages of one directory of a build. The constructor picks the directory and headers
 * file by kind and points its own copy of the fetcher there; readFull then turns the headers into
 * packages in the repository, and download gets single package files through the same fetcher. The
 * build is held weakly, so what the later calls need, such as the headers file name and release
 * id, is copied at construction.
 */
#include "components/SourceTarvo.h"
#include "messages/Messages.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "catalog/Build.h"
#include "fetch/SourceUrl.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "components/BuildInfFile.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"

SourceTarvo::SourceTarvo(Repository* repository_, const FileFetcher& fetcher_,
                         const std::shared_ptr<Build>& build_, int kind)
    : Source(repository_), fetcher(fetcher_), build(build_), type(kind), gpgCheck(0)
{
    if (!build_ || !build_->build_info)
        throw INTERNAL_ERROR();
    const BuildInfFile& info = *build_->build_info;
    const BuildInfFile::location_t* location;
    switch (kind) {
    case Package::BUILD:
        location = &info.build_location;
        break;
    case Package::OFFERED:
        location = &info.updates_location;
        break;
    case Package::THIRDPARTY:
        location = &info.thirdparty_location;
        break;
    default:
        throw internalError("SourceTarvo", 56);
    }
    headersFile = location->headers_file;
    if (location->dir.empty())
        throw internalError("SourceTarvo", 60);
    // The build directories lie beside the build information file.
    const std::string& config = build_->config;
    std::string::size_type slash = config.rfind('/');
    // Keeps the slash of the directory part: config "a/b/info.xml" with directory "rpm" gives
    // "a/b/rpm", and a config without a slash gives just "rpm".
    fetcher.pushSubdir((slash == std::string::npos ? std::string() : config.substr(0, slash + 1)) + location->dir);
    releaseId = info.product.release_id;
    Log::stream(2, true) << "Use package source " << maskUrlPassword(fetcher.urls.front())
                         << fetcher.subdirs_offset;
}

SourceTarvo::~SourceTarvo() {}

bool SourceTarvo::needsDownload() const
{
    return true;
}

void SourceTarvo::printName(std::ostream& out) const
{
    // The kind is a character code, so the cast prints a letter instead of a number: kind 'u' of
    // release R1 gives "TarvoSource_u_R1".
    out << "TarvoSource_" << static_cast<char>(type) << "_" << releaseId;
}

// Adds nothing: this source's package records come from readFull alone.
void SourceTarvo::readBrief() {}

void SourceTarvo::readFull()
{
    Log::stream(2, true) << "Get full packages info from headers.";
    // A directory that names no headers file adds no packages, which is not an error.
    if (headersFile.empty())
        return;
    std::string local = fetcher.getFile(headersFile, std::string());
    SystemCmd cmd("gunzip --stdout " + shellQuote(local), SystemCmd::READ, true);
    int line = 0;
    try {
        for (;;) {
            // Looks one character ahead to tell the end of the stream from another record.
            // Whitespace between records is skipped; anything else is put back, because
            // createFromCache must see the record from its first character.
            int c = std::fgetc(cmd.file);
            if (c == EOF)
                break;
            if (std::isspace(c))
                continue;
            std::ungetc(c, cmd.file);
            std::unique_ptr<Package> package(Package::createFromCache(cmd.file, &line));
            package->setType(static_cast<Package::type_t>(type));
            // Ownership leaves the unique_ptr only when the repository accepts the package; a
            // refused one is deleted at the end of this pass.
            if (repository->addPackage(package.get(), this))
                Repository::retain(package.release());
        }
    } catch (error& e) {
        // The log gets the file and the parser's text, the caller a general message. Packages
        // added before the failure are not taken back here.
        Log::stream(0, true) << "Error: Unable to process " << local << ": " << e.getText();
        throw error(1, 1, 1, 3) << Messages().getMessage("err_prodpkg_read");
    }
}

void SourceTarvo::download(const Package* package)
{
    // Packages of other types are passed over silently, with fileName unchanged; so are RPM
    // packages of size 0, apart from a log entry.
    if (!dynamic_cast<const RPMPackage*>(package))
        return;
    if (package->size == 0) {
        Log::stream(3, true) << "Warning: SourceTarvo::downloadPackage: getFileSize is 0 for "
                             << package->getName() << ", skip from downloading!";
        return;
    }
    Log::stream(3, true) << "Download";
    // The local path is stored in the package only once getFile has returned, so an exception
    // there leaves fileName as it was.
    std::string local = fetcher.getFile(package->getFileName(), package->md5.toHex(), SourceFile::package);
    package->fileName = local;
}
