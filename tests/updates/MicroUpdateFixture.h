#ifndef TESTS_UPDATES_MICROUPDATEFIXTURE_H
#define TESTS_UPDATES_MICROUPDATEFIXTURE_H

#include <sys/stat.h>

#include <memory>
#include <string>

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/CatalogFixture.h"
#include "fetch/FileFetcher.h"
#include "catalog/Release.h"
#include "fetch/SourceUrl.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "support/TempDir.h"
#include "updates/MUInstalledDB.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"

// Patch-list XML in the words of the domain.
namespace mu {

inline std::string attr(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

inline std::string file(const std::string& name, const std::string& target, const std::string& md5,
                        const std::string& extra = "", const std::string& body = "")
{
    return "<file name=\"" + name + "\" target=\"" + attr(target) + "\" md5=\"" + md5 + "\" " + extra +
           ">" + body + "</file>";
}

inline std::string shell(const std::string& cmd)
{
    return "<shell cmd=\"" + attr(cmd) + "\"/>";
}

// A patch; without items it has no child nodes at all.
inline std::string patch(const std::string& version, const std::string& items = "",
                         const std::string& extra = "")
{
    std::string open = "<patch version=\"" + attr(version) + "\" timestamp=\"ts" + attr(version) + "\" " +
                       extra;
    return items.empty() ? open + "/>" : open + "><package>" + items + "</package></patch>";
}

inline std::string product(const std::string& id, const std::string& version, const std::string& patches)
{
    return "<product id=\"" + id + "\" version=\"" + version + "\">" + patches + "</product>";
}

inline std::string list(const std::string& products)
{
    return "<?xml version=\"1.0\"?>\n<patches>" + products + "</patches>\n";
}

}  // namespace mu

// A home directory of the test's own, and a database read afresh from it.
class TestHome {
public:
    TestHome()
    {
        set_home_dir_override(dir.path());
        MUInstalledDB::discardInstance();
    }
    ~TestHome()
    {
        MUInstalledDB::discardInstance();
        set_home_dir_override("");
    }
    std::string dbFile() const { return dir / ".quillomat/microupdates.xml"; }
    // Makes the database read a file that records these patches.
    void record(const std::string& productsXml)
    {
        fileops::create_directory(dir / ".quillomat");
        dir.write(".quillomat/microupdates.xml", "<patches>" + productsXml + "</patches>");
        MUInstalledDB::discardInstance();
    }

    TempDir dir;
};

// An update-source directory with a one-release catalog: product "tarvo"
// 11.5.30 whose build names the patch list "mu/patches.xml".
class UpdateServer {
public:
    explicit UpdateServer(const std::string& version = "11.5.30") : version(version) {}

    void patchList(const std::string& content) { src.file("mu/patches.xml", content); }
    // A file beside the patch list; its MD5 digest.
    std::string content(const std::string& name, const std::string& text)
    {
        return md5FileHex(src.file("mu/" + name, text));
    }

    // Reads the catalog; the release counts as installed in `installed`
    // (empty: not installed) and is selected.
    void load(const std::string& installed = "11.5.30")
    {
        src.file("versions.inf3", xml::product("tarvo", xml::release("r1", version, "",
                                                                 xml::build("CentOS", "7", "x86_64",
                                                                            "patches=\"mu/patches.xml\""))));
        catalog = src.load();
        release = catalog->getReleases().at(0);
        release->checkStateFor(installed, centos("7"));
        release->selected = true;
        build = release->builds.at(0);
        fetcher.reset(new FileFetcher(SourceUrl(src.path("")), downloads.path()));
    }

    std::string version;
    CatalogDir src;
    TempDir downloads;
    std::unique_ptr<BuildManager> catalog;
    std::shared_ptr<Release> release;
    std::shared_ptr<Build> build;
    std::unique_ptr<FileFetcher> fetcher;
};

// A component tree holding the product's base component, in the state the
// run worked out: installed in one version, offered in another, and
// whether this run installs or upgrades it.
class BaseComponent {
public:
    BaseComponent(const std::shared_ptr<Build>& build, const std::string& installed,
                  const std::string& available, bool upgraded = false)
    {
        base = new QmComponent(build, "base", "Base of the panel");
        base->installedVersion = installed;
        base->availableVersion = available;
        if (upgraded) {
            base->installMode = installed.empty() ? QmComponent::MODE_INSTALL : QmComponent::MODE_UPGRADE;
            base->request = REQ_INSTALL;
        } else {
            base->installMode = installed == available ? QmComponent::MODE_UP2DATE : QmComponent::MODE_UPGRADE;
            base->request = REQ_LEAVE;
        }
        manager.addNode(base);
    }

    ComponentManager manager;
    QmComponent* base;
};

inline int modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

#endif
