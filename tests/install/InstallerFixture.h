/*
 * Supplies the pieces that installer tests share: an installer with a fixed package set, and a
 * trail file that records what ran. Shell actions and C++ stubs both append lines to that file,
 * and text() turns it into one string in the order of events.
 */
#ifndef TESTS_INSTALL_INSTALLERFIXTURE_H
#define TESTS_INSTALL_INSTALLERFIXTURE_H

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "catalog/Build.h"
#include "components/ComponentTreeFixture.h"
#include "install/Bootstrapper.h"
#include "install/ExtensionPackagesInstaller.h"
#include "install/Installer.h"
#include "support/TempDir.h"

// A back-end whose package set is given by the test; resolve hands it out.
class GivenInstaller : public Installer {
public:
    GivenInstaller(Repository* repository, ComponentManager* components,
                   SystemSpecificConfigurator* configurator = nullptr)
        : Installer(repository, components, configurator)
    {
    }
    // Hands out the member itself and not a copy, so the caller works on the same set that give()
    // filled.
    cpkgs_t& resolve() override { return neededPackages; }
    // Only pointers are stored, so the packages must live as long as the installer uses them.
    void give(const cpkgs_t& packages, const cpkgs_t& bootstrapper = cpkgs_t())
    {
        neededPackages = packages;
        bootstrapperPackages = bootstrapper;
    }
    void setIgnoreSystemOnly(bool value) { ignoreSystemOnly = value; }
};

// Everything that runs appends a word to one trail file: bootstrap
// actions, the extension installer, and whatever a test adds.
class Trail {
public:
    Trail() : path(dir / "trail") {}
    // The factory is static and holds a pointer to this object, so it must not outlast it.
    ~Trail() { ExtensionPackagesInstaller::factory = nullptr; }

    std::string command(const std::string& word, bool fails = false) const
    {
        // The word is written before the exit, so a failing action still shows in the trail:
        // command("x", true) becomes "echo x >> '...'; exit 1".
        return "echo " + word + " >> '" + path + "'" + (fails ? "; exit 1" : "");
    }
    void add(const std::string& word) const
    {
        // Opened for appending and closed on each call, so these lines fall in order between those
        // written by shell commands.
        std::ofstream out(path.c_str(), std::ios::app);
        out << word << "\n";
    }
    std::string text() const
    {
        // Each word ends in a space, the last one too, so expected strings end in a space.
        std::string s = readFile(path);
        for (char& c : s)
            if (c == '\n')
                c = ' ';
        return s;
    }
    // The extension installer notes its two calls.
    void recordExtensions() const
    {
        const Trail* self = this;
        ExtensionPackagesInstaller::factory = [self](Repository*) {
            struct Recorder : ExtensionPackagesInstaller {
                const Trail* trail;
                void removePackages(const cpkgs_t&) override { trail->add("ext-remove"); }
                void installPackages(const cpkgs_t&) override { trail->add("ext-install"); }
                void reportFailures() override { trail->add("ext-report"); }
            };
            std::unique_ptr<Recorder> r(new Recorder);
            r->trail = self;
            return std::unique_ptr<ExtensionPackagesInstaller>(std::move(r));
        };
    }

    // An action of the product's build, or of a component.
    template <typename List>
    void action(List& list, const std::string& word, const std::string& sequence, const std::string& stage,
                int order = 0, bool fails = false, bool critical = true)
    {
        auto* a = new Bootstrapper::Action_ExecCmd;
        a->sequence = sequence;
        a->stage = stage;
        a->operation = "install";
        a->sequence_order = order;
        a->critical = critical;
        a->exec_cmd = command(word, fails);
        // The trail owns the action and the list only points to it, so the list must not be used
        // for a run after the trail is gone.
        owned.emplace_back(a);
        list.push_back(a);
    }

    // Must stay declared before path, which the constructor builds from it.
    TempDir dir;
    std::string path;

private:
    std::vector<std::unique_ptr<Bootstrapper::Action> > owned;
};

#endif
