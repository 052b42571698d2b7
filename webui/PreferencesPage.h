#ifndef WEBUI_PREFERENCESPAGE_H
#define WEBUI_PREFERENCESPAGE_H

// "/preferences.html": the update source, the storage directory, the proxy,
// the FreeBSD ports settings and the interface language.

#include <string>

#include "webui/PageTemplates.h"
#include "webui/Shttpd.h"

class TiXmlElement;

enum class SourceType { official = 0, mirror = 1, local = 2 };
enum class PortsSource { system = 0, product = 1, custom = 2, not_supported = 3 };

// One set of preferences as the page shows or sends it, with a validity
// flag and an error block per group of fields.
struct PreferencesForm {
    bool all_valid = true;
    SourceType source_type = SourceType::official;
    bool source_locked = false;
    // Locked by the command line, not by the rc file's option.
    bool source_locked_by_command_line = false;
    std::string mirror_url;
    bool mirror_url_valid = true;
    std::string mirror_url_error;
    std::string source_path;
    bool source_path_valid = true;
    std::string source_path_error;
    std::string target_path;
    bool target_path_valid = true;
    std::string target_path_error;
    bool use_proxy = false;
    std::string proxy_host;
    std::string proxy_port;
    bool proxy_valid = true;
    std::string proxy_error;
    bool proxy_auth = false;
    std::string proxy_user;
    std::string proxy_pwd;
    bool proxy_auth_valid = true;
    std::string proxy_auth_error;
    PortsSource ports_source = PortsSource::not_supported;
    std::string tarball_url;
    bool tarball_url_valid = true;
    std::string tarball_url_error;
    std::string ports_dir;
    bool ports_dir_readonly = true;
    bool ports_dir_valid = true;
    std::string ports_dir_error;
    bool cvsup = false;
    std::string cvsup_url;
    bool cvsup_valid = true;
    std::string cvsup_error;
    std::string master_site_override;
    bool mso_valid = true;
    std::string mso_error;
};

SourceType sourceTypeFromText(const std::string& text);
// Reads a preferences element of an answer into the form.
void readPreferences(TiXmlElement* preferences, PreferencesForm& form);
// True when the field's element has no error child; otherwise the error
// block is set and the form is no longer all valid.
bool readFieldError(TiXmlElement* element, std::string& errorBlock, PreferencesForm& form);
// The set_preferences request of the form.
std::string setPreferencesRequest(const PreferencesForm& form);
void addSourceTypeVars(TemplateVars& vars, SourceType type);

#endif
