/*
 * Loads an XML build description into a BuildInfFile: system data, product, components, groups,
 * package lists and signing key. The constructor parses the document and drives a Reader, whose
 * methods each fill one part of the object; the product and the components must be read before the
 * extension catalog, which uses both. Missing mandatory data throws an error, whereas faults in
 * the product section or the extension feed are logged and loading goes on. Packages go to a
 * process-wide list that owns them, so the vectors here hold plain pointers. The summary function
 * runs the same full load and copies out a few fields.
 */
#include "components/BuildInfFile.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <boost/format.hpp>
#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ParamKinds.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/Component.h"
#include "packages/Package.h"
#include "catalog/RequiredVersion.h"

std::string BuildInfFile::extCatalogUrlSetting;
// While this is null, readExtCatalog stops after settling the URL and adds no packages.
BuildInfFile::FeedLoader BuildInfFile::feedLoader = nullptr;
// Marks the placeholder components that readComponents makes for include elements; their
// description then carries the config attribute instead of a text.
const char* const BuildInfFile::includeComponentName = "dummy_component_name_for_include";

namespace {

// Appended to the component name when its description is empty. readExtCatalog looks for exactly
// this form to find components that may take a title from the feed, so both places must build it
// alike.
const std::string descriptionEmpty = " (description empty)";

error repositoryError()
{
    return error(1, 1, 1, 3);
}

// Throws only when the attribute is absent; a present but empty value is returned as it is.
std::string required(const TiXmlElement* e, const char* name)
{
    const char* value = e->Attribute(name);
    if (!value)
        throw repositoryError() << formatText("err_missing_attr", {name});
    return value;
}

// A package directory: an empty one would name no place to read from.
std::string requiredDirectory(const TiXmlElement* e, const char* name)
{
    std::string value = required(e, name);
    if (value.empty())
        throw repositoryError() << "The attribute " << name << " is empty" << tinybind::positionText(e);
    return value;
}

// An absent attribute and an empty one both come back as an empty string. Callers that must tell
// them apart ask Attribute directly.
std::string optional(const TiXmlElement* e, const char* name)
{
    const char* value = e->Attribute(name);
    return value ? value : std::string();
}

// The match is exact: "yes", "True" and an absent attribute all count as false.
bool isTrue(const TiXmlElement* e, const char* name)
{
    return optional(e, name) == "true";
}

bool isYesOrTrue(const TiXmlElement* e, const char* name)
{
    std::string v = optional(e, name);
    return v == "yes" || v == "true";
}

// Visits direct children of that name in document order; deeper ones are not seen. The next
// sibling is looked up after f returns, so f must not remove the element it is given. An exception
// from f ends the walk.
template <typename F>
void each(const TiXmlElement* parent, const char* name, F f)
{
    for (const TiXmlElement* c = parent->FirstChildElement(name); c; c = c->NextSiblingElement(name))
        f(c);
}

// The first text node among the children; false when there is none.
bool firstText(const TiXmlElement* e, std::string& text)
{
    for (const TiXmlNode* n = e->FirstChild(); n; n = n->NextSibling())
        if (n->ToText()) {
            text = n->Value();
            return true;
        }
    return false;
}

std::string exactlyOneText(const TiXmlElement* e)
{
    return tinybind::getText(e);
}

// An armored key is made of lines, and the parse of the build file folds
// white space: the key is read again from a parse that keeps it, with each
// line's indentation and the blank lines around the block dropped.
std::string armoredText(const std::string& path)
{
    std::unique_ptr<tinybind::Document> doc;
    {
        // The inner scope ends keep right after the parse, while doc lives on for the reading
        // below.
        tinybind::KeepWhiteSpace keep;
        doc.reset(new tinybind::Document(path));
    }
    std::istringstream lines(exactlyOneText(doc->RootElement()->FirstChildElement("gpg_public_key")));
    std::string text, pending, line;
    while (std::getline(lines, line)) {
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            // Blank lines are held back in pending and reach the text only if another non-blank
            // line follows. Thus leading and trailing ones vanish but inner ones survive: blank, "
            // A", blank, "B ", blank gives "A\n\nB".
            if (!text.empty())
                pending += "\n";
            continue;
        }
        size_t last = line.find_last_not_of(" \t\r");
        text += pending + (text.empty() ? "" : "\n") + line.substr(first, last - first + 1);
        pending.clear();
    }
    return text;
}

// Clone makes a deep copy, so the result stays valid when the parsed document is destroyed at the
// end of the constructor.
std::shared_ptr<TiXmlElement> copyOf(const TiXmlElement* e)
{
    return std::shared_ptr<TiXmlElement>(static_cast<TiXmlElement*>(e->Clone()));
}

// Packages read from build files stay valid for the whole run, after their
// BuildInfFile is gone: they are kept here and never freed.
Package* keep(Package* p)
{
    static std::mutex mutex;  // lock order: a leaf
    // The vector itself is allocated and not deleted, so destruction of statics at exit leaves the
    // packages in place. The mutex is shared by all loads, which may run in different threads.
    static std::vector<std::unique_ptr<Package> >* kept = new std::vector<std::unique_ptr<Package> >;
    std::lock_guard<std::mutex> guard(mutex);
    kept->emplace_back(p);
    return p;
}

// Ownership passes to the kept list before the type is set, so callers store the pointer and must
// not delete it.
Package* makePackage(const TiXmlElement* e, Package::type_t type)
{
    Package* p = keep(Package::createFromXml(e, Package::PLAIN));
    p->setType(type);
    return p;
}

// With mandatory set, an option lacking its name or value throws; otherwise the missing part is
// stored as an empty string. When a name is repeated, the last value stays.
BuildInfFile::port_options_t::mapped_type readOptions(const TiXmlElement* port, bool mandatory)
{
    BuildInfFile::port_options_t::mapped_type options;
    each(port, "option", [&](const TiXmlElement* o) {
        if (mandatory)
            options[required(o, "name")] = required(o, "value");
        else
            options[optional(o, "name")] = optional(o, "value");
    });
    return options;
}

// Appends to out, for a component or for the whole build. Scope, name and script must be present;
// the remaining attributes default to empty.
void readExamines(const TiXmlElement* parent, std::vector<ExamineEntry>& out)
{
    each(parent, "examine", [&](const TiXmlElement* e) {
        ExamineEntry x;
        x.scope = required(e, "scope");
        x.name = required(e, "name");
        x.script = required(e, "script");
        x.launcher = optional(e, "launcher");
        x.options = optional(e, "options");
        x.md5 = optional(e, "md5");
        x.launcher_md5 = optional(e, "launcher_md5");
        out.push_back(x);
    });
}

// Keeps the whole element as a copy and also appends its packages to the list. Serves both a
// single component and the build as a whole.
void readBootstrapper(const TiXmlElement* b, std::shared_ptr<TiXmlElement>& copy,
                      std::vector<Package*>& packages)
{
    copy = copyOf(b);
    size_t n = 0;
    each(b, "package", [&](const TiXmlElement* p) {
        Package* pkg = makePackage(p, Package::BUILD);
        packages.push_back(pkg);
        ++n;
        Log::stream(3, true) << " add package " << pkg->getFileName();
    });
    Log::stream(3, true) << n << " build packages added from bootstrapper";
}

// Calls itself for nested groups. As each looks at direct children only, a subgroup lands in its
// parent and not in the outer list as well, and the recursion ends at a group without group
// children.
std::vector<BuildInfFile::group_t> readGroups(const TiXmlElement* parent)
{
    std::vector<BuildInfFile::group_t> groups;
    each(parent, "group", [&](const TiXmlElement* g) {
        BuildInfFile::group_t group;
        group.radio = optional(g, "type") == "radio";
        group.description = optional(g, "description");
        group.name = optional(g, "name");
        each(g, "component", [&](const TiXmlElement* c) {
            std::string name = tinybind::getAttribute(c, "name");
            group.components.push_back(name);
            // If several components are marked as default, the last one wins.
            if (optional(c, "default") == "true")
                group.default_component = name;
        });
        if (const TiXmlElement* rules = g->FirstChildElement("switch_rules")) {
            // Set even when the section has no allow entries, so rules that permit nothing differ
            // from having no rules.
            group.has_switch_rules = true;
            each(rules, "allow", [&](const TiXmlElement* a) {
                group.allowed_switches.push_back(std::make_pair(optional(a, "from"), optional(a, "to")));
            });
        }
        group.subgroups = readGroups(g);
        groups.push_back(group);
    });
    return groups;
}

// Megabytes from the start of the text ("350" or "350M"); anything that is
// not a number reads as 0.
int64_t diskspaceKb(const std::string& value, const std::string& path)
{
    // strtoll reports overflow through errno and does not clear it on success, so an old ERANGE
    // would otherwise be taken for a failure of this call.
    errno = 0;
    char* end = nullptr;
    long long mb = std::strtoll(value.c_str(), &end, 10);
    // Values beyond this bound would overflow in the multiplication below. "350M" stops at the M
    // and gives 350 * 1024 = 358400.
    const long long limit = INT64_MAX / 1024;
    if (errno == ERANGE || mb > limit || mb < -limit)
        throw repositoryError() << formatText("err_binf3_diskspace", {value, path});
    return static_cast<int64_t>(mb) * 1024;
}

} // namespace

namespace {

// Works for one constructor call: it holds references to the object being filled and to the
// constructor's arguments, so it must not outlive them. root points into the document owned by the
// constructor.
struct Reader {
    BuildInfFile& f;
    const TiXmlElement* root;
    const Opsys& system;
    const std::string& extUrl;

    void readOperatingSystem()
    {
        BuildInfFile::build_t& b = f.build;
        b.os_name = required(root, "os_name");
        b.os_vendor = required(root, "os_vendor");
        b.os_version = required(root, "os_version");
        b.os_arch = required(root, "os_arch");
        b.environment = required(root, "environment");
        b.os_release_name = optional(root, "os_release_name");
        b.vessik_template_prefix = optional(root, "vessik-template-prefix");
        b.vessik_template_suffix = optional(root, "vessik-template-suffix");
        b.deprecated = optional(root, "deprecated");
        b.repodata = optional(root, "repodata") == "yes";
        // The section may be missing, but once present it must name both its source and its
        // minimal version.
        if (const TiXmlElement* yum = root->FirstChildElement("yum")) {
            b.yum_source = required(yum, "source");
            b.yum_minimal_version = required(yum, "minimal_version");
        }
    }

    void readProduct()
    {
        BuildInfFile::product_t& p = f.product;
        // A fault here is logged and not passed on. Fields read before it keep their values and
        // later ones stay unset: if reading the release fails, the id and the key packages are
        // still there, but the release fields are not filled.
        try {
            const TiXmlElement* product = tinybind::getChild(tinybind::ElementHandle(const_cast<TiXmlElement*>(root)), "product").element;
            p.id = optional(product, "id");
            // Every set stays a separate entry in keypackages, while the upgrade and product codes
            // of all sets are joined into flat lists.
            each(product, "keypackages", [&](const TiXmlElement* set) {
                std::vector<std::string> names;
                each(set, "keypackage", [&](const TiXmlElement* k) { names.push_back(exactlyOneText(k)); });
                p.keypackages.push_back(names);
                each(set, "upgrade_code", [&](const TiXmlElement* c) { p.upgrade_codes.push_back(exactlyOneText(c)); });
                each(set, "product_code", [&](const TiXmlElement* c) { p.product_codes.push_back(exactlyOneText(c)); });
            });
            const TiXmlElement* release = tinybind::getChild(tinybind::ElementHandle(const_cast<TiXmlElement*>(product)), "release").element;
            p.release_id = optional(release, "id");
            p.release_name = optional(release, "name");
            p.release_version = optional(release, "version");
            p.upgrade_allowed_from = optional(release, "upgrade_allowed_from");
            p.parameters_file = optional(release, "parameters_file");
        } catch (error& e) {
            Log::stream(1, true) << "Warning: There is some error during read optional config section 'product': "
                                 << e.getText();
        } catch (tinybind::err& e) {
            Log::stream(1, true) << "Warning: There is some error during read optional config section 'product': "
                                 << e.message;
        }
    }

    void readComponent(const TiXmlElement* e)
    {
        // The component joins f.components at the very end, so one that throws or is ignored
        // leaves no half-filled entry behind.
        std::shared_ptr<BuildInfFile::component_t> c(new BuildInfFile::component_t);
        // Unlike the other flags this one is on by default: absent, empty or any text other than
        // "false" gives true.
        c->uninstall_support = !e->Attribute("uninstall_support") || optional(e, "uninstall_support") != "false";
        c->is_component_1 = e->ValueStr() == "component_1";
        c->legacy = isTrue(e, "legacy");
        c->name = required(e, "name");
        c->description = required(e, "description");
        if (c->description.empty())
            c->description = c->name + descriptionEmpty;
        try {
            c->classes = splitCsv(optional(e, "classes"));
        } catch (error& err) {
            // The caught object is changed in place, and the bare throw passes on that same object
            // with its original text plus the component's name.
            err.classify(1, 1, 1, 3)
                << boost::format("Failed to parse list of classes for product component '%s'.") % c->name;
            throw;
        }
        c->hidden = isTrue(e, "hidden");
        c->show_installed_hidden = isTrue(e, "show_installed_hidden");
        c->deny_implicit_removal = isTrue(e, "deny_implicit_removal");
        c->environment = optional(e, "environment");
        if (const TiXmlElement* b = e->FirstChildElement("bootstrapper")) {
            Log::stream(3, true) << "parse bootstrapper for component " << c->name;
            readBootstrapper(b, c->bootstrapper, c->bootstrap_packages);
        }
        each(e, "keypackages", [&](const TiXmlElement* set) {
            BuildInfFile::keypackages_t k;
            each(set, "keypackage", [&](const TiXmlElement* x) { k.keypackages.push_back(required(x, "name")); });
            each(set, "nokeypackage", [&](const TiXmlElement* x) { k.nokeypackages.push_back(required(x, "name")); });
            each(set, "keyprovide", [&](const TiXmlElement* x) { k.keyprovides.push_back(required(x, "name")); });
            // A set may consist of just one of the three kinds, but an entirely empty set is
            // rejected. A component without any set passes this point and is judged further down.
            if (k.keypackages.empty() && k.nokeypackages.empty() && k.keyprovides.empty())
                throw repositoryError() << formatText("err_binf3_compkey", {c->name});
            c->keypackages.push_back(k);
        });
        // Only the first expackages and the first rmpackages section count. A nameless entry in
        // them is stored as an empty string.
        if (const TiXmlElement* ex = e->FirstChildElement("expackages"))
            each(ex, "expackage", [&](const TiXmlElement* x) { c->expackages.push_back(optional(x, "name")); });
        if (const TiXmlElement* rm = e->FirstChildElement("rmpackages"))
            each(rm, "rmpackage", [&](const TiXmlElement* x) { c->rmpackages.push_back(optional(x, "name")); });
        each(e, "vessiktemplate", [&](const TiXmlElement* x) { c->vessik_templates.push_back(required(x, "name")); });
        // Shared by the three loops below. It is used only after firstText returned true, so an
        // element without text is skipped and does not repeat the previous value.
        std::string text;
        each(e, "hardwired_with", [&](const TiXmlElement* x) { if (firstText(x, text)) c->hardwired_with.push_back(text); });
        each(e, "requires", [&](const TiXmlElement* x) { if (firstText(x, text)) c->requires.push_back(text); });
        each(e, "conflicts", [&](const TiXmlElement* x) { if (firstText(x, text)) c->conflicts.push_back(text); });
        each(e, "package", [&](const TiXmlElement* p) {
            c->packages.push_back(makePackage(p, Package::BUILD));
            // There is one settings copy per component, so with several packages the last one that
            // has settings decides.
            if (const TiXmlElement* s = p->FirstChildElement("settings"))
                c->settings = copyOf(s);
        });
        readExamines(e, c->examines);
        if (const TiXmlElement* ports = e->FirstChildElement("comp_ports_options"))
            each(ports, "port", [&](const TiXmlElement* port) {
                // A port that appears twice keeps the later options. Missing names or values are
                // accepted here, in contrast to the ports in the updates section.
                c->port_options[optional(port, "name")] = readOptions(port, false);
            });
        // Bootstrap packages do not count: a component that has nothing else is dropped with a
        // warning, though its packages remain in the kept list.
        if (c->packages.empty() && c->keypackages.empty() && c->vessik_templates.empty() &&
            c->port_options.empty()) {
            Log::stream(0, true) << "Warning: component " << c->name << " have no build or keypackages, ignore.";
            return;
        }
        f.components.push_back(c);
    }

    void readComponents()
    {
        // Walks all children in one pass instead of using each, so that components and includes
        // keep their relative order from the file. Elements with other names are passed over.
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const std::string& name = e->ValueStr();
            if (name == "component" || name == "component_1") {
                readComponent(e);
            } else if (name == "include") {
                std::shared_ptr<BuildInfFile::component_t> c(new BuildInfFile::component_t);
                c->name = BuildInfFile::includeComponentName;
                c->description = required(e, "config");
                c->uninstall_support = false;
                f.components.push_back(c);
            }
        }
        // An include counts as a component here. A file whose components were all ignored, and
        // which has no include, ends in this error.
        if (f.components.empty())
            throw repositoryError() << formatText("err_binf3_comps", {f.config_name});
    }

    void readInstallationTypes()
    {
        const TiXmlElement* types = root->FirstChildElement("installation_types");
        if (!types)
            return;
        each(types, "type", [&](const TiXmlElement* t) {
            BuildInfFile::insttype_t type;
            type.description = optional(t, "description");
            type.name = optional(t, "name");
            each(t, "component", [&](const TiXmlElement* c) {
                std::string name = tinybind::getText(c, true);
                if (name.empty())
                    throw repositoryError() << "Installation type '" << type.name << "' names an empty component";
                // The name is not compared with the components read earlier; only an empty one is
                // refused.
                type.components.push_back(name);
            });
            if (type.components.empty())
                throw repositoryError() << "Installation type '" << type.name << "' has no components";
            f.installation_types.push_back(type);
        });
    }

    void readDiskspace()
    {
        const TiXmlElement* d = root->FirstChildElement("diskspace");
        if (!d) {
            Log::stream(2, true) << "Warning: no 'diskspace' section in config";
            return;
        }
        each(d, "directory_use", [&](const TiXmlElement* u) {
            std::string path = required(u, "path");
            // The amount is stored in kilobytes. If a path is listed twice, the later entry
            // replaces the earlier one.
            f.diskspace[path] = diskspaceKb(required(u, "value"), path);
        });
    }

    void readUpdates()
    {
        const TiXmlElement* u = root->FirstChildElement("updates");
        if (!u) {
            Log::stream(1, true) << "No updates section in this build";
            return;
        }
        // Once the section exists its directory must not be empty; readThirdparty, by contrast,
        // accepts an empty one.
        f.updates_location.dir = requiredDirectory(u, "updates_dir");
        f.updates_location.headers_file = optional(u, "headers_file");
        each(u, "package", [&](const TiXmlElement* p) {
            // The presence of the file attribute, even with an empty value, makes the entry a
            // package. Without it the entry describes a port and its options, where name and value
            // are mandatory.
            if (p->Attribute("file"))
                f.update_packages.push_back(makePackage(p, Package::OFFERED));
            else
                f.port_options[required(p, "name")] = readOptions(p, true);
        });
    }

    void readThirdparty()
    {
        const TiXmlElement* t = root->FirstChildElement("thirdparty");
        if (!t) {
            Log::stream(1, true) << "No thirdparty section in this build";
            return;
        }
        f.thirdparty_location.dir = required(t, "thirdparty_dir");
        f.thirdparty_location.headers_file = optional(t, "headers_file");
        each(t, "package", [&](const TiXmlElement* p) { f.thirdparty_packages.push_back(makePackage(p, Package::THIRDPARTY)); });
    }

    // Appends the names from one package list section, or logs the text in absent if the section
    // is missing. Without nameRequired, a nameless package adds an empty string.
    void readNames(const char* section, bool nameRequired, const char* absent, std::vector<std::string>& out)
    {
        const TiXmlElement* s = root->FirstChildElement(section);
        if (!s) {
            Log::stream(1, true) << absent;
            return;
        }
        each(s, "package", [&](const TiXmlElement* p) {
            out.push_back(nameRequired ? required(p, "name") : optional(p, "name"));
        });
    }

    void readGpg(const std::string& path)
    {
        std::string v = optional(root, "gpgcheck");
        // "deb" and "rpm" turn the check on only for a system of that family, so "deb" gives false
        // where isDebianLike does not hold. Other texts besides "yes" and "true" also give false.
        f.build.gpgcheck = v == "yes" || v == "true" || (v == "deb" && system.isDebianLike()) ||
                           (v == "rpm" && system.isRedHatLike());
        if (const TiXmlElement* key = root->FirstChildElement("gpg_public_key")) {
            exactlyOneText(key);
            // The path is needed because the key comes from a second parse of the file; the tree
            // behind root has its white space folded.
            f.build.gpg_public_key = armoredText(path);
        }
    }

    void readExtCatalog()
    {
        const TiXmlElement* ext = root->FirstChildElement("ext_catalog");
        if (!ext) {
            Log::stream(3, true) << "No ext_catalog section in this build";
            return;
        }
        const TiXmlElement* templ = ext->FirstChildElement("package");
        if (!templ)
            Log::stream(3, true) << "No package section in ext_catalog section";
        // A URL given by the caller takes precedence, and then the attribute may be missing. This
        // stands outside the try block, so a missing URL fails the whole load, unlike an error
        // from the feed.
        std::string url = !extUrl.empty() ? extUrl : required(ext, "url");
        if (!BuildInfFile::feedLoader) {
            Log::stream(3, true) << "No reader of the extension feed in this program";
            return;
        }
        try {
            ExtCatalog::Feed feed = BuildInfFile::feedLoader(url, "unix", f.product.release_version);
            // Components without a description of their own. The pointers stay valid because
            // f.components owns the objects and is not changed during the loop.
            std::vector<BuildInfFile::component_t*> candidates;
            for (auto& c : f.components)
                if (c->description.empty() || c->description == c->name + descriptionEmpty)
                    candidates.push_back(c.get());
            for (const auto& entry : feed) {
                const ExtCatalog::FeedItem& item = entry.second;
                // Each feed item starts from a fresh copy of the template, or from a bare element
                // if there is none. The attributes set below override those of the template.
                std::unique_ptr<TiXmlElement> e(templ ? static_cast<TiXmlElement*>(templ->Clone())
                                                      : new TiXmlElement("package"));
                // Feed key "abc" becomes package "ext-abc", which is also the name a component's
                // keypackages must list to receive this item's title.
                const std::string name = "ext-" + entry.first;
                e->SetAttribute("name", name);
                e->SetAttribute("file", "");
                e->SetAttribute("version", item.version);
                e->SetAttribute("release", item.release);
                e->SetAttribute("arch", "noarch");
                Package* p = keep(Package::createFromXml(e.get(), Package::EXTCATALOG));
                p->setExtCode(entry.first);
                p->setExtDisplayName(item.name);
                p->setExtDownloadUrl(item.download_url);
                f.ext_catalog_packages.push_back(p);
                // A nameless item is still added as a package but cannot serve as a title.
                if (item.name.empty())
                    continue;
                for (auto it = candidates.begin(); it != candidates.end(); ++it) {
                    bool keyed = false;
                    for (const auto& set : (*it)->keypackages)
                        for (const auto& k : set.keypackages)
                            keyed = keyed || k == name;
                    if (keyed) {
                        (*it)->description = item.name;
                        // A component takes its title from the first matching item, and an item
                        // titles at most one component. The erase invalidates the iterator, so the
                        // loop has to end here.
                        candidates.erase(it);
                        break;
                    }
                }
            }
        } catch (error& e) {
            // Packages added before the failure stay in the list.
            Log::stream(2, true) << formatText("err_ext_catalog_collect_packages", {e.getText()});
        }
    }
};

} // namespace

BuildInfFile::BuildInfFile(const std::string& path, const std::string& config, const Opsys& system,
                           const std::string& ext_catalog_url)
    : config_name(config)
{
    if (path.empty())
        throw repositoryError() << Messages().getMessage("err_inf_fname");
    Log::stream(3, true) << "Load and parse component list from " << path;

    // Owns the tree that root and the Reader point into, so it must live until the constructor
    // ends. Elements needed for longer are cloned with copyOf.
    std::unique_ptr<tinybind::Document> doc;
    try {
        doc.reset(new tinybind::Document(path));
    } catch (tinybind::err& e) {
        throw repositoryError() << formatText("err_config_parse", {path, e.message});
    }
    TiXmlElement* root = doc->RootElement();
    if (!root)
        throw repositoryError() << formatText("err_inf3_root", {path});
    // Runs before the root's name is looked at, so a version failure is reported ahead of a
    // structural one.
    RequiredVersion::check_required_QM_version(root);
    if (root->ValueStr() != "build" && root->ValueStr() != "build_1")
        throw repositoryError() << formatText("err_binf3_build", {path});

    // Aggregate initialisation: the values must follow the order in which Reader declares its
    // members.
    Reader r{*this, root, system, ext_catalog_url};
    r.readOperatingSystem();
    r.readProduct();
    // The product id heads its section of options.ini.
    if (hasControlCharacters(product.id))
        throw repositoryError() << "The product id in " << path << " holds control characters.";
    if (root->FirstChildElement("yum"))
        Log::stream(3, true) << "DEBUG: release " << product.release_id
                             << " have facilities for install/update and use yum.";
    build_location.headers_file = optional(root, "headers_file");

    // From here on errors get the path appended; those thrown earlier do not pass through these
    // handlers. readExtCatalog must stay behind readComponents, since it searches the components'
    // key packages and fills in their descriptions.
    try {
        build_location.dir = requiredDirectory(root, "build_dir");
        r.readComponents();
        r.readInstallationTypes();
        if (const TiXmlElement* g = root->FirstChildElement("component_groups"))
            groups = readGroups(g);
        r.readDiskspace();
        r.readUpdates();
        r.readThirdparty();
        r.readExtCatalog();
        r.readNames("removable_packages", true, "No removers section in this build.", removable_packages);
        r.readNames("force_remove_packages", false, "No force remove packages list in this build.",
                    force_remove_packages);
        r.readNames("preferred_packages", true, "No preferrers section in this build.", preferred_packages);
        build.send_feedback = isYesOrTrue(root, "send_feedback");
        build.uninstall_support = isYesOrTrue(root, "uninstall_support");
        r.readGpg(path);
        if (const TiXmlElement* b = root->FirstChildElement("bootstrapper")) {
            Log::stream(3, true) << "parse bootstrapper for build";
            readBootstrapper(b, build.bootstrapper, build.bootstrap_packages);
        }
        readExamines(root, build.examines);
    } catch (error& e) {
        // Changes the caught object itself, which the bare throw then passes on. Codes that are
        // already non-zero are kept and only zeros are filled in, ending in 1, 1, 1, 3 for an
        // error that brought none.
        e.lines.back() += ". Error while parse " + path;
        // Failures of the package model leave their codes to the caller:
        // here they are faults of the update source's data.
        if (e.e_class == 0)
            e.e_class = 1;
        if (e.rep == 0)
            e.rep = 1;
        if (e.sys == 0)
            e.sys = 1;
        if (e.supp == 0)
            e.supp = 3;
        throw;
    } catch (tinybind::err& e) {
        // A malformed element of the file is the source's fault too.
        throw repositoryError() << e.message << ". Error while parse " << path;
    }
    // These stand outside the try block because optional raises no error for a missing attribute.
    build.apt_repository = optional(root, "apt_repository");
    build.apt_source = optional(root, "apt_source");
}

BuildManager::BuildFileSummary BuildInfFile::summarize(const std::string& path, const std::string& config)
{
    // Performs the complete load, so a broken component or package list makes the summary fail
    // too, and the packages read on the way stay in the kept list. The needed fields are copied
    // because f is destroyed on return.
    BuildInfFile f(path, config);
    BuildManager::BuildFileSummary s;
    s.product_id = f.product.id;
    s.keypackages = f.product.keypackages;
    s.upgrade_codes = f.product.upgrade_codes;
    s.product_codes = f.product.product_codes;
    s.release_id = f.product.release_id;
    s.release_name = f.product.release_name;
    s.release_version = f.product.release_version;
    s.upgrade_allowed_from = f.product.upgrade_allowed_from;
    s.os_name = f.build.os_name;
    s.os_vendor = f.build.os_vendor;
    s.os_version = f.build.os_version;
    s.os_arch = f.build.os_arch;
    s.os_release_name = f.build.os_release_name;
    s.environment = f.build.environment;
    s.deprecated = f.build.deprecated;
    return s;
}
