/*
 * Resolves names from the update source to files in a local directory. getFile vets the name,
 * joins it to the directory, and returns the path after existence and optional MD5 checks,
 * throwing otherwise.
 */
#include "catalog/CatalogFiles.h"

#include <sys/stat.h>

#include "fetch/FileFetcher.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "messages/Text.h"

LocalCatalogFiles::LocalCatalogFiles(const std::string& directory_) : directory(directory_) {}

std::string LocalCatalogFiles::getFile(const std::string& name, const std::string& expected_md5)
{
    // Must precede the join, so that a refused name never reaches the file system.
    checkSourceRelativeName(name);
    std::string path = directory.empty() || directory.back() == '/' ? directory + name
                                                                     : directory + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        throw error(ERR_SYSTEM, 2, 1, 1)
            << formatText("err_misfile", {path});
    if (!expected_md5.empty() && md5FileHex(path) != expected_md5)
        throw error(ERR_SYSTEM, 1, 1, 2)
            << formatText("err_mk5check", {path});
    return path;
}

void checkCatalogPath(const std::string& name, const std::string& readFrom)
{
    try {
        checkSourceRelativeName(name);
    } catch (error& e) {
        // The exception is caught by reference, so the rethrow carries this added line.
        e.newline() << "Refused a path of the catalog file " << readFrom << ":";
        throw;
    }
}
