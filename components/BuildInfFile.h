#ifndef COMPONENTS_BUILDINFFILE_H
#define COMPONENTS_BUILDINFFILE_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/BuildManager.h"
#include "common/Opsys.h"
#include "components/FeedItem.h"
#include "packages/ExamineEntry.h"

class Package;
class TiXmlElement;

// The parsed information file of one build: read whole by the constructor,
// then only read by its users. Paths and names in it are server data; code
// that joins them to a directory must refuse traversal.
class BuildInfFile {
public:
    typedef std::map<std::string, std::map<std::string, std::string> > port_options_t;

    struct keypackages_t {
        std::vector<std::string> keypackages;
        std::vector<std::string> nokeypackages;
        std::vector<std::string> keyprovides;
    };

    struct group_t {
        std::string name;
        std::string description;
        bool radio = false;
        std::string default_component;
        std::vector<std::string> components;
        std::vector<group_t> subgroups;
        bool has_switch_rules = false;
        std::vector<std::pair<std::string, std::string> > allowed_switches;
    };

    struct insttype_t {
        std::string name;
        std::string description;
        std::vector<std::string> components;
    };

    struct product_t {
        std::string id;
        std::vector<std::vector<std::string> > keypackages;
        std::vector<std::string> upgrade_codes;
        std::vector<std::string> product_codes;
        std::string release_id;
        std::string release_name;
        std::string release_version;
        std::string upgrade_allowed_from;
        std::string parameters_file;
    };

    struct build_t {
        std::string os_name, os_vendor, os_version, os_release_name, os_arch, environment;
        std::string vessik_template_prefix, vessik_template_suffix;
        std::string apt_repository, apt_source;
        bool repodata = false;
        std::string deprecated;
        std::string yum_source, yum_minimal_version;
        bool send_feedback = false;
        bool uninstall_support = false;
        std::vector<ExamineEntry> examines;
        std::vector<Package*> bootstrap_packages;
        std::shared_ptr<TiXmlElement> bootstrapper;
        bool gpgcheck = false;
        std::string gpg_public_key;
    };

    struct location_t {
        std::string dir;
        std::string headers_file;
    };

    struct component_t {
        std::string name, description, environment;
        std::vector<std::string> requires, hardwired_with, conflicts;
        std::vector<keypackages_t> keypackages;
        std::vector<std::string> expackages, rmpackages, vessik_templates;
        bool legacy = false;
        bool is_component_1 = false;
        port_options_t port_options;
        std::vector<Package*> bootstrap_packages;
        std::shared_ptr<TiXmlElement> bootstrapper;
        std::vector<Package*> packages;
        std::vector<std::string> classes;
        std::vector<ExamineEntry> examines;
        std::shared_ptr<TiXmlElement> settings;
        bool uninstall_support = true;
        bool hidden = false;
        bool show_installed_hidden = false;
        bool deny_implicit_removal = false;
    };

    // system: the running system (for "gpgcheck"); ext_catalog_url: the run
    // setting that overrides the file's extension-catalog address.
    BuildInfFile(const std::string& path, const std::string& config_name,
                 const Opsys& system = Opsys::current(),
                 const std::string& ext_catalog_url = extCatalogUrlSetting);

    std::vector<group_t> groups;
    std::vector<insttype_t> installation_types;
    std::string config_name;
    product_t product;
    build_t build;
    location_t build_location, updates_location, thirdparty_location;
    std::vector<Package*> update_packages, thirdparty_packages, ext_catalog_packages;
    port_options_t port_options;
    std::vector<std::shared_ptr<component_t> > components;
    std::vector<std::string> preferred_packages, force_remove_packages, removable_packages;
    // Directory -> kilobytes.
    std::map<std::string, int64_t> diskspace;

    // Reads a build file given as the source itself, for the catalog
    // (BuildManager::buildFileReader).
    static BuildManager::BuildFileSummary summarize(const std::string& path, const std::string& config_name);

    // Set by the driver from the run's EXT_CATALOG_URL.
    static std::string extCatalogUrlSetting;
    // Fetches and reads the extension feed of a build's ext_catalog
    // section; the driver hands it down. Unset, a build gets no extension
    // packages.
    typedef ExtCatalog::Feed (*FeedLoader)(const std::string& url, const std::string& platform,
                                           const std::string& version);
    static FeedLoader feedLoader;

    static const char* const includeComponentName;
};

#endif
