#ifndef WEBUI_BACKENDPROTOCOL_H
#define WEBUI_BACKENDPROTOCOL_H

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "fetch/Downloader.h"

class BuildManager;
class ComponentManager;
class ComponentsChangeset;
class ComponentsExamine;
class FileFetcher;
class ParamManager;
class QmComponent;
class Release;
struct BestWithNotice;

// The installer's side of the web back-end messages: builds the answer to
// each request of the web-server child and reads the requests' fields.
class BackendProtocol {
public:
    struct ProductSelection {
        std::string id;
        std::string release_id;
        std::string installation_type;
        bool customize = false;
        bool operator==(const ProductSelection& other) const;
    };
    struct ComponentSelection {
        std::string product_id;
        std::vector<std::string> install_names;
        std::vector<std::string> remove_names;
        bool operator==(const ComponentSelection& other) const;
    };
    // Product id -> setting id -> value.
    typedef std::map<std::string, std::map<std::string, std::string> > ComponentParams;
    struct ProductIconRequest {
        std::string product_id;
        bool enabled = false;
    };
    // What set_preferences may change; prefilled with the current values.
    struct PreferencesRequest {
        std::string source;
        std::string target;
        std::string proxy_host;
        int proxy_port = 0;
        std::string proxy_user;
        std::string proxy_password;
        std::string ports_kind;
        std::string ports_tarball;
        std::string cvsup_server;
        std::string master_site_override;
        std::string ports_directory;
    };

    // defaultUpdateServer: the address the preferences call "tarvo".
    explicit BackendProtocol(const std::string& defaultUpdateServer = std::string());
    ~BackendProtocol();
    BackendProtocol(const BackendProtocol&) = delete;
    BackendProtocol& operator=(const BackendProtocol&) = delete;

    // A fresh answer with status "ok"; the warning queue stays.
    void newAnswer();
    bool hasAnswer() const { return answer != nullptr; }
    // Writes the queued warnings into the answer when it can carry them.
    TiXmlDocument& getAnswer();
    TiXmlElement* getRoot();
    void writeWarnings();
    void addWarning(const std::string& text);
    void addAnswerWarning(const std::string& text);
    void sendOk() {}
    void sendError(const std::string& message, const std::string& className);
    void sendPrepareSelfUpgrade();
    void sendStartSelfUpgrade();

    // Request readers; each takes the request's root element.
    static std::string parseSetLocale(TiXmlElement* request);
    static int parseLogRequest(TiXmlElement* request);
    static ProductIconRequest parseProductIconRequest(TiXmlElement* request);
    // Also records the customer-feedback choice the request carries.
    static std::vector<ProductSelection> parseProductSelection(TiXmlElement* request);
    static std::vector<ComponentSelection> parseComponentSelection(TiXmlElement* request);
    static ComponentParams parseComponentParams(TiXmlElement* request);
    static bool parseConfirmReinstallOldPatch(TiXmlElement* request, bool& confirm);

    // Preferences, releases and pages.
    // A source locked by the command line says so: the page tells the
    // operator of the rc file's option only for a source from there.
    void sendPreferences(const std::string& source, bool locked, const std::string& target,
                         const Downloader::Proxy& proxy, bool lockedByCommandLine = false);
    // False, with the answer at "bad_values", when the request is invalid.
    bool parsePreferences(TiXmlElement* preferences, PreferencesRequest& request);
    void sendReleasesList(BuildManager* catalog, FileFetcher* fetcher);
    void addInstallationTypes(TiXmlElement* release, const Release& releaseData, FileFetcher* fetcher);
    // A page of a running installation job says so: there is something to cancel.
    void sendCurrentPage(const std::string& page, bool jobRunning = false);
    void sendBadPage(const std::string& page);

    // Component settings; stored values of password settings are never sent.
    void sendComponentParams(ParamManager* settings);

    // Progress, log and data.
    // actionNames, when given, stands in for the releases' action names:
    // the installation thread reclassifies the releases while it ends.
    void sendProgress(const std::string& console, bool finished, bool succeeded,
                      const std::vector<std::shared_ptr<Release> >* releases,
                      const std::map<const Release*, std::string>* actionNames = nullptr);
    void sendLog(const std::string& text);
    void sendData(const std::vector<uint8_t>& bytes);

    // Examination, dependencies, best-with, the old-patch question.
    // A first installation says so: the page offers to cancel the
    // installation rather than an upgrade.
    void sendExamineResults(const ComponentsExamine& examination, bool firstInstallation = false);
    bool parseExamine(TiXmlElement* request, const ComponentsExamine& examination, bool firstInstallation = false);
    void sendComponentsDependenciesInfo(ComponentManager* components, const ComponentsChangeset& changes);
    static void addDependencyComponent(TiXmlElement* info, const std::string& type, const QmComponent* component);
    void sendBestwithInfo(const std::vector<BestWithNotice>& notices);
    void sendConfirmReinstallOldPatch(bool needsConfirm);

    // The component tree of the selected releases, without the products named.
    void sendComponents(ComponentManager* components, const std::vector<std::string>& leftOutProducts);

    // Whether the run filters releases by tiers, for the display tags.
    bool releaseFiltering = true;

private:
    class ParamSender;
    class ComponentSender;

    std::string defaultUpdateServer;
    // Null while no answer is being built.
    std::unique_ptr<TiXmlDocument> answer;
    std::list<std::string> warnings;
};

// Appends an element holding the text as its only content.
TiXmlElement* appendTextElement(TiXmlElement* parent, const char* name, const std::string& text);

// Standard base64 with a line break after every 76 characters.
void encodeBase64(const uint8_t* first, const uint8_t* last, std::string& out);

#endif
