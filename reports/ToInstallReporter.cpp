/*
 * Prints a plain-text table of the releases and components an installation involves. put() walks
 * the catalog first and the components second, each with a local visitor that writes one line per
 * item straight to the caller's stream. An error thrown while an item is examined is printed in
 * that item's line, so one bad item does not end the listing.
 */
#include "reports/ToInstallReporter.h"

#include <iomanip>
#include <memory>
#include <sstream>

#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"

ToInstallReporter::ToInstallReporter(int status_, const std::string& error_message_,
                                     const char* error_class_, BuildManager* build_manager_,
                                     ComponentManager* component_manager_)
    : Reporter(status_, error_message_, error_class_), build_manager(build_manager_),
      component_manager(component_manager_)
{
}

std::ostream& ToInstallReporter::put(std::ostream& out) const
{
    class BuildReporter : public BuildManager::Visitor {
    public:
        explicit BuildReporter(std::ostream& out) : out(out) {}
        void visitRelease(std::shared_ptr<Release> release) override
        {
            std::string line;
            try {
                // These checks stay inside the try because they may throw too; the release is then
                // listed with the error text instead of being skipped.
                if (!release->selected && !release->isCurrentlyInstalled())
                    return;
                std::string suffix = release->isActual() ? "" : " (release not installable!)";
                line = "[" + release->getUpdateModeName() + "]" + suffix;
            } catch (const error& e) {
                line = "< " + e.getText() + " >";
            }
            // A release that is both selected and installed is shown as Selected.
            out << (release->selected ? "Selected  " : "Installed ") << std::left << std::setw(15)
                << release->product->id << " " << std::setw(15) << release->id << " " << line << "\n";
        }
        void visitAddon(Addon&) override {}
        void visitBuild(Build&) override {}

    private:
        std::ostream& out;
    };

    class ComponentsReporter : public ComponentManager::Visitor {
    public:
        explicit ComponentsReporter(std::ostream& out) : out(out) {}
        void visitComponent(QmComponent* c) override
        {
            const char letter = c->request == REQ_INSTALL ? 'I' : c->request == REQ_REMOVE ? 'R' : 'L';
            // The mark needs the install mode too; the error line then shows none.
            char mark = ' ';
            std::string mode, versions;
            try {
                // Read before the other values, so that if one of those throws, the error line
                // still has the mark.
                mark = c->getMark();
                const std::string name = c->getInstallModeName();
                // An install request shows the mode name as it is. A removal shows "remove", or
                // nothing if the name is "install". Without a request only "up2date" and "error"
                // appear, so a plain "install" leaves the column blank.
                if (c->request == REQ_INSTALL)
                    mode = name;
                else if (c->request == REQ_REMOVE)
                    mode = name == "install" ? "" : "remove";
                else if (name == "up2date" || name == "error")
                    mode = name;
                versions = "'" + c->getInstalledVersion() + " => " + c->getAvailableVersion() + "'";
            } catch (const error& e) {
                out << letter << " [" << mark << "] " << std::left << std::setw(25) << c->name << "< "
                    << e.getText() << " >\n";
                return;
            }
            out << letter << " [" << mark << "] " << std::left << std::setw(25) << c->name << "["
                << std::setw(7) << mode << "] " << std::setw(70) << versions << " - " << c->getDescription()
                << "\n";
        }

    private:
        std::ostream& out;
    };

    out << "==== Releases ======================\n";
    BuildReporter releases(out);
    build_manager->accept(releases);
    out << "==== Components ====================\n";
    // The widths follow the component lines: 6 for the letter, the bracketed mark and two spaces,
    // 25 for the name, 10 for the brackets, 7 mode characters and a space, then 70 for versions.
    // Change both together.
    out << std::left << std::setw(6) << "chked" << std::setw(25) << "component" << std::setw(10) << "mode"
        << std::setw(70) << "'from => to' versions (use only as a hint)" << "   " << "description\n";
    ComponentsReporter components(out);
    component_manager->accept(components);
    return out;
}
