/*
 * Keeps the text of one component setting, its default and its verdicts, and links the setting to
 * the components that declare it. A new text enters through setValue, which asks the kind's
 * validate and store, and leaves through getValue, which falls back to the expanded default.
 * Expansion may re-enter getDefault on other settings, so a chain shared by all settings records
 * which defaults are in progress. SubParams adds lists of further settings keyed by value, and its
 * isSet and replaceComponent recurse into them.
 */
#include "components/Param.h"

#include <algorithm>

#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"

namespace {

// The settings whose defaults are being expanded right now, innermost last;
// a default that refers back into this chain keeps the reference as written.
std::vector<const Param*> expanding;

// Ties the chain entry to a scope, so it is removed even when expansion throws. The pop takes
// whatever is last, so guards must nest like stack frames; a copy would pop twice for one push.
class ExpansionGuard {
public:
    explicit ExpansionGuard(const Param* p) { expanding.push_back(p); }
    ~ExpansionGuard() { expanding.pop_back(); }
    ExpansionGuard(const ExpansionGuard&) = delete;
    ExpansionGuard& operator=(const ExpansionGuard&) = delete;
};

}  // namespace

// Compares addresses, not ids. While the default of A pulls in the default of B the chain is [A,
// B] and both answer true; once both getDefault calls have returned, neither does.
bool isExpandingDefault(const Param* p)
{
    return std::find(expanding.begin(), expanding.end(), p) != expanding.end();
}

Param::Param(QmComponent* component, const std::string& id_)
    : id(id_), hasDefaultValue(false), valid(true), unset(true), behaviour(REGULAR)
{
    components.push_back(component);
}

Param::~Param() {}

bool Param::isSet() const
{
    return !unset;
}

void Param::store(const std::string& text)
{
    value = text;
}

void Param::setTexts(const std::string& name_, const std::string& description_,
                     const std::string& errorMessage_)
{
    name = name_;
    description = description_;
    errorMessage = errorMessage_;
}

// The flag is kept apart from the text, so an empty default still counts as a default.
void Param::setDefault(const std::string& text)
{
    defaultText = text;
    hasDefaultValue = true;
}

void Param::setDetection(const TiXmlElement*, bool) {}

void Param::addComponent(QmComponent* component)
{
    // The check runs before the push, so a refused duplicate leaves the list as it was.
    for (const checked_pointer<QmComponent>& c : components) {
        if (c.get() == component)
            throw error(ERR_INTERNAL, 1, 1, 2)
                << "Component " << (component ? component->name : std::string()) << " contains param "
                << id << " twice";
    }
    components.push_back(component);
}

bool Param::belongsTo(const QmComponent* component) const
{
    for (const checked_pointer<QmComponent>& c : components)
        if (c.get() == component)
            return true;
    return false;
}

void Param::replaceComponent(const QmComponent* from, QmComponent* to)
{
    for (checked_pointer<QmComponent>& c : components)
        if (c.get() == from)
            c = to;
}

const std::vector<checked_pointer<QmComponent> >& Param::getComponents() const
{
    // The constructor adds the first component and nothing here removes one, so an empty list
    // means a broken object.
    if (components.empty())
        throw INTERNAL_ERROR();
    return components;
}

bool Param::setValue(const std::string& text)
{
    if (is_readonly())
        throw error(ERR_INTERNAL, 1, 1, 2) << "Param::setValue: try to change read-only param";
    const bool secret = isConfidential();
    // Recorded before validation, so a refused text can still be shown to the operator.
    enteredText = secret ? std::string() : text;
    // A refusal leaves value and unset alone: after "5" is accepted and "abc" refused, the stored
    // value is still "5" while isValid() is false.
    if (!validate(text)) {
        valid = false;
        return false;
    }
    store(text);
    // Whatever prints the value later in the run (an action, a module, the
    // package manager) is logged with a mask in its place, whichever front
    // end set it; so is the form the parameters file gives it. A choice
    // among declared values ("true", a choice's id) is no secret a mask
    // could keep, and would blot that word out of the whole log.
    if (secret && !dynamic_cast<const SubParams*>(this)) {
        // Masks value rather than text, because store is virtual and a kind may keep another form
        // than the one handed in.
        Log::add_secret(value);
        std::string escaped = escapeString(value);
        // Drops the first and last character of the escaped form: from 10 characters, those at
        // indexes 1 to 8 are registered.
        Log::add_secret(escaped.substr(1, escaped.size() - 2));
    }
    unset = false;
    valid = true;
    return true;
}

std::string Param::getValue() const
{
    // The call is virtual: a SubParams that holds a value but has an unset sub-setting in that
    // branch goes on to the default. getStoredValue() returns the raw text.
    if (isSet())
        return value;
    if (hasDefaultValue)
        return getDefault();
    return std::string();
}

std::string Param::getDefault() const
{
    if (!hasDefaultValue)
        throw error(ERR_INTERNAL, 1, 1, 3) << "Param::getDefault - default value is not set for opton "
                                           << id;
    // Must stand before the expansion and lives until the result is built, so a reference back to
    // this setting is recognised.
    ExpansionGuard guard(this);
    return expandParamReferences(defaultText);
}

std::string Param::getErrorText() const
{
    if (validationMessage.empty())
        return errorMessage;
    return errorMessage + " - " + validationMessage;
}

bool Param::is_readonly() const
{
    bool readonly = false;
    // One declaring component in either mode is enough to lock a setting shared by several.
    for (const checked_pointer<QmComponent>& c : components) {
        int mode = c->getInstallMode();
        if (mode == QmComponent::MODE_UPGRADE || mode == QmComponent::MODE_UP2DATE) {
            readonly = true;
            break;
        }
    }
    Log::stream(3, true) << "Param::is_readonly: " << id << " return " << (readonly ? "true" : "false");
    return readonly;
}

bool Param::hasSkippedComponent() const
{
    for (const checked_pointer<QmComponent>& c : components)
        if (!c->willBeInstalledOrUpgraded())
            return true;
    return false;
}

bool Param::isConfidential() const
{
    // Behaviour holds a single value, so a password declared detectable would lose its protection
    // without the test of the type.
    return behaviour == SECURE || std::string(getType()) == "password";
}

SubParams::SubParams(QmComponent* component, const std::string& id) : Param(component, id) {}

SubParams::~SubParams() {}

bool SubParams::isSet() const
{
    if (unset)
        return false;
    std::map<std::string, ParamList>::const_iterator branch = branches.find(value);
    // A value without a branch needs nothing more. With branch "true" holding two settings,
    // "false" is set at once, but "true" only when both of them are.
    if (branch == branches.end())
        return true;
    for (const ParamPtr& p : branch->second)
        if (!p->isSet())
            return false;
    return true;
}

void SubParams::replaceComponent(const QmComponent* from, QmComponent* to)
{
    Param::replaceComponent(from, to);
    // Walks every branch, not just the selected one, since another value may be chosen later.
    for (auto& branch : branches)
        for (const ParamPtr& setting : branch.second)
            setting->replaceComponent(from, to);
}

void SubParams::addToBranch(const std::string& branchValue, const ParamPtr& setting)
{
    branches[branchValue].push_back(setting);
}

std::vector<std::string> SubParams::getBranchValues() const
{
    std::vector<std::string> keys;
    keys.reserve(branches.size());
    // The keys come in the map's sorted order, not in the order of declaration.
    for (const auto& b : branches)
        keys.push_back(b.first);
    return keys;
}

ParamList SubParams::getBranch(const std::string& branchValue) const
{
    Log::stream(3, true) << "DEBUG: SubParams::getBranch: br="
                         << (isConfidential() ? std::string(PARAM_VALUE_MASK) : branchValue)
                         << ", param ID " << id;
    std::map<std::string, ParamList>::const_iterator branch = branches.find(branchValue);
    // An unknown value is a caller's error here, unlike in isSet; take the keys from
    // getBranchValues. The returned list is a copy, but its pointers share the settings.
    if (branch == branches.end())
        throw INTERNAL_ERROR();
    return branch->second;
}
