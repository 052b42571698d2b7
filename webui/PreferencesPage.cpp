// "/preferences.html": shows the installer's preferences in one form and
// sends the posted form back.
#include "webui/PreferencesPage.h"

#include <list>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "webui/BackendCalls.h"
#include "webui/PageAccess.h"
#include "webui/PageEscapes.h"
#include "webui/PageForms.h"
#include "webui/Pages.h"

namespace {

// Gives the word the installer's XML uses for a source type. readSource turns the same three words
// back, so the two must change together. Official is the default branch and its word is "tarvo".
const char* sourceTypeText(SourceType type)
{
    switch (type) {
    case SourceType::mirror: return "mirror";
    case SourceType::local: return "local";
    default: return "tarvo";
    }
}

// A missing attribute keeps the value passed as otherwise, while one that is present but empty
// replaces it. The readers below pass the field's own current value, so an element changes only
// what it names.
std::string attributeIfAny(const TiXmlElement* element, const char* name, const std::string& otherwise)
{
    const char* value = element->Attribute(name);
    return value ? value : otherwise;
}

// Without a type attribute nothing is read, not even the children, and the form keeps its earlier
// values. An unknown type leaves only source_type as it was; the rest is still read.
void readSource(TiXmlElement* source, PreferencesForm& form)
{
    const char* type = source->Attribute("type");
    if (!type)
        return;
    std::string kind = type;
    if (kind == "tarvo")
        form.source_type = SourceType::official;
    else if (kind == "mirror")
        form.source_type = SourceType::mirror;
    else if (kind == "local")
        form.source_type = SourceType::local;
    form.source_locked = parseBool(source->Attribute("locked"));
    form.source_locked_by_command_line = attributeOrEmpty(source, "locked_by") == "command_line";
    // The inner element named "source" holds the local path and sits inside the outer "source"
    // passed in. Other tags than these three are passed over.
    for (TiXmlElement* child = source->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string name = child->Value();
        if (name == "mirror") {
            form.mirror_url = attributeIfAny(child, "src", form.mirror_url);
            form.mirror_url_valid = readFieldError(child, form.mirror_url_error, form);
        } else if (name == "source") {
            form.source_path = attributeIfAny(child, "path", form.source_path);
            form.source_path_valid = readFieldError(child, form.source_path_error, form);
        } else if (name == "target") {
            form.target_path = attributeIfAny(child, "path", form.target_path);
            form.target_path_valid = readFieldError(child, form.target_path_error, form);
        }
    }
}

// A switch changes only when its use attribute is there, and then only the exact text "true" turns
// it on. readFieldError looks at direct children, so an error inside auth marks proxy_auth_valid
// and leaves proxy_valid alone.
void readProxy(TiXmlElement* proxy, PreferencesForm& form)
{
    if (proxy->Attribute("use"))
        form.use_proxy = attributeOrEmpty(proxy, "use") == "true";
    form.proxy_host = attributeIfAny(proxy, "host", form.proxy_host);
    form.proxy_port = attributeIfAny(proxy, "port", form.proxy_port);
    if (TiXmlElement* auth = proxy->FirstChildElement("auth")) {
        if (auth->Attribute("use"))
            form.proxy_auth = attributeOrEmpty(auth, "use") == "true";
        form.proxy_user = attributeIfAny(auth, "user", form.proxy_user);
        form.proxy_auth_valid = readFieldError(auth, form.proxy_auth_error, form);
    }
    form.proxy_valid = readFieldError(proxy, form.proxy_error, form);
}

// An unknown or missing use leaves ports_source alone. readPreferences has set it to not_supported
// by then, so the page hides the ports controls.
void readPorts(TiXmlElement* ports, PreferencesForm& form)
{
    std::string use = attributeOrEmpty(ports, "use");
    if (use == "system")
        form.ports_source = PortsSource::system;
    else if (use == "product")
        form.ports_source = PortsSource::product;
    else if (use == "custom")
        form.ports_source = PortsSource::custom;
    for (TiXmlElement* child = ports->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string name = child->Value();
        if (name == "tarball") {
            form.tarball_url = attributeIfAny(child, "src", form.tarball_url);
            form.tarball_url_valid = readFieldError(child, form.tarball_url_error, form);
        } else if (name == "target") {
            form.ports_dir = attributeIfAny(child, "path", form.ports_dir);
            // Here any text but "false" means read-only, the reverse of the switches, which need
            // "true". Without the attribute the form's value stays, which is true in a fresh form.
            if (child->Attribute("readonly"))
                form.ports_dir_readonly = attributeOrEmpty(child, "readonly") != "false";
            form.ports_dir_valid = readFieldError(child, form.ports_dir_error, form);
        } else if (name == "cvsup") {
            if (child->Attribute("use"))
                form.cvsup = attributeOrEmpty(child, "use") == "true";
            form.cvsup_url = attributeIfAny(child, "from", form.cvsup_url);
            form.cvsup_valid = readFieldError(child, form.cvsup_error, form);
        } else if (name == "master_site_override") {
            // GetText gives null for an element without text, and a std::string cannot be built
            // from null, so that case becomes an empty override.
            const char* text = child->GetText();
            form.master_site_override = text ? text : "";
            form.mso_valid = readFieldError(child, form.mso_error, form);
        }
    }
}

std::string validityClass(bool valid)
{
    return valid ? "label" : "label form-error";
}

// The preferences the installer holds now; false when it cannot tell.
bool currentPreferences(PreferencesForm& current)
{
    // An error thrown on the way becomes false, so the caller decides whether a missing answer
    // matters. The form is filled only once the root, the status and the preferences element have
    // all been found.
    try {
        TiXmlDocument document;
        document.Parse(backendTransport(commandRequest("get_preferences")).c_str());
        TiXmlElement* root = document.RootElement();
        if (!root || std::string(root->Value()) != "quillomat" || attributeOrEmpty(root, "status") != "ok")
            return false;
        TiXmlElement* preferences = findSibling(root->FirstChildElement(), "preferences");
        if (!preferences)
            return false;
        readPreferences(preferences, current);
        return true;
    } catch (error&) {
        return false;
    }
}

void warnLockedChange(const char* what)
{
    Log::stream(1, true) << "Warning: User changed locked source URL settings (" << what << "). You've been warned!";
}

// The locked source controls are disabled in the page, so the browser posts
// none of them: the source the installer has now is kept.
void keepCurrentSource(bool postedType, const std::string& type, bool postedMirror, const std::string& mirror,
                       bool postedPath, const std::string& path, PreferencesForm& form)
{
    // The installer is asked afresh at each submit, so a lock or a source changed since the page
    // was shown counts.
    PreferencesForm current;
    bool known = currentPreferences(current);
    // These warnings only go to the log; the posted values stay in the form. The type is compared
    // after conversion, the two addresses as posted.
    if (known && current.source_locked) {
        if (postedType && sourceTypeFromText(type) != current.source_type)
            warnLockedChange("source type");
        if (postedMirror && mirror != current.mirror_url)
            warnLockedChange("remote URL");
        if (postedPath && path != current.source_path)
            warnLockedChange("local path");
    }
    // The posted type decides. With it the form is taken as posted, even when the installer did
    // not answer. Without it the form still holds its default, official, and sending that would
    // switch a mirror source to official, so the type must come from the installer or the save
    // ends in the error below.
    if (postedType)
        return;
    if (!known)
        throw error(ERR_SYSTEM, 1, 1, 2) << "The installer did not tell its current update source; "
                                            "the preferences were not saved.";
    form.source_type = current.source_type;
    if (!postedMirror)
        form.mirror_url = current.mirror_url;
    if (!postedPath)
        form.source_path = current.source_path;
}

// Turns the posted fields into a form, settles the source and puts the installer's raw reply in
// answer. An error from keepCurrentSource leaves before the send, so no preferences go out.
void submitPreferences(shttpd_arg* arg, std::string& answer)
{
    // The order matters: the code below picks fields by position, so values[4] is use_proxy and
    // values[16] is login_locale. A name put in the middle shifts each index after it.
    const char* names[] = {"srctype",   "mirror_url", "source_path", "target_path",          "use_proxy",
                           "proxy_host", "proxy_port", "proxy_auth",  "proxy_user",           "proxy_pwd",
                           "snapshot",  "tarball_url", "ports_dir",  "cvsup",                "cvsup_url",
                           "master_site_override",     "login_locale"};
    const size_t count = sizeof(names) / sizeof(names[0]);
    std::string values[count];
    bool present[count];
    for (size_t i = 0; i < count; ++i)
        present[i] = readPostedField(arg, names[i], 1023, values[i]);

    PreferencesForm form;
    // The source fields look at present because a field the browser left out must be told from an
    // empty one. An empty mirror_url clears the address; a missing one is filled in by
    // keepCurrentSource when the type is missing too.
    if (present[0])
        form.source_type = sourceTypeFromText(values[0]);
    if (present[1])
        form.mirror_url = trim(values[1]);
    if (present[2])
        form.source_path = trim(values[2]);
    form.target_path = trim(values[3]);
    // Browsers post nothing for an unticked checkbox, so its value stays empty and the switch
    // reads as off.
    form.use_proxy = values[4] == "true";
    form.proxy_host = trim(values[5]);
    form.proxy_port = values[6];
    form.proxy_auth = values[7] == "true";
    form.proxy_user = values[8];
    // Taken untrimmed, since a space at either end can be part of a password.
    form.proxy_pwd = values[9];
    const std::string& snapshot = values[10];
    // The form's words end in "_ports", unlike those in the XML. With an unknown or missing word
    // the result is not_supported, and setPreferencesRequest then leaves out the whole ports
    // element.
    form.ports_source = snapshot == "system_ports"    ? PortsSource::system
                        : snapshot == "product_ports" ? PortsSource::product
                        : snapshot == "custom_ports"  ? PortsSource::custom
                                                      : PortsSource::not_supported;
    form.tarball_url = trim(values[11]);
    form.ports_dir = trim(values[12]);
    form.cvsup = values[13] == "true";
    form.cvsup_url = trim(values[14]);
    form.master_site_override = trim(values[15]);

    // Only the parts before the first dot are compared, so "en_US.UTF-8" and "en_US" count as the
    // same and the installer is not called.
    std::string locale = beforeFirstDot(values[16]);
    if (locale != beforeFirstDot(Messages().getLocale()))
        setBackendLocale(locale);

    // Must run before the request is built, because it fills in source fields the browser did not
    // post.
    keepCurrentSource(present[0], values[0], present[1], values[1], present[2], values[2], form);
    answer = backendTransport(setPreferencesRequest(form));
}

}  // namespace

// Any unknown text, the empty one included, gives official. readSource differs: it keeps the
// form's type when the word is unknown.
SourceType sourceTypeFromText(const std::string& text)
{
    if (text == "mirror")
        return SourceType::mirror;
    if (text == "local")
        return SourceType::local;
    return SourceType::official;
}

bool readFieldError(TiXmlElement* element, std::string& errorBlock, PreferencesForm& form)
{
    TiXmlElement* errorElement = element->FirstChildElement("error");
    if (!errorElement)
        return true;
    // This flag only goes from true to false here, so one bad field marks the whole form and
    // brings up the page's validation warning.
    form.all_valid = false;
    // Stops at the first text child. The text is escaped and wrapped here, so errorBlock is
    // finished HTML that preferencesPage inserts without escaping it again. An error without text
    // still makes the field invalid but leaves errorBlock as it was.
    for (TiXmlNode* node = errorElement->FirstChild(); node; node = node->NextSibling())
        if (node->ToText()) {
            errorBlock = "<div class=\"form-error-description\">" + textToHtml(node->Value()) + "</div>\n";
            break;
        }
    return false;
}

void readPreferences(TiXmlElement* preferences, PreferencesForm& form)
{
    // Reset first, so that an answer without a ports element ends as not_supported whatever the
    // form held before.
    form.ports_source = PortsSource::not_supported;
    for (TiXmlElement* child = preferences->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string name = child->Value();
        if (name == "source")
            readSource(child, form);
        else if (name == "proxy")
            readProxy(child, form);
        else if (name == "ports")
            readPorts(child, form);
    }
}

// Uses the element and attribute names that readPreferences reads, so the two must stay in step.
// LinkEndChild hands each new node to its parent and the document frees the tree, hence no delete
// here.
std::string setPreferencesRequest(const PreferencesForm& form)
{
    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "set_preferences");
    TiXmlElement* preferences = new TiXmlElement("preferences");
    request->LinkEndChild(preferences);

    TiXmlElement* source = new TiXmlElement("source");
    source->SetAttribute("type", sourceTypeText(form.source_type));
    TiXmlElement* mirror = new TiXmlElement("mirror");
    mirror->SetAttribute("src", form.mirror_url);
    source->LinkEndChild(mirror);
    TiXmlElement* inner = new TiXmlElement("source");
    inner->SetAttribute("path", form.source_path);
    source->LinkEndChild(inner);
    TiXmlElement* target = new TiXmlElement("target");
    target->SetAttribute("path", form.target_path);
    source->LinkEndChild(target);
    preferences->LinkEndChild(source);

    TiXmlElement* proxy = new TiXmlElement("proxy");
    proxy->SetAttribute("use", form.use_proxy ? "true" : "false");
    proxy->SetAttribute("host", form.proxy_host);
    proxy->SetAttribute("port", form.proxy_port);
    // Without a new password the installer keeps the credentials it has.
    TiXmlElement* auth = new TiXmlElement("auth");
    auth->SetAttribute("use", form.proxy_auth && !form.proxy_pwd.empty() ? "true" : "false");
    auth->SetAttribute("user", form.proxy_user);
    auth->SetAttribute("password", form.proxy_pwd);
    proxy->LinkEndChild(auth);
    preferences->LinkEndChild(proxy);

    // With not_supported the element is left out, not sent with empty values. Having ruled that
    // value out also lets the last branch below stand for custom.
    if (form.ports_source != PortsSource::not_supported) {
        TiXmlElement* ports = new TiXmlElement("ports");
        ports->SetAttribute("use", form.ports_source == PortsSource::system    ? "system"
                                   : form.ports_source == PortsSource::product ? "product"
                                                                               : "custom");
        // The tarball address goes out only for custom; the directory, cvsup and the override go
        // with each of the three sources.
        if (form.ports_source == PortsSource::custom) {
            TiXmlElement* tarball = new TiXmlElement("tarball");
            tarball->SetAttribute("src", form.tarball_url);
            ports->LinkEndChild(tarball);
        }
        TiXmlElement* portsTarget = new TiXmlElement("target");
        portsTarget->SetAttribute("path", form.ports_dir);
        ports->LinkEndChild(portsTarget);
        TiXmlElement* cvsup = new TiXmlElement("cvsup");
        cvsup->SetAttribute("use", form.cvsup ? "true" : "false");
        cvsup->SetAttribute("from", form.cvsup_url);
        ports->LinkEndChild(cvsup);
        TiXmlElement* override = new TiXmlElement("master_site_override");
        override->LinkEndChild(new TiXmlText(form.master_site_override));
        ports->LinkEndChild(override);
        preferences->LinkEndChild(ports);
    }
    return printRequest(document);
}

void addSourceTypeVars(TemplateVars& vars, SourceType type)
{
    vars["source_type_official_selected"] = type == SourceType::official ? "selected" : "";
    vars["source_type_mirror_selected"] = type == SourceType::mirror ? "selected" : "";
    vars["source_type_local_selected"] = type == SourceType::local ? "selected" : "";
}

void preferencesPage(shttpd_arg* arg)
{
    InstallerReply call;
    // submitPreferences is handed over as the handler for a posted form. On false nothing more may
    // be rendered here.
    if (!openPage(arg, commandRequest("get_preferences"), submitPreferences, call))
        return;
    PreferencesForm form;
    TemplateVars vars;
    addCommonTemplateVars(vars);
    vars["meta_refresh"] = "";
    // After a failed call this stays null: the page shows a blank form with the error, and the
    // submit button is disabled so that the blanks are not saved over the real settings.
    TiXmlElement* preferences = call.errorText.empty() ? findSibling(call.data, "preferences") : nullptr;
    if (preferences)
        readPreferences(preferences, form);
    else
        form.ports_source = PortsSource::not_supported;

    addSourceTypeVars(vars, form.source_type);
    vars["submit_disabled"] = preferences ? "" : "disabled";
    vars["show_validation_warning"] = form.all_valid ? "no" : "yes";
    std::string selector;
    languageSelector(selector, false);
    vars["language_selector"] = selector;
    vars["source_controls_disabled"] = form.source_locked ? "disabled" : "";
    // Says "yes" only for a lock that did not come from the command line; an unlocked source gives
    // an empty text.
    vars["source_locked_in_rc_file"] = form.source_locked && !form.source_locked_by_command_line ? "yes" : "";
    vars["mirror_url"] = textToHtml(form.mirror_url);
    vars["source_path"] = textToHtml(form.source_path);
    vars["target_path"] = textToHtml(form.target_path);
    vars["proxy_host"] = textToHtml(form.proxy_host);
    vars["proxy_port"] = textToHtml(form.proxy_port);
    vars["proxy_user"] = textToHtml(form.proxy_user);
    // The password is not put into the page, so an empty field coming back means that no new one
    // was typed.
    vars["proxy_pwd"] = "";
    vars["use_proxy"] = form.use_proxy ? "checked" : "";
    vars["proxy_auth"] = form.proxy_auth ? "checked" : "";
    vars["do_cvsup"] = form.cvsup ? "checked" : "";
    // Ties the two template names of each group to its flag and error block. The block is a
    // reference into form, so form must outlive this table.
    const struct {
        const char* status;
        const char* errmsg;
        bool valid;
        const std::string& block;
    } groups[] = {
        {"mirror_url_status", "mirror_url_errmsg", form.mirror_url_valid, form.mirror_url_error},
        {"source_path_status", "source_path_errmsg", form.source_path_valid, form.source_path_error},
        {"target_path_status", "target_path_errmsg", form.target_path_valid, form.target_path_error},
        {"proxy_status", "proxy_errmsg", form.proxy_valid, form.proxy_error},
        {"proxy_auth_status", "proxy_auth_errmsg", form.proxy_auth_valid, form.proxy_auth_error},
        {"tarball_url_status", "tarball_url_errmsg", form.tarball_url_valid, form.tarball_url_error},
        {"ports_dir_status", "ports_dir_errmsg", form.ports_dir_valid, form.ports_dir_error},
        {"cvsup_status", "cvsup_errmsg", form.cvsup_valid, form.cvsup_error},
        {"mso_status", "mso_errmsg", form.mso_valid, form.mso_error},
    };
    for (const auto& group : groups) {
        vars[group.status] = validityClass(group.valid);
        vars[group.errmsg] = group.valid ? "" : group.block;
    }
    vars["show_freebsd_specific_controls"] = form.ports_source == PortsSource::not_supported ? "no" : "yes";
    vars["use_system_ports"] = form.ports_source == PortsSource::system ? "checked" : "";
    vars["use_product_ports"] = form.ports_source == PortsSource::product ? "checked" : "";
    vars["use_custom_ports"] = form.ports_source == PortsSource::custom ? "checked" : "";
    vars["tarball_url"] = textToHtml(form.tarball_url);
    vars["ports_dir"] = textToHtml(form.ports_dir);
    vars["cvsup_url"] = textToHtml(form.cvsup_url);
    // A text area turns the entity of a line feed back into the line feed.
    std::string overrideText;
    TiXmlBase::EncodeString(form.master_site_override, &overrideText);
    vars["master_site_override"] = overrideText;
    vars["readonly_ports_dir"] = form.ports_dir_readonly ? "disabled" : "";
    vars["csrf_token"] = getCsrfToken(arg);
    messagesBlock(vars, call.warnings, call.errorText);
    renderPage(arg, "templates/preferences.html", vars);
}
