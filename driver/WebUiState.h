#ifndef DRIVER_WEBUISTATE_H
#define DRIVER_WEBUISTATE_H

#include <memory>
#include <string>
#include <vector>

#include "fetch/SourceUrl.h"
#include "common/Constants.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/checked_pointer.h"
#include "driver/CatalogSetup.h"
#include "driver/InstallationThread.h"
#include "driver/InstallerRun.h"
#include "driver/SelfUpgradeJob.h"
#include "webui/BackendProtocol.h"
#include "webui/WebServer.h"
#include "webui/WebUiTransport.h"

class BuildManager;
class ComponentManager;
class ComponentsExamine;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class Options;
class ParamManager;
class Repository;
class SourceManager;
class TiXmlElement;

namespace driver {

// The pages a web session has reached, in order; the last is the current one.
class PageList {
public:
    PageList() { reset(); }
    void reset();
    void setCurrent(const std::string& name);
    bool contains(const std::string& name) const;
    std::string current() const;
    const std::vector<std::string>& list() const { return pages; }

private:
    std::vector<std::string> pages;
};

// A request that does not fit the pages reached, or needs a job that is
// not there.
class bad_page {};

// Where the web interface lives; tests point it elsewhere.
struct WebUiPlaces {
    std::string socketPath = WEBUI_SOCKET_PATH;
};

// Everything one web session owns. Members are made in this order and
// released in the reverse one: the web-server child and the socket go
// before the installation thread is joined, and the thread is joined
// before the run's objects it works on go (in their own order).
class WebUiState {
public:
    explicit WebUiState(const WebUiPlaces& places = WebUiPlaces());
    ~WebUiState();
    WebUiState(const WebUiState&) = delete;
    WebUiState& operator=(const WebUiState&) = delete;

    // Drops the objects of the loaded builds; a failure to put the package
    // manager's configuration back is warned of on the page and the session
    // goes on.
    void componentStateReset();
    // Also the catalog and the fetcher, and the repository when asked.
    void fullReset(bool withRepository);
    // The failure becomes the pending error, with the pages of this moment.
    void recordPending(const std::string& text);
    void clearPending();
    // Answers a failure of a step when a request is being answered; in the
    // first pass there is none and the failure stays pending only.
    void answerError(const std::string& text, const std::string& className);
    bool jobExists() const { return bg_installation_job.get() != nullptr; }
    bool jobRunning() const;

    const Options& options;
    const Opsys system;
    Progress progress;
    InstallerRun work;
    checked_autoclean_pointer<InstallationThread> bg_installation_job;
    checked_autoclean_pointer<SelfUpgradeJob> selfUpgradeJob;
    BackendProtocol protocol;
    WebUiTransport transport;
    WebServerRecord web_server_pid;
    SourceUrl current_source;
    PendingError pending;
    std::string current_target;
    std::string page_override;
    BackendProtocol::ComponentParams pending_component_params;
    std::vector<std::string> preset_products;
    PageList pages;
    std::vector<BackendProtocol::ProductSelection> pending_product_selections;
    std::vector<BackendProtocol::ComponentSelection> pending_component_selections;
    std::vector<BackendProtocol::ComponentSelection> last_shown_selections;
    // The last configurator check text queued as a warning.
    std::string lastConfigurationCheck;

    bool force_reinstall_patches = false;
    bool patch_confirmed = false;
    bool components_list_requested = false;
    bool releases_list_requested = false;
    bool components_selected = false;
    bool examine_passed = false;
    bool params_done = false;
    // What a killed dpkg left was finished at the session's start.
    bool packageManagerChecked = false;
    // The pending error is a failed load of the chosen builds: the next
    // choice of releases tries again.
    bool pendingFromBuilds = false;
    // "exit" was accepted: the loop ends after its pause.
    bool exitRequested = false;
    // When the web-server child last started, and the pause its
    // predecessor waited before.
    std::chrono::steady_clock::time_point webServerStarted = std::chrono::steady_clock::now();
    int restartPause = 0;
};

// One pass's preparation steps; nothing leaves them as an `error`.
void runPreparationSteps(WebUiState& state);
// Starts the background download of a newer program.
void startSelfUpgrade(WebUiState& state);
// Hands one request to its handler; raises what the handler raises.
void dispatchRequest(WebUiState& state, TiXmlElement* request, const std::string& command);

}  // namespace driver

#endif
