/*
 * Builds the XML of an update server from small text helpers and writes it to a temporary
 * directory, from which a real BuildManager is then loaded. The free functions return fragments
 * that callers nest in one another, and BuildFile collects such fragments into one build document.
 * UpdateServer writes a file for each product or add-on and remembers its index line; catalog()
 * writes the index from those lines, so it has to come after the calls it should cover. Arguments
 * go into the XML unescaped, which lets callers pass markup but means that plain text must already
 * be valid there.
 */
#ifndef TESTS_SUPPORT_UPDATESERVERFIXTURE_H
#define TESTS_SUPPORT_UPDATESERVERFIXTURE_H

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/BuildManager.h"
#include "catalog/CatalogFiles.h"
#include "support/TempDir.h"

// A local update-server directory written by a test, in the words of the
// domain: a catalog of products with releases and builds, add-ons, and the
// build information files with components, settings, actions, examinations.
namespace updateserver {

// A package line of a build information file; Debian or RPM by the system.
// inner: content of the package element (its settings description).
inline std::string package(const std::string& name, const std::string& version, bool deb = true,
                           const std::string& inner = "")
{
    // For name "web" and version "1.0" this gives web_1.0-1_amd64.deb or web-1.0-1.x86_64.rpm. The
    // "-1" agrees with the release attribute below.
    const std::string file = deb ? name + "_" + version + "-1_amd64.deb" : name + "-" + version + "-1.x86_64.rpm";
    return "<package name=\"" + name + "\" file=\"" + file + "\" version=\"" + version +
           "\" release=\"1\" md5=\"0123456789abcdef0123456789abcdef\" buildtime=\"1\" size=\"10\" arch=\"" +
           (deb ? "amd64" : "x86_64") + "\">" + inner + "</package>";
}

// extra is placed inside the tag, so it takes whole attributes such as name="value", not child
// elements.
inline std::string action(const std::string& sequence, const std::string& command, int order = 0,
                          const std::string& extra = "")
{
    return "<action sequence=\"" + sequence + "\" sequence-order=\"" + std::to_string(order) + "\" exec-cmd=\"" +
           command + "\" " + extra + "/>";
}

inline std::string bootstrapper(const std::string& actions) { return "<bootstrapper>" + actions + "</bootstrapper>"; }

inline std::string examine(const std::string& scope, const std::string& script)
{
    // The script's name serves as the name of the examination too.
    return "<examine scope=\"" + scope + "\" name=\"" + script + "\" script=\"" + script + "\"/>";
}

inline std::string setting(const std::string& id, const std::string& type = "string")
{
    // Brings its own settings element, so the result can be passed as the inner content of
    // package().
    return "<settings><setting id=\"" + id + "\" type=\"" + type + "\"/></settings>";
}

// extra becomes attributes of the group's tag, while inner becomes content after the listed
// components, for example another group.
inline std::string group(const std::string& name, const std::vector<std::string>& components,
                         const std::string& extra = "", const std::string& inner = "")
{
    std::string xml = "<group name=\"" + name + "\" description=\"" + name + " group\" " + extra + ">";
    for (const std::string& c : components)
        xml += "<component name=\"" + c + "\"/>";
    return xml + inner + "</group>";
}

inline std::string radioGroup(const std::string& name, const std::vector<std::string>& components)
{
    return group(name, components, "type=\"radio\"");
}

// One build information file.
class BuildFile {
public:
    BuildFile(const std::string& vendor, const std::string& version, const std::string& productId,
              const std::string& releaseId, const std::string& releaseVersion)
        : vendor(vendor), version(version), productId(productId), releaseId(releaseId),
          releaseVersion(releaseVersion)
    {
    }

    // Only the exact vendor "Debian" gives Debian packages; any other vendor gives RPM names and
    // the x86_64 architecture.
    bool deb() const { return vendor == "Debian"; }

    // A component with its packages and further content; the settings
    // description goes with its first package.
    BuildFile& component(const std::string& name, const std::vector<std::string>& packages,
                         const std::string& content = "", const std::string& attrs = "",
                         const std::string& settings = "")
    {
        // attrs is the parameter here and hides the member of that name: it goes on the
        // component's tag, whereas attribute() adds to the build's tag.
        body += "<component name=\"" + name + "\" description=\"" + name + " component\" " + attrs + ">";
        // The addresses are compared, not the names, so a package listed twice still gets the
        // settings only at its first place. With an empty list the loop does not run, front() is
        // not called and the settings are dropped.
        for (const std::string& p : packages)
            body += package(p, "1.0", deb(), &p == &packages.front() ? settings : std::string());
        body += content + "</component>";
        return *this;
    }
    // Any further build-level content.
    BuildFile& with(const std::string& xml)
    {
        body += xml;
        return *this;
    }
    // Takes finished group() or radioGroup() text. Each call adds a component_groups element of
    // its own, so several groups belong in one call.
    BuildFile& groups(const std::string& xml) { return with("<component_groups>" + xml + "</component_groups>"); }
    BuildFile& diskspace(const std::string& path, const std::string& value)
    {
        return with("<diskspace><directory_use path=\"" + path + "\" value=\"" + value + "\"/></diskspace>");
    }
    BuildFile& updates(const std::vector<std::string>& packages)
    {
        // Update packages carry version 1.1, above the 1.0 that component() gives, so the same
        // name in both stands for a newer package.
        std::string xml = "<updates updates_dir=\"updates\">";
        for (const std::string& p : packages)
            xml += package(p, "1.1", deb());
        return with(xml + "</updates>");
    }
    BuildFile& attribute(const std::string& attr)
    {
        // The leading space separates the attribute from what precedes it in the build's tag.
        attrs += " " + attr;
        return *this;
    }

    std::string xml() const
    {
        // Only reads the members, so it can be called at any point and again after more content
        // was added. The product's key package is derived from its id: "p" gives "p-core", and a
        // component needs a package of that name if the key package is to be among the build's
        // packages. The collected body follows the product in the order of the calls.
        return "<build os_name=\"Linux\" os_vendor=\"" + vendor + "\" os_version=\"" + version +
               "\" os_arch=\"x86_64\" environment=\"\" os_release_name=\"r\" build_dir=\"dist\" "
               "vessik-template-suffix=\"tpl\"" +
               attrs + "><product id=\"" + productId + "\"><keypackages><keypackage>" + productId +
               "-core</keypackage></keypackages><release id=\"" + releaseId + "\" version=\"" + releaseVersion +
               "\"/></product>" + body + "</build>";
    }

    std::string vendor, version, productId, releaseId, releaseVersion, attrs, body;
};

// The catalog's line for one build of a release or add-on.
struct CatalogBuild {
    // config is written to the build's config attribute as it stands.
    std::string vendor, version, config;
};

inline CatalogBuild debian12(const std::string& config) { return CatalogBuild{"Debian", "12", config}; }
inline CatalogBuild centos7(const std::string& config) { return CatalogBuild{"CentOS", "7", config}; }

// The update-server directory.
class UpdateServer {
public:
    std::string file(const std::string& name, const std::string& content)
    {
        std::string::size_type slash = name.rfind('/');
        // For "p/versions.inf3" this makes the directory p first, because TempDir::write creates
        // no directories. A name without a slash goes straight into the root, which exists
        // already.
        if (slash != std::string::npos) {
            std::string cmd = "mkdir -p '" + dir / name.substr(0, slash) + "'";
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("mkdir failed");
        }
        return dir.write(name, content);
    }
    // A build information file at its path below the source.
    void build(const std::string& path, const BuildFile& file_) { file(path, file_.xml()); }

    // A product with its releases (id, version, builds), in catalog order.
    struct Release {
        std::string id, version;
        std::vector<CatalogBuild> builds;
    };
    void product(const std::string& id, const std::vector<Release>& releases)
    {
        std::string xml = "<product id=\"" + id + "\"><keypackages><keypackage>" + id +
                          "-core</keypackage></keypackages>";
        for (const Release& r : releases)
            xml += "<release id=\"" + r.id + "\" name=\"" + r.id + " name\" version=\"" + r.version +
                   "\" upgrade_allowed_from=\"0.1\">" + builds(r.builds) + "</release>";
        // The file and its index line belong together: the reference in the line is the same
        // relative path. A second call with the same id would replace the file but leave two lines
        // in the index.
        file(id + "/versions.inf3", xml + "</product>");
        entries += "<product id=\"" + id + "\" name=\"" + id + "\" reference=\"" + id + "/versions.inf3\"/>";
    }
    // An add-on fitting the product's releases from..to; lazy ones are
    // switched on only with their components.
    void addon(const std::string& id, bool lazy, const std::string& productId, const std::string& from,
               const std::string& to, const std::vector<CatalogBuild>& builds_)
    {
        // The release takes the add-on's id as its own id and name, and its version is fixed at
        // 1.0; from and to are versions of the product, not of the add-on.
        file("addons/" + id + ".inf3",
             "<addon><release id=\"" + id + "\" name=\"" + id + "\" version=\"1.0\"><compatibility_info>"
             "<compatible product_id=\"" + productId + "\" from_version=\"" + from + "\" to_version=\"" + to +
             "\"/></compatibility_info>" + builds(builds_) + "</release></addon>");
        // The kind changes only the element name in the index; the add-on's own file is the same
        // for both.
        const std::string kind = lazy ? "lazy_addon" : "addon";
        entries += "<" + kind + " id=\"" + id + "\" name=\"" + id + "\" reference=\"addons/" + id + ".inf3\"/>";
    }

    std::unique_ptr<BuildManager> catalog()
    {
        // Written anew at each call, so a later call also covers products and add-ons added since
        // the last one.
        file("products.inf3", "<vendors><vendor><products>" + entries + "</products></vendor></vendors>");
        LocalCatalogFiles files(dir.path());
        return std::unique_ptr<BuildManager>(new BuildManager(files, std::string()));
    }

    std::string path() const { return dir.path(); }

private:
    // Shared by product() and addon(), so their build lines have the same form; an empty list
    // gives a release without builds.
    static std::string builds(const std::vector<CatalogBuild>& list)
    {
        std::string xml;
        for (const CatalogBuild& b : list)
            xml += "<build os_name=\"Linux\" os_vendor=\"" + b.vendor + "\" os_version=\"" + b.version +
                   "\" os_arch=\"x86_64\" config=\"" + b.config + "\"/>";
        return xml;
    }

    // Removed together with this object, so the server must outlive whatever still reads its
    // files.
    TempDir dir;
    // Index lines of products and add-ons together, in the order of the calls.
    std::string entries;
};

}  // namespace updateserver

#endif
