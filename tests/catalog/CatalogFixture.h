/*
 * Lets a catalog test write an update source into a temporary directory and read it back through
 * BuildManager. The xml helpers nest as plain strings: builds go into a release, releases into a
 * product file, entries into a vendors listing, and the results are stored with file() before
 * load() is called. Nothing is escaped, so a test can also pass raw attributes or broken markup.
 */
#ifndef TESTS_CATALOG_CATALOGFIXTURE_H
#define TESTS_CATALOG_CATALOGFIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "catalog/BuildManager.h"
#include "catalog/CatalogFiles.h"
#include "common/Opsys.h"
#include "messages/Messages.h"
#include "support/TempDir.h"

// An update-source directory written by the test: catalog files go in with
// file(), the catalog is read with load().
class CatalogDir {
public:
    std::string file(const std::string& name, const std::string& content)
    {
        // For tarvo/versions.inf3 the last slash is at 5, so the directory tarvo is made first; a
        // name without a slash goes straight into the root.
        std::string::size_type slash = name.rfind('/');
        if (slash != std::string::npos) {
            std::string cmd = "mkdir -p '" + dir / name.substr(0, slash) + "'";
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("mkdir failed");
        }
        return dir.write(name, content);
    }
    std::string path(const std::string& name) const { return dir / name; }
    std::unique_ptr<BuildManager> load(const std::string& entry = std::string())
    {
        // Lives only until load() returns, so the manager has to read the catalog inside its
        // constructor; errors in the files therefore come out of load().
        LocalCatalogFiles files(dir.path());
        return std::unique_ptr<BuildManager>(new BuildManager(files, entry));
    }

private:
    TempDir dir;
};

// Catalog XML in the words of the domain.
namespace xml {

inline std::string build(const std::string& vendor, const std::string& version,
                         const std::string& arch = "x86_64", const std::string& extra = "",
                         const std::string& config = "build.inf3")
{
    return "<build os_name=\"Linux\" os_vendor=\"" + vendor + "\" os_version=\"" + version +
           "\" os_arch=\"" + arch + "\" config=\"" + config + "\" " + extra + "/>\n";
}

inline std::string centos7() { return build("CentOS", "7"); }

// A release without builds is dropped on load, hence the default body with one build.
inline std::string release(const std::string& id, const std::string& version,
                           const std::string& attrs = "", const std::string& body = centos7())
{
    return "<release id=\"" + id + "\" name=\"Release " + id + "\" version=\"" + version +
           "\" upgrade_allowed_from=\"0.1\" " + attrs + ">\n" + body + "</release>\n";
}

inline std::string product(const std::string& id, const std::string& releases,
                           const std::string& keypackage = "panel-core")
{
    return "<product id=\"" + id + "\">\n<keypackages><keypackage>" + keypackage +
           "</keypackage></keypackages>\n" + releases + "</product>\n";
}

// products.inf3 listing entries (product, addon, lazy_addon elements).
inline std::string vendors(const std::string& entries)
{
    return "<vendors>\n<vendor><products>\n" + entries + "</products></vendor>\n</vendors>\n";
}

// The body is placed right after the opening tag, so its leading newlines shift the rows that
// errors report.
inline std::string entry(const std::string& kind, const std::string& id, const std::string& reference,
                         const std::string& extra = "", const std::string& body = "")
{
    return "<" + kind + " id=\"" + id + "\" name=\"" + id + " name\" reference=\"" + reference +
           "\" " + extra + ">" + body + "</" + kind + ">\n";
}

} // namespace xml

inline Opsys centos(const std::string& version = "7.2", const std::string& arch = "x86_64",
                    const std::string& environment = "")
{
    return Opsys("Linux", "CentOS", version, arch, environment);
}

#endif
