/*
 * The fixture redirects process-wide state, the home directory and the log, in SetUp() and puts it
 * back in TearDown(). component() builds the chain from product through release and build to
 * component, with one build shared by the components of a product. The containers own these
 * objects, so the raw pointers handed to tests stay good until the fixture is destroyed.
 * describe() turns XML text into settings inside a manager, and find() picks one of them out by
 * its id.
 */
#ifndef TESTS_COMPONENTS_SETTINGSFIXTURE_H
#define TESTS_COMPONENTS_SETTINGSFIXTURE_H

// Products, builds and components to hang settings on, a home directory of
// the test's own and a log file to look into.

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/fileops.h"
#include "components/ParamKinds.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "messages/Messages.h"
#include "support/TempDir.h"

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_home_dir_override(home.path());
        Log::reset();
        Log::stderr_level = -1;
        Log::file_level = 3;
        Log::open(home / "installer.log", true);
    }

    void TearDown() override
    {
        // Runs while home still exists, because members are destroyed only after TearDown().
        Log::reset();
        set_home_dir_override("");
    }

    std::string logText() const { return readFile(home / "installer.log"); }

    // "a component NAME of product PRODUCT, to be installed afresh"; the
    // product's parameters file is PARAMS.
    QmComponent* component(const std::string& product, const std::string& name = "base",
                           int mode = QmComponent::MODE_INSTALL, int request = REQ_INSTALL,
                           const std::string& params = std::string())
    {
        // This is a reference into the map, so the assignment below also stores the new build for
        // the product's next component.
        std::shared_ptr<Build>& build = builds[product];
        if (!build) {
            auto p = std::make_shared<Product>();
            p->id = product;
            auto release = std::make_shared<Release>(p, product + "-1", product, "1.0", "0", "0");
            releases.push_back(release);
            build = std::make_shared<Build>(release, "Debian", "", "12", "x86_64", "", "", "", "");
        }
        // The build is shared, so the file name also applies to components of this product made
        // earlier; an empty argument leaves it unchanged.
        if (!params.empty())
            build->parameters_file = params;
        auto c = std::make_shared<QmComponent>(build, name, "");
        c->installMode = mode;
        c->request = request;
        components.push_back(c);
        return c.get();
    }

    // Settings of one component from a description text.
    void describe(ParamManager& manager, QmComponent* c, const std::string& xml)
    {
        TiXmlDocument doc;
        // The wrapper gives the text a single root element, so xml may hold several settings side
        // by side.
        doc.Parse(("<settings>" + xml + "</settings>").c_str());
        // A fatal assertion in a helper ends only the helper; the calling test goes on without the
        // settings.
        ASSERT_FALSE(doc.Error()) << doc.ErrorDesc() << ": " << xml;
        manager.createComponentSettings(c, doc.RootElement());
    }

    ParamPtr find(const ParamManager& manager, const std::string& id)
    {
        for (const ParamPtr& p : manager.getSettings())
            if (p->getId() == id)
                return p;
        // An unknown id gives a null pointer, which the caller has to check before using it.
        return ParamPtr();
    }

    TempDir home;
    std::map<std::string, std::shared_ptr<Build> > builds;
    std::vector<std::shared_ptr<Release> > releases;
    std::vector<std::shared_ptr<QmComponent> > components;
};

#endif
