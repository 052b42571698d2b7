#include "catalog/CatalogFiles.h"

#include <sys/stat.h>

#include "common/StringUtils.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "messages/Messages.h"

LocalCatalogFiles::LocalCatalogFiles(const std::string& directory_) : directory(directory_) {}

std::string LocalCatalogFiles::getFile(const std::string& name, const std::string& expected_md5)
{
    checkCatalogPath(name, directory);
    std::string path = directory.empty() || directory.back() == '/' ? directory + name
                                                                     : directory + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        throw error(ERR_SYSTEM, 2, 1, 1)
            << formatMessage(Messages().getMessage("err_misfile"), {path});
    if (!expected_md5.empty() && md5FileHex(path) != expected_md5)
        throw error(ERR_SYSTEM, 1, 1, 2)
            << formatMessage(Messages().getMessage("err_mk5check"), {path});
    return path;
}

void checkCatalogPath(const std::string& name, const std::string& readFrom)
{
    bool unsafe = !name.empty() && name[0] == '/';
    for (size_t start = 0; !unsafe && start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        unsafe = name.compare(start, end - start, "..") == 0;
        start = end + 1;
    }
    if (unsafe)
        throw error(ERR_REPOSITORY, 1, 1, 3)
            << "Refused path '" << name << "' from " << readFrom
            << ": catalog paths must be relative and must not contain '..'";
}
