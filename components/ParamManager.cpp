/*
 * Holds the settings of a run and walks them with visitors, which load, save and export them.
 * accept() goes through the tree depth first, following the selected branches, and the loader, the
 * saver and the exporter all build on that walk. useOptionValues() has to register the option
 * values before loadFromOptions() without arguments can use them. The destructor saves the
 * options, which does nothing unless a load has taken place, and then removes the exported files.
 * A pointer to the current manager lets expandParamReferences() work for callers that have no
 * manager at hand.
 */
#include "components/ParamManager.h"

#include <algorithm>
#include <map>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ParamKinds.h"
#include "components/QmComponent.h"
#include "messages/SubstituteVariables.h"
#include "messages/Text.h"

// The fixed length gives no hint of how long the hidden value is.
const char* const PARAM_VALUE_MASK = "********";

namespace {

// The manager constructed last takes this place; it is null when there is none.
ParamManager* currentManager = nullptr;
// Both maps are borrowed: the caller of useOptionValues() must keep them alive until
// loadFromOptions() has read them.
const ComponentOptionValues* registeredValues = nullptr;
const ComponentOptionValues* registeredSaved = nullptr;

}  // namespace

// Empty defaults, so that a visitor overrides only the events it needs.
void ParamManager::Visitor::start() {}
void ParamManager::Visitor::enterSubParams(const ParamPtr&) {}
void ParamManager::Visitor::enterBranch(const ParamPtr&, const std::string&) {}
void ParamManager::Visitor::leaveBranch(const ParamPtr&, const std::string&) {}
void ParamManager::Visitor::leaveSubParams(const ParamPtr&) {}
void ParamManager::Visitor::finish() {}
ParamManager::Visitor::~Visitor() {}

ParamManager::ParamManager()
{
    currentManager = this;
}

ParamManager::~ParamManager()
{
    saveOptions();
    removeExportedFiles();
    // A manager created later may have taken over by now, and its registration must survive.
    if (currentManager == this)
        currentManager = nullptr;
}

// Each removal has its own try block, so one failure does not keep the other files from being
// removed. The list is cleared either way, and a failed path is not tried again.
void ParamManager::removeExportedFiles()
{
    for (const std::string& path : exportedFiles) {
        try {
            fileops::remove(path);
        } catch (error& e) {
            Log::stream(0, true) << e.getText();
        }
    }
    exportedFiles.clear();
}

ParamManager* ParamManager::current()
{
    return currentManager;
}

void ParamManager::useOptionValues(const ComponentOptionValues* values, const ComponentOptionValues* saved)
{
    registeredValues = values;
    registeredSaved = saved;
}

// State of one walk, passed by reference through the recursion. Once reached turns true deep
// inside a branch, it stays so for everything that follows, including later settings further up.
struct ParamManager::Walk {
    Visitor& visitor;
    const ParamPtr& start;
    bool reached;
};

// A null start means visiting from the first setting on. Otherwise the settings before start are
// walked without telling the visitor.
void ParamManager::accept(Visitor& visitor, const ParamPtr& start, bool onlyEditable)
{
    Walk walk{visitor, start, !start};
    visitor.start();
    for (const ParamPtr& setting : settings) {
        // Tested at the top level only: a setting left out here takes its branches with it, while
        // the children of an accepted one are not tested.
        if (onlyEditable && (setting->hasSkippedComponent() || setting->is_readonly()))
            continue;
        if (start == setting)
            walk.reached = true;
        acceptParam(walk, setting);
    }
    visitor.finish();
}

void ParamManager::acceptParam(Walk& walk, const ParamPtr& setting)
{
    if (walk.reached)
        walk.visitor.visitParam(setting);
    SubParams* sub = dynamic_cast<SubParams*>(setting.get());
    if (!sub)
        return;
    if (walk.reached)
        walk.visitor.enterSubParams(setting);
    std::vector<std::string> values = sub->getBranchValues();
    // A stored value selects its own branch, or none if no branch has that value; without a value
    // all branches are walked. With only a "true" branch and "false" stored, no child is visited.
    // The visitor has already had the setting, so a value it has just set decides the branch.
    if (sub->holdsValue()) {
        const std::string& v = sub->getStoredValue();
        if (std::find(values.begin(), values.end(), v) != values.end())
            values.assign(1, v);
        else
            values.clear();
    }
    for (const std::string& v : values) {
        if (walk.reached)
            walk.visitor.enterBranch(setting, v);
        for (const ParamPtr& child : sub->getBranch(v)) {
            if (walk.start == child)
                walk.reached = true;
            acceptParam(walk, child);
        }
        // If start lies inside this branch, the visitor gets this call without the matching
        // enterBranch(), because reached was still false then.
        if (walk.reached)
            walk.visitor.leaveBranch(setting, v);
    }
    if (walk.reached)
        walk.visitor.leaveSubParams(setting);
}

ParamManager::ParamLoader::ParamLoader(const ComponentOptionValues& options_) : options(&options_) {}

ParamManager::ParamLoader::~ParamLoader() {}

// Looks the value up by the product of the first component and then by the setting's ID. If either
// is missing, the setting stays as it is.
void ParamManager::ParamLoader::visit(const ParamPtr& setting)
{
    Log::stream(3, true) << "ParamManager::ParamLoader::visit: entry";
    if (dynamic_cast<ParamStatic*>(setting.get()) || dynamic_cast<ParamHidden*>(setting.get()))
        return;
    std::string productId = setting->getComponents().front()->getProductId();
    // Stricter than the saver, which logs such a setting and goes on.
    if (productId.empty())
        throw INTERNAL_ERROR();
    ComponentOptionValues::const_iterator product = options->find(productId);
    if (product == options->end())
        return;
    std::map<std::string, std::string>::const_iterator found = product->second.find(setting->getId());
    if (found == product->second.end())
        return;
    const std::string& value = found->second;
    bool secret = setting->isConfidential();
    std::string shown = "[" + productId + "][" + setting->getId() + "]" + (secret ? "" : "=" + value);
    // The loading walk does not filter at the top level, so read-only settings do arrive here and
    // must be held back.
    if (setting->is_readonly()) {
        Log::stream(2, true) << "DEBUG: ParamLoader: skip of set read-only option: " << shown;
        return;
    }
    Log::stream(2, true) << "DEBUG: ParamLoader: set component from option: " << shown;
    // Failures are gathered instead of thrown, so the walk goes on and the user sees them
    // together.
    if (!setting->setValue(value)) {
        Log::stream(3, true) << "DEBUG: ParamLoader: Set param error: " << setting->getErrorText();
        errors << formatText("err_param_invalid",
                             {setting->getId(), secret ? std::string(PARAM_VALUE_MASK) : value})
               << " : " << setting->getErrorText() << "\n";
    }
}

void ParamManager::loadFromOptions()
{
    // Without the run's options there is nothing to load, and a save would
    // lose every value options.ini holds.
    if (!registeredValues || !registeredSaved) {
        Log::stream(2, true) << "ParamManager: no option values to load";
        return;
    }
    loadFromOptions(*registeredValues, *registeredSaved);
}

void ParamManager::loadFromOptions(const ComponentOptionValues& values, const ComponentOptionValues& saved)
{
    // From here on a save keeps what this run holds over what was saved.
    loaded = true;
    // A copy of its own, because the saver needs it at the end of the run to carry over lines that
    // this run does not replace.
    savedAtStart = saved;
    std::string errors;
    {
        ParamLoader loader(values);
        accept(loader, ParamPtr(), false);
        errors = loader.getErrors();
    }
    // Thrown only after the whole walk. Accepted values remain set and loaded stays true, so a
    // later save still takes place.
    if (!errors.empty())
        throw error(ERR_USER, 1, 1, 1) << errors;
}

// A setting the target already has wins over the one being moved. If the target has a and the
// source has a and b, the source's a is erased and b changes its component.
void ParamManager::moveComponentSettings(const QmComponent* from, QmComponent* to)
{
    std::set<std::string> own;
    for (const ParamPtr& setting : settings)
        if (setting->belongsTo(to))
            own.insert(setting->getId());
    // The loop head does not advance, because erase() already returns the next position.
    for (auto it = settings.begin(); it != settings.end();) {
        if (!(*it)->belongsTo(from)) {
            ++it;
        } else if (own.count((*it)->getId())) {
            it = settings.erase(it);
        } else {
            (*it)->replaceComponent(from, to);
            ++it;
        }
    }
}

void ParamManager::dropComponentSettings(const QmComponent* component)
{
    settings.remove_if([component](const ParamPtr& setting) { return setting->belongsTo(component); });
}

// Applies the same top-level test as accept() with onlyEditable, so the counts below cover the
// settings that the saver and the exporter walk.
std::vector<ParamPtr> ParamManager::editableTopLevel() const
{
    std::vector<ParamPtr> list;
    for (const ParamPtr& setting : settings)
        if (!setting->is_readonly() && !setting->hasSkippedComponent())
            list.push_back(setting);
    return list;
}

int ParamManager::countComponentsWithParams() const
{
    std::vector<const QmComponent*> seen;
    for (const ParamPtr& setting : editableTopLevel())
        for (const checked_pointer<QmComponent>& c : setting->getComponents())
            if (std::find(seen.begin(), seen.end(), c.get()) == seen.end())
                seen.push_back(c.get());
    return static_cast<int>(seen.size());
}

int ParamManager::countComponentsWithAllParamsSet() const
{
    std::map<const QmComponent*, int> score;
    for (const ParamPtr& setting : editableTopLevel()) {
        bool set = setting->isSet();
        // One unset setting outweighs up to 100 set ones: three set and one unset give 3 - 100 =
        // -97, and the component is not counted.
        for (const checked_pointer<QmComponent>& c : setting->getComponents())
            score[c.get()] += set ? 1 : -100;
    }
    int count = 0;
    for (const auto& s : score)
        if (s.second > 0)
            ++count;
    return count;
}

// Replaces variables first, then each [id] that names a top-level setting, working from left to
// right in the given string.
void ParamManager::substituteParams(std::string& text) const
{
    substituteVariables(text);
    size_t pos = 0;
    for (;;) {
        size_t open = text.find('[', pos);
        if (open == std::string::npos)
            return;
        size_t close = text.find(']', open);
        if (close == std::string::npos)
            return;
        std::string name = text.substr(open + 1, close - open - 1);
        ParamPtr found;
        for (const ParamPtr& setting : settings) {
            if (setting->getId() == name) {
                found = setting;
                break;
            }
        }
        // A confidential value never ends up in another text, and a default
        // that leads back to itself keeps the reference as written.
        if (!found || found->isConfidential() || isExpandingDefault(found.get())) {
            // The reference stays as written, and the search goes on from its closing bracket.
            pos = close;
            continue;
        }
        std::string value = found->getValue();
        text.replace(open, close - open + 1, value);
        // Resuming at the last inserted character keeps a reference inside the value from being
        // expanded again. For the value "[b]" inserted at 0, pos becomes 0 + 3 - 1 = 2, its
        // closing bracket.
        pos = value.empty() ? (open > 0 ? open - 1 : 0) : open + value.size() - 1;
    }
}

// Works on a copy. Without a current manager the text comes back unchanged, variables included.
std::string expandParamReferences(const std::string& text)
{
    std::string copy = text;
    if (ParamManager* manager = ParamManager::current())
        manager->substituteParams(copy);
    return copy;
}
