// Progress, examination, dependency and best-with answers.
#include <list>

#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"
#include "components/QmComponent.h"
#include "install/ProductsProgress.h"
#include "reports/ComponentsExamine.h"
#include "webui/BackendProtocol.h"

namespace {

// Builds a product element that is not linked anywhere yet; the caller must link it. Action names
// are looked up by the release's address, so the map has to be keyed by the same objects that are
// passed here.
TiXmlElement* productElement(const Release& release, const std::map<const Release*, std::string>* actionNames)
{
    TiXmlElement* product = new TiXmlElement("product");
    product->SetAttribute("id", release.product->id);
    product->SetAttribute("name", release.product->name);
    auto known = actionNames ? actionNames->find(&release) : std::map<const Release*, std::string>::const_iterator();
    // The null test comes first, so the empty iterator is never compared. A release missing from
    // the map falls back to its current action name.
    product->SetAttribute("action",
                          actionNames && known != actionNames->end() ? known->second : release.getActionName());
    product->SetAttribute("version", release.version.getVersionString());
    return product;
}

// Null stands for a state with no name here; the caller has to check before using the result.
const char* stateStatus(int state)
{
    switch (state) {
    case ProductsProgress::STATE_WAITING:
        return "waiting";
    case ProductsProgress::STATE_STARTED:
        return "started";
    case ProductsProgress::STATE_IN_PROGRESS:
        return "in_progress";
    default:
        return nullptr;
    }
}

}  // namespace

void BackendProtocol::sendProgress(const std::string& console, bool finished, bool succeeded,
                                   const std::vector<std::shared_ptr<Release> >* releases,
                                   const std::map<const Release*, std::string>* actionNames)
{
    // The installation thread writes the figures while we read: one lock
    // hold takes them all, and a back-end being destroyed is not touched.
    std::list<ProductsProgress::ProductProgress> entries;
    // Thrown before anything is added, so a failed read leaves no half-filled "products" in the
    // answer.
    if (!ProductsProgress::read_current(entries))
        throw INTERNAL_ERROR() << "BackendProtocol: no installation progress";
    // Used only once the run is finished; until then the value of succeeded has no effect.
    const char* done = succeeded ? "completed" : "failed";
    TiXmlElement* products = new TiXmlElement("products");
    getRoot()->LinkEndChild(products);
    // With no figures recorded, the selected releases stand in at 0 percent. They show as
    // "waiting" during the run and take the final result afterwards, so a run that failed this
    // early lists them as "failed" at 0.
    if (entries.empty()) {
        if (releases)
            for (const std::shared_ptr<Release>& release : *releases) {
                if (!release->selected)
                    continue;
                TiXmlElement* product = productElement(*release, actionNames);
                TiXmlElement* progress = new TiXmlElement("progress");
                progress->SetAttribute("status", finished ? done : "waiting");
                progress->SetAttribute("percentage", 0);
                product->LinkEndChild(progress);
                products->LinkEndChild(product);
            }
    }
    for (const ProductsProgress::ProductProgress& entry : entries) {
        if (!entry.release)
            continue;
        TiXmlElement* product = productElement(*entry.release, actionNames);
        TiXmlElement* progress = new TiXmlElement("progress");
        // The end of the run overrides the state of each entry, but not its percentage: an entry
        // in progress at 40 when the run fails is sent as "failed" with 40.
        const char* status = finished ? done : stateStatus(entry.state);
        // An unknown state is logged and sent without a status rather than ending the answer; the
        // percentage still goes out.
        if (status)
            progress->SetAttribute("status", status);
        else
            Log::stream(0, true) << "ERROR: Internal error: product progress state=" << entry.state;
        progress->SetAttribute("percentage", entry.percent);
        product->LinkEndChild(progress);
        products->LinkEndChild(product);
    }
    appendTextElement(getRoot(), "console", console);
}

void BackendProtocol::sendExamineResults(const ComponentsExamine& examination, bool firstInstallation)
{
    TiXmlElement* root = getRoot();
    // Set explicitly, which overwrites an earlier status; a caller that wants another one must set
    // it after this call.
    root->SetAttribute("status", "ok");
    TiXmlElement* examine = new TiXmlElement("examine");
    // Written only when true, so its absence means an upgrade or other later run.
    if (firstInstallation)
        examine->SetAttribute("first_installation", "true");
    TiXmlElement* list = new TiXmlElement("warnings");
    // Only the results in preResults are sent. When there are none, the page still gets an empty
    // "warnings" element.
    for (const ComponentsExamine::Result& result : examination.preResults) {
        TiXmlElement* warning = new TiXmlElement("warning");
        warning->SetAttribute("name", result.name);
        appendTextElement(warning, "output", result.output);
        appendTextElement(warning, "error", result.error);
        list->LinkEndChild(warning);
    }
    examine->LinkEndChild(list);
    root->LinkEndChild(examine);
}

// Returns whether the request chose to ignore the findings. On true the answer is left as it was
// and the caller can go on; on false it holds the findings again, with status "warning".
bool BackendProtocol::parseExamine(TiXmlElement* request, const ComponentsExamine& examination,
                                   bool firstInstallation)
{
    TiXmlElement* examine = request->FirstChildElement("examine");
    if (!examine)
        throw INTERNAL_ERROR() << "BackendProtocol: 'set_pre_examine' without examine";
    bool ignore = tinybind::getBoolAttribute(examine, "ignore");
    if (!ignore) {
        sendExamineResults(examination, firstInstallation);
        // Has to follow sendExamineResults, which sets the status to "ok".
        getRoot()->SetAttribute("status", "warning");
    }
    return ignore;
}

// Adds a component at most once per info element, so the first type given stays: one added as
// "install" and passed again as "conflict" is still listed as "install". A null component is
// ignored.
void BackendProtocol::addDependencyComponent(TiXmlElement* info, const std::string& type,
                                             const QmComponent* component)
{
    if (!component)
        return;
    tinybind::ElementHandle handle(info);
    tinybind::findChildWithAttribute(handle, "component", "id", component->name);
    if (handle.element)
        return;
    TiXmlElement* element = new TiXmlElement("component");
    element->SetAttribute("id", component->name);
    element->SetAttribute("description", component->getDescription());
    element->SetAttribute("type", type);
    info->LinkEndChild(element);
}

namespace {

// Walks the whole tree to pick out conflicting components, since a conflict may concern one that
// has no entry among the requests.
class ConflictingComponentsCollector : public ComponentManager::Visitor {
public:
    ConflictingComponentsCollector(TiXmlElement* info, const ComponentsChangeset& changes)
        : info(info), changes(changes)
    {
    }
    void visitComponent(QmComponent* component) override
    {
        if (changes.isConflicting(component))
            BackendProtocol::addDependencyComponent(info, "conflict", component);
    }

private:
    // Borrowed: the caller owns the element and the changeset, and both must outlive the walk.
    TiXmlElement* info;
    const ComponentsChangeset& changes;
};

}  // namespace

void BackendProtocol::sendComponentsDependenciesInfo(ComponentManager* components, const ComponentsChangeset& changes)
{
    TiXmlElement* root = getRoot();
    root->SetAttribute("status", "warning");
    // Owned here until the end, because the missing-tree check and the walk can throw before the
    // element is linked.
    std::unique_ptr<TiXmlElement> info(new TiXmlElement("dependencies_info"));
    for (const auto& entry : changes.requests) {
        // Initial changes are skipped, which leaves the requests that were added as a consequence
        // of them. Requests other than install and remove are passed over too.
        if (changes.isInitialChange(entry.first))
            continue;
        if (entry.second == REQ_INSTALL)
            addDependencyComponent(info.get(), "install", entry.first);
        else if (entry.second == REQ_REMOVE)
            addDependencyComponent(info.get(), "remove", entry.first);
    }
    if (!components)
        throw INTERNAL_ERROR() << "BackendProtocol: no component tree";
    // Conflicts are collected after the requests, so a component already listed keeps its
    // "install" or "remove" type.
    ConflictingComponentsCollector collector(info.get(), changes);
    components->accept(collector);
    root->LinkEndChild(info.release());
}

void BackendProtocol::sendBestwithInfo(const std::vector<BestWithNotice>& notices)
{
    TiXmlElement* root = getRoot();
    root->SetAttribute("status", "warning");
    TiXmlElement* info = new TiXmlElement("bestwith_info");
    // Each notice becomes a product with its entries nested inside. An entry names the other
    // product, the version that fits best and, in "instead_of", the version selected now: best 2.1
    // with 2.0 selected gives version "2.1" and instead_of "2.0".
    for (const BestWithNotice& notice : notices) {
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", notice.productId);
        product->SetAttribute("description", notice.description);
        product->SetAttribute("version", notice.version);
        for (const BestWithNotice::Entry& entry : notice.entries) {
            TiXmlElement* best = new TiXmlElement("bestwith");
            best->SetAttribute("id", entry.productId);
            best->SetAttribute("description", entry.description);
            best->SetAttribute("version", entry.bestVersion);
            best->SetAttribute("instead_of", entry.selectedVersion);
            product->LinkEndChild(best);
        }
        info->LinkEndChild(product);
    }
    root->LinkEndChild(info);
}

void BackendProtocol::sendConfirmReinstallOldPatch(bool needsConfirm)
{
    Log::stream(3, true) << "DEBUG : BackendProtocol::sendConfirmReinstallOldPatch : "
                         << (needsConfirm ? "true" : "false");
    // The element is written for both outcomes, so the page reads an explicit "false" when no
    // question is needed. The status is not touched.
    TiXmlElement* element = new TiXmlElement("reinstall_old_patch");
    element->SetAttribute("needs_confirm", needsConfirm ? "true" : "false");
    getRoot()->LinkEndChild(element);
}
