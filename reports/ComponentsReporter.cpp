/*
 * Lists the components known to the component manager, as text or as an XML tree. put() picks the
 * form and hands the manager a local visitor: the text one writes straight to the stream and, when
 * settings are wanted, walks the parameter manager with a new OptionsPrinter per component; the
 * XML one fills the node of one release at a time. OptionsPrinter depends on the order of the
 * walk, because the setting visited last decides whether the branch calls after it print. The XML
 * tree is complete before writeXml gets it, so an error on the way leaves the stream untouched.
 */
#include "reports/ComponentsReporter.h"

#include <iomanip>
#include <memory>

#include <tinyxml.h>

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ParamKinds.h"
#include "components/QmComponent.h"
#include "updates/MUInstalledDB.h"

namespace {

const char* const GROUP_ID = "__SUBGROUP";

// LinkEndChild hands ownership to the parent, so neither new node is deleted here. The text goes
// in raw; TinyXML escapes characters such as & and < when it prints.
void addText(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* child = new TiXmlElement(name);
    child->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(child);
}

// The caller puts three lists under the same node, so the type attribute is what tells them apart.
// An empty list adds nothing.
void addDependencies(TiXmlElement* parent, const std::list<std::string>& names, const char* type)
{
    for (const std::string& name : names) {
        TiXmlElement* dependency = new TiXmlElement("dependency");
        dependency->SetAttribute("id", name);
        dependency->SetAttribute("type", type);
        parent->LinkEndChild(dependency);
    }
}

// A boolean's value as the operator types it. The stored value is always
// "true" or "false", but a default comes from the build file as written,
// so every spelling the setting itself accepts is read.
std::string yesNo(const std::string& value)
{
    // Works on a lower-cased copy, so "Yes", "TRUE" and "y" all give "yes".
    std::string l = value;
    toLower(l);
    if (l == "true" || l == "yes" || l == "y")
        return "yes";
    if (l == "false" || l == "no" || l == "n")
        return "no";
    // An empty value or another spelling, such as "1", ends the listing with an internal error
    // instead of being printed as it is.
    throw internalError("ComponentsReporter", 79);
}

}  // namespace

ComponentsReporter::OptionsPrinter::OptionsPrinter(QmComponent* component_, std::ostream& out_, int indent_)
    : component(component_), out(out_), indent(indent_), active(false)
{
}

// The owner test comes before the returns because enterBranch and leaveBranch read its result.
// front() needs a setting with at least one component.
void ComponentsReporter::OptionsPrinter::visitParam(const ParamPtr& setting)
{
    // A setting shared by several components is listed under its first owner only.
    active = setting->getComponents().front().get() == component;
    if (!active)
        return;
    // These get no option line, but active stays true, so a branch entered next is still printed;
    // the heading of a group comes from enterBranch.
    if (setting->getId() == GROUP_ID || dynamic_cast<const ParamHidden*>(setting.get()))
        return;

    const std::string margin(indent, ' ');
    out << margin << "Option: " << setting->getId() << " - " << setting->getDescription() << "\n";
    if (const ParamEnum* choices = dynamic_cast<const ParamEnum*>(setting.get()))
        for (const std::pair<std::string, std::string>& choice : choices->getChoices())
            out << margin << "  " << choice.first << " - " << choice.second << "\n";

    // A stored value wins over a default. With neither, the option shows its description and
    // choices but no value line.
    std::string label, value;
    if (setting->isSet()) {
        label = "Current: ";
        value = setting->getStoredValue();
    } else if (setting->hasDefault()) {
        label = "Default: ";
        value = setting->getDefault();
    } else {
        return;
    }
    // The conversion has to come before the masking, since yesNo would raise on asterisks: a
    // confidential boolean stored as "true" becomes "yes" and then "***".
    if (dynamic_cast<const ParamBool*>(setting.get()))
        value = yesNo(value);
    // Secure settings are secrets as much as passwords are.
    if (setting->isConfidential())
        value = std::string(value.size(), '*');
    out << margin << "  " << label << value << "\n";
}

// Prints the line that introduces the sub-options and moves what follows two columns in: with a
// starting indent of 4, the heading has a margin of 4 and its options one of 6.
void ComponentsReporter::OptionsPrinter::enterBranch(const ParamPtr& setting, const std::string& value)
{
    if (!active)
        return;
    out << std::string(indent, ' ');
    if (setting->getId() == GROUP_ID)
        out << "=== " << setting->getDescription() << " ===\n";
    else if (dynamic_cast<const ParamBool*>(setting.get()))
        out << "For variant 'yes' following sub-options available:\n";
    else
        out << "For variant '" << value << "' following sub-options available:\n";
    indent += 2;
}

void ComponentsReporter::OptionsPrinter::leaveBranch(const ParamPtr&, const std::string&)
{
    if (active)
        indent -= 2;
}

ComponentsReporter::ComponentsReporter(int status_, const std::string& error_message_, const char* error_class_,
                                       BuildManager* build_manager_, ComponentManager* component_manager_,
                                       ParamManager* param_manager_, bool show_options_,
                                       const MUInstalledDB* installed_db_)
    : Reporter(status_, error_message_, error_class_), build_manager(build_manager_),
      component_manager(component_manager_), param_manager(param_manager_), show_options(show_options_),
      installed_db(installed_db_)
{
}

std::ostream& ComponentsReporter::put(std::ostream& out) const
{
    class TextComponentsReporter : public ComponentManager::Visitor {
    public:
        TextComponentsReporter(std::ostream& out, checked_pointer<ParamManager> settings, bool showOptions)
            : out(out), settings(settings), showOptions(showOptions)
        {
        }
        void visitComponent(QmComponent* c) override
        {
            // The name is padded to 18 columns but not cut, so a longer one pushes the mode to the
            // right. std::left stays set on the stream afterwards, unlike the width.
            out << "  " << std::left << std::setw(18) << c->name << "[" << c->getInstallModeName() << "]"
                << " - " << c->description << "\n";
            if (!showOptions)
                return;
            // A new printer for each component starts again at indent 4 and carries over no active
            // flag.
            OptionsPrinter printer(c, out, 4);
            settings->accept(printer, ParamPtr(), false);
        }

    private:
        std::ostream& out;
        checked_pointer<ParamManager> settings;
        bool showOptions;
    };

    class CompNodeInserter : public ComponentManager::Visitor {
    public:
        CompNodeInserter(TiXmlElement* components, const Release* release, bool showOptions)
            : components(components), release(release), showOptions(showOptions)
        {
        }
        void visitComponent(QmComponent* c) override
        {
            // The manager is walked once per selected release, so components of other releases are
            // dropped here. Releases are compared by id, not by pointer.
            if (c->build->getRelease()->id != release->id)
                return;
            // The unique_ptr keeps the half-filled node from leaking if a getter below raises;
            // release() gives it up only when the tree takes it over.
            std::unique_ptr<TiXmlElement> e(new TiXmlElement(c->fromComponent1 ? "component_1" : "component"));
            if (c->legacy)
                e->SetAttribute("legacy", "true");
            e->SetAttribute("id", c->name);
            e->SetAttribute("action", c->getInstallModeName());
            e->SetAttribute("serverbuildtime", c->getAvailableBuildTime());
            e->SetAttribute("localbuildtime", c->getInstalledBuildTime());
            e->SetAttribute("serverversion", c->getAvailableVersion());
            e->SetAttribute("localversion", c->getInstalledVersion());
            e->SetAttribute("kernelupdate", "false");
            if (c->required)
                e->SetAttribute("required", "true");
            addText(e.get(), "description", c->description);
            TiXmlElement* dependencies = new TiXmlElement("dependencies");
            addDependencies(dependencies, c->hardwiredWith, "hardwired");
            addDependencies(dependencies, c->requires, "required");
            addDependencies(dependencies, c->conflicts, "conflict");
            e->LinkEndChild(dependencies);
            components->LinkEndChild(e.release());
            // Reached only after a component has matched the release, so a listing in which none
            // matches still completes.
            if (showOptions)
                throw error(ERR_INTERNAL, 1, 1, 3)
                    << "ComponentsReporter: --show-options with --enable-xml-output is not implemented.";
        }

    private:
        TiXmlElement* components;
        const Release* release;
        bool showOptions;
    };

    // The text form makes a single walk over the manager and does not group or filter by release.
    if (!xmlOutput) {
        TextComponentsReporter text(out, param_manager, show_options);
        component_manager->accept(text);
        return out;
    }

    std::unique_ptr<TiXmlElement> releases(new TiXmlElement("releases"));
    for (const std::shared_ptr<Release>& r : build_manager->getReleases()) {
        if (!r->selected)
            continue;
        std::unique_ptr<TiXmlElement> release(new TiXmlElement("release"));
        const std::string version = r->version.getVersionString();
        release->SetAttribute("id", r->id);
        release->SetAttribute("version", version);
        const MUInstalledDB& db = installed_db ? *installed_db : MUInstalledDB::instance();
        // Without a recorded patch for this product and version the attribute is left out.
        if (const MUInstalledDB::InstalledPatch* last = db.lastInstalled(r->product->id, version))
            release->SetAttribute("installed_patch", last->version.getVersionString());
        addText(release.get(), "description", r->name);
        TiXmlElement* components = new TiXmlElement("components");
        release->LinkEndChild(components);
        // The inserter writes through a raw pointer to a node that release already owns. If the
        // walk raises, release frees everything filled in so far.
        CompNodeInserter inserter(components, r.get(), show_options);
        component_manager->accept(inserter);
        releases->LinkEndChild(release.release());
    }
    return writeXml(out, releases.get());
}
