// Preferences and the releases list.
#include <algorithm>
#include <sstream>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "fetch/SourceUrl.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/BuildInfFile.h"
#include "messages/Text.h"
#include "reports/Feedback.h"
#include "webui/BackendProtocol.h"

namespace {

// An error text for one element of the request; appended as a child
// "error" when the note ends.
class ErrorNote {
public:
    explicit ErrorNote(TiXmlElement* element) : element(element) {}
    // A temporary such as ErrorNote(source) << "..." writes its child at the end of the statement,
    // a named note at the end of its block. The element has to be alive at that moment.
    ~ErrorNote() { appendTextElement(element, "error", text.str()); }
    template <typename T>
    ErrorNote& operator<<(const T& value)
    {
        text << value;
        return *this;
    }

private:
    TiXmlElement* element;
    std::ostringstream text;
};

// Reads an attribute of a child of parent. The calls in parsePreferences sit inside try blocks, so
// a tinybind::err from here becomes an error child of that section.
std::string requiredAttribute(TiXmlElement* parent, const char* child, const char* attribute)
{
    return tinybind::getAttributeOrEmpty(tinybind::getChild(tinybind::ElementHandle(parent), child), attribute);
}

// The match is exact: "TRUE", "1" and a missing attribute count as false.
bool isTrue(TiXmlElement* element, const char* attribute)
{
    const char* value = element->Attribute(attribute);
    return value && std::string(value) == "true";
}

}  // namespace

// Adds one preferences element to the answer, in the layout parsePreferences reads, so a change of
// names here needs the same change there. LinkEndChild hands each node to its parent, which frees
// it.
void BackendProtocol::sendPreferences(const std::string& source, bool locked, const std::string& target,
                                      const Downloader::Proxy& proxy, bool lockedByCommandLine)
{
    TiXmlElement* preferences = new TiXmlElement("preferences");
    TiXmlElement* sourceElement = new TiXmlElement("source");
    // The order decides: the default server is recognised by exact equality, then an absolute path
    // is local, and whatever is left goes out as a mirror.
    std::string type = source == defaultUpdateServer ? "tarvo" : isAbsolutePath(source) ? "local" : "mirror";
    sourceElement->SetAttribute("type", type);
    if (locked)
        sourceElement->SetAttribute("locked", "true");
    if (locked && lockedByCommandLine)
        sourceElement->SetAttribute("locked_by", "command_line");
    if (type == "mirror") {
        TiXmlElement* mirror = new TiXmlElement("mirror");
        mirror->SetAttribute("src", source);
        sourceElement->LinkEndChild(mirror);
    } else if (type == "local") {
        TiXmlElement* inner = new TiXmlElement("source");
        inner->SetAttribute("path", source);
        sourceElement->LinkEndChild(inner);
    }
    TiXmlElement* targetElement = new TiXmlElement("target");
    targetElement->SetAttribute("path", target);
    sourceElement->LinkEndChild(targetElement);
    preferences->LinkEndChild(sourceElement);

    TiXmlElement* proxyElement = new TiXmlElement("proxy");
    if (!proxy.host.empty()) {
        proxyElement->SetAttribute("use", "true");
        proxyElement->SetAttribute("host", proxy.host);
        proxyElement->SetAttribute("port", proxy.port);
        // The user goes to the page but the password is left out. This is why parsePreferences has
        // to take an empty password as "no change".
        if (!proxy.user.empty()) {
            TiXmlElement* auth = new TiXmlElement("auth");
            auth->SetAttribute("user", proxy.user);
            proxyElement->LinkEndChild(auth);
        }
    } else {
        proxyElement->SetAttribute("use", "false");
    }
    preferences->LinkEndChild(proxyElement);
    getRoot()->LinkEndChild(preferences);
}

// Fills request from the sections source, proxy and ports, each in its own try, so one answer can
// report errors from several of them. An absent section leaves its fields alone. Values are stored
// as they are read, so after a false return request may be partly filled. The answer then has the
// status bad_values and a copy of the preferences with the error children.
bool BackendProtocol::parsePreferences(TiXmlElement* preferences, PreferencesRequest& request)
{
    int errors = 0;
    if (TiXmlElement* source = preferences->FirstChildElement("source")) {
        try {
            std::string type = tinybind::getAttributeOrEmpty(source, "type");
            if (type == "tarvo") {
                request.source = defaultUpdateServer;
            } else if (type == "mirror") {
                request.source = requiredAttribute(source, "mirror", "src");
            } else if (type == "local") {
                request.source = requiredAttribute(source, "source", "path");
            } else {
                // The note ends with this block, before the target is read. An unknown type
                // doesn't stop that read, which can add an error of its own.
                ErrorNote note(source);
                if (type.empty())
                    note << "Attribute 'type' is empty";
                else
                    note << "Invalid source type: " << type;
                errors = 1;
            }
            request.target = requiredAttribute(source, "target", "path");
        } catch (tinybind::err& e) {
            ++errors;
            ErrorNote(source) << "XML error: " << e.message;
        }
    }
    if (TiXmlElement* proxy = preferences->FirstChildElement("proxy")) {
        try {
            // "use" other than "true" switches the proxy off: the page sends
            // it so when the operator clears the proxy box.
            if (isTrue(proxy, "use")) {
                // Stored before the port is checked, because the text of a port error names the
                // host too.
                request.proxy_host = tinybind::getAttributeOrEmpty(proxy, "host");
                std::string port = tinybind::getAttributeOrEmpty(proxy, "port");
                // Empty stands for the default port; anything else is a
                // port the downloads can use, or the field's error.
                if (!port.empty()) {
                    // Leading zeros change no number: "000080" is port 80.
                    size_t significant = std::min(port.find_first_not_of('0'), port.size() - 1);
                    // For "000080" significant is 4 and two digits remain. For "0000"
                    // find_first_not_of gives npos, min turns it into 3, and one zero remains. At
                    // most five remaining digits keep std::stoi at 99999 or below, so it can't
                    // overflow. The second test covers the whole text: "80a" and "-1" fail.
                    bool digits = port.size() - significant <= 5 &&
                                  port.find_first_not_of("0123456789") == std::string::npos;
                    // Text that isn't a number becomes 0, so the range test rejects it along with
                    // a real zero and 65536 to 99999.
                    int number = digits ? std::stoi(port.substr(significant)) : 0;
                    if (number < 1 || number > 65535)
                        throw error(ERR_USER, 1, 1, 2)
                            << formatText("err_proxy_port_arg", {port, request.proxy_host});
                    request.proxy_port = number;
                } else {
                    request.proxy_port = 0;
                }
                // The page sends the credentials' "use" as "false" when the
                // operator leaves the password field empty: the stored user
                // and password stay.
                TiXmlElement* auth = proxy->FirstChildElement("auth");
                if (auth && isTrue(auth, "use")) {
                    // The user is replaced even by an empty one, unlike the password.
                    request.proxy_user = tinybind::getAttributeOrEmpty(auth, "user");
                    std::string password = tinybind::getAttributeOrEmpty(auth, "password");
                    if (!password.empty())
                        request.proxy_password = password;
                }
            } else if (proxy->Attribute("use")) {
                // Reached when "use" is present but not "true". A proxy element without the
                // attribute changes nothing.
                request.proxy_host.clear();
                request.proxy_user.clear();
                request.proxy_password.clear();
            }
        } catch (tinybind::err& e) {
            ++errors;
            ErrorNote(proxy) << "XML error: " << e.message;
        } catch (error& e) {
            // A port that is no number is a value the page shows by its field.
            ++errors;
            std::string text = e.getText();
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            ErrorNote(proxy) << text;
        }
    }
    if (TiXmlElement* ports = preferences->FirstChildElement("ports")) {
        try {
            request.ports_kind = tinybind::getAttributeOrEmpty(ports, "use");
            // For kinds other than "custom" the field is emptied, so an earlier tarball path
            // doesn't stay behind.
            request.ports_tarball =
                request.ports_kind == "custom" ? requiredAttribute(ports, "tarball", "src") : std::string();
            TiXmlElement* cvsup = tinybind::getChild(tinybind::ElementHandle(ports), "cvsup").element;
            if (isTrue(cvsup, "use"))
                request.cvsup_server = tinybind::getAttributeOrEmpty(cvsup, "from");
            TiXmlElement* override =
                tinybind::getChild(tinybind::ElementHandle(ports), "master_site_override").element;
            // GetText gives null for an element without text, and a std::string can't be assigned
            // from null. An empty element clears the override.
            request.master_site_override = override->GetText() ? override->GetText() : "";
            request.ports_directory = requiredAttribute(ports, "target", "path");
        } catch (tinybind::err& e) {
            ++errors;
            ErrorNote(ports) << "XML error: " << e.message;
        }
    }
    if (errors == 0)
        return true;
    TiXmlElement* root = getRoot();
    root->SetAttribute("status", "bad_values");
    // A deep copy, since the original still belongs to the request. It brings along the error
    // children added above, and the typed password is removed from it before it is sent.
    TiXmlElement* copy = static_cast<TiXmlElement*>(preferences->Clone());
    if (TiXmlElement* proxy = copy->FirstChildElement("proxy"))
        for (TiXmlElement* auth = proxy->FirstChildElement("auth"); auth; auth = auth->NextSiblingElement("auth"))
            auth->RemoveAttribute("password");
    root->LinkEndChild(copy);
    return false;
}

// Turns the flat release list into one product element for each run of releases with the same
// product id. Releases of a product must therefore be neighbours: A, A, B gives two products, but
// A, B, A would give three. A release whose installation types can't be read is logged and left
// out; the list goes on.
void BackendProtocol::sendReleasesList(BuildManager* catalog, FileFetcher* fetcher)
{
    if (!catalog)
        throw INTERNAL_ERROR() << "BackendProtocol: no catalog";
    TiXmlElement* products = new TiXmlElement("products");
    TiXmlElement* product = nullptr;
    TiXmlElement* releases = nullptr;
    std::string previous;
    bool first = true;
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        const Product& owner = *release->product;
        // The flag first is for a product with an empty id: it would equal the empty previous, and
        // releases would still be null when a release is linked. The product is opened before its
        // releases are filtered, so it appears even if they are all skipped.
        if (first || owner.id != previous) {
            if (product) {
                product->LinkEndChild(releases);
                products->LinkEndChild(product);
            }
            first = false;
            product = new TiXmlElement("product");
            product->SetAttribute("name", owner.name);
            product->SetAttribute("id", owner.id);
            std::string installed = catalog->getInstalledVersion(owner.id);
            if (!installed.empty())
                product->SetAttribute("current_version", installed);
            if (catalog->isProductSelected(owner.id))
                product->SetAttribute("selected", "true");
            if (!owner.product_site.empty()) {
                TiXmlElement* site = new TiXmlElement("product_site");
                site->SetAttribute("src", owner.product_site);
                product->LinkEndChild(site);
            }
            releases = new TiXmlElement("releases");
            previous = owner.id;
        }
        if (!release->hasNonDeprecatedBuild(Opsys::current()))
            continue;
        // The unique_ptr frees a half-built element when a catch below moves on to the next
        // release. Once complete, the element passes to the list.
        std::unique_ptr<TiXmlElement> element(new TiXmlElement("release"));
        element->SetAttribute("id", release->id);
        element->SetAttribute("version", release->version.getVersionString());
        element->SetAttribute("name", release->name);
        if (release->isVisibleIn(HIDE_IN_WEB, releaseFiltering))
            element->SetAttribute("display_tag", release->getDisplayTag());
        if (release->selected)
            element->SetAttribute("selected", "true");
        element->SetAttribute("action", release->getActionName());
        if (release->isCurrentlyInstalled()) {
            element->SetAttribute("num_of_not_installed_components",
                                  static_cast<int>(release->not_installed_components.size()));
            bool uninstall = false;
            for (const std::shared_ptr<Build>& build : release->builds)
                uninstall = uninstall || build->uninstall_support;
            if (uninstall)
                element->SetAttribute("uninstall_support", "true");
        }
        if (!release->getDetailsUrl().empty())
            element->SetAttribute("details_url", release->getDetailsUrl());
        try {
            addInstallationTypes(element.get(), *release, fetcher);
        } catch (error& e) {
            Log::stream(0, true) << "Can't get installation types for " << release->id << "\n: " << e.getText();
            continue;
        } catch (tinybind::err& e) {
            Log::stream(0, true) << "Can't get installation types for " << release->id << "\n: " << e.message;
            continue;
        }
        releases->LinkEndChild(element.release());
    }
    // The loop closes a product when the next one begins, so the last is closed here. Without
    // releases product is null.
    if (product) {
        product->LinkEndChild(releases);
        products->LinkEndChild(product);
    }
    if (isFeedbackUndecided())
        products->SetAttribute("customer_feedback_required", "true");
    getRoot()->LinkEndChild(products);
}

// Links the types to element as the last step, so an exception from the fetch or the parse leaves
// element as the caller built it.
void BackendProtocol::addInstallationTypes(TiXmlElement* element, const Release& release, FileFetcher* fetcher)
{
    std::shared_ptr<Build> build = release.SelectBestBuild(Opsys::current());
    if (!build || !fetcher)
        throw INTERNAL_ERROR() << "BackendProtocol: no build of release " << release.id << " for this system";
    std::string path = fetcher->getFile(build->config, "", SourceFile::buildFile);
    BuildInfFile info(path, release.id);
    std::unique_ptr<TiXmlElement> owned(new TiXmlElement("installation_types"));
    // A plain pointer for the lambda to copy; owned keeps the ownership until the list is linked.
    TiXmlElement* types = owned.get();
    bool full = false;
    auto add = [types](const std::string& name, const std::string& description) {
        TiXmlElement* type = new TiXmlElement("type");
        type->SetAttribute("name", name);
        type->SetAttribute("description", description);
        types->LinkEndChild(type);
    };
    // The file's types keep their order, and the name "Full" has to match exactly. Typical and
    // Full give Typical, Full, Custom; a file without types gives Full, Custom.
    for (const BuildInfFile::insttype_t& type : info.installation_types) {
        add(type.name, type.description);
        full = full || type.name == "Full";
    }
    if (!full)
        add("Full", "Install all components.");
    add("Custom", "Custom components selection. Recommended only for experienced users.");
    element->LinkEndChild(owned.release());
}
