// The catalog steps the flows share: release choices of the options,
// products of the selected releases, installation types, the stale cache of
// installed packages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "components/ComponentManager.h"
#include "components/ComponentTreeFixture.h"
#include "components/InstallationType.h"
#include "components/QmComponent.h"
#include "driver/CatalogSetup.h"
#include "driver/FlowHelpers.h"
#include "driver/OptionsFixture.h"
#include "packages/Repository.h"
#include "support/UpdateServerFixture.h"

namespace {

using namespace updateserver;

class CatalogSetupTest : public OptionsTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and, in TearDown(), taken down last.
        OptionsTest::SetUp();
        // One product with two releases, each with one Debian 12 build, so that "latest" and an
        // explicit id can lead to different answers.
        server.product("tarvo", {{"T17", "17.0", {debian12("17/build.inf3")}},
                                 {"T18", "18.0", {debian12("18/build.inf3")}}});
        catalog = server.catalog();
        catalog->checkReleasesState(&repository);
    }
    void TearDown() override
    {
        // The options and the saved arguments are global, so they are cleared to keep one test's
        // command line out of the next.
        Options::resetInstance();
        Options::saveProgramArguments(0, nullptr);
        OptionsTest::TearDown();
    }
    static void commandLine(const std::vector<std::string>& args)
    {
        useCommandLine(args);
        // The returned object is not needed; the call makes the options exist before a driver
        // function asks for them.
        Options::instance();
    }
    std::string selected() const
    {
        std::string ids;
        for (const std::shared_ptr<Release>& r : catalog->getReleases())
            if (r->selected)
                ids += r->id + " ";
        return ids;
    }

    UpdateServer server;
    Repository repository;
    std::unique_ptr<BuildManager> catalog;
};

TEST_F(CatalogSetupTest, ReleaseChoicesApplyInTheirOrder)
{
    struct Case {
        std::vector<std::string> args;
        std::string selected;
    } cases[] = {
        {{"--select-product-id", "tarvo", "--select-release-latest", "--show-packages"}, "T18 "},
        {{"--select-product-id", "tarvo", "--select-release-id", "T17", "--show-packages"}, "T17 "},
        // The later choice for the same product decides.
        {{"--select-product-id", "tarvo", "--select-release-latest", "--select-product-id", "tarvo",
          "--select-release-id", "T17", "--show-packages"},
         "T17 "},
    };
    for (const Case& c : cases) {
        // The selection is stored in the releases and the catalog is shared by all rows, so an
        // earlier row's choice has to be cleared first.
        catalog->unselectAllReleases();
        try {
            commandLine(c.args);
            driver::selectReleases(catalog.get());
        } catch (const error& e) {
            // Reports the error's own text and carries on, so the other rows are still tried.
            ADD_FAILURE() << e.getText();
        }
        EXPECT_EQ(c.selected, selected()) << c.args.size();
    }
    // The last row left T17 selected, which gives its product's id.
    EXPECT_EQ(std::set<std::string>{"tarvo"}, driver::collectSelectedProductIds(&catalog->getReleases()));
}

TEST_F(CatalogSetupTest, ChoiceErrorsNameTheProductOrTheRelease)
{
    // Asking for the current release is valid on the command line; it fails only when the choice
    // is applied, because the product is not installed.
    commandLine({"--select-product-id", "tarvo", "--select-release-current", "--show-packages"});
    try {
        driver::selectReleases(catalog.get());
        FAIL() << "a product that is not installed has no current release";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("product with ID 'tarvo' is not available")) << e.getText();
        EXPECT_EQ(ERR_USER, e.e_class);
    }
    commandLine({"--select-product-id", "tarvo", "--select-release-id", "T99", "--show-packages"});
    EXPECT_THROW(driver::selectReleases(catalog.get()), error);
    // A null catalog or release list is reported as an error too.
    EXPECT_THROW(driver::selectReleases(nullptr), error);
    EXPECT_THROW(driver::collectSelectedProductIds(nullptr), error);
}

TEST_F(CatalogSetupTest, NoSelectedReleaseNoProduct)
{
    catalog->unselectAllReleases();
    EXPECT_TRUE(driver::collectSelectedProductIds(&catalog->getReleases()).empty());
}

// Which components an installation type requests; the custom type takes the
// product's first type, or the base component when that lists none.
TEST(SelectInstallationTypeTest, RequestsThePresetsComponents)
{
    // The type's name is matched without regard to case, as "typical" finds "Typical". The full
    // type requests all three components without listing any. In the third row the custom type
    // borrows "mail" from the first type, and in the last it has nothing to borrow and falls back
    // to "base".
    struct Case {
        std::vector<InstallationType> types;
        std::string chosen, requested;
    } cases[] = {
        {{{"Typical", "", InstallationType::DECLARED, {"web"}}}, "typical", "web "},
        {{{"Typical", "", InstallationType::DECLARED, {"web"}}, {"Full", "", InstallationType::FULL}}, "Full",
         "base web mail "},
        {{{"Typical", "", InstallationType::DECLARED, {"mail"}}, {"Custom", "", InstallationType::CUSTOM}}, "Custom",
         "mail "},
        {{{"Custom", "", InstallationType::CUSTOM}}, "Custom", "base "},
    };
    for (const Case& c : cases) {
        // Requests are stored in the components, so each row starts with a new tree.
        TreeFixture tree;
        std::vector<QmComponent*> all = {tree.top("base", TreeFixture::I), tree.top("web", TreeFixture::I),
                                         tree.top("mail", TreeFixture::I)};
        // The order of adding counts, because the custom type looks at the first one.
        for (const InstallationType& type : c.types)
            tree.manager.installationTypes.add("p", "p", type);
        driver::selectInstallationType(&tree.manager, c.chosen, "p");
        // The names are collected in the order of all, so the expected strings list base, web and
        // mail in that order.
        std::string requested;
        for (QmComponent* component : all)
            if (component->request == REQ_INSTALL)
                requested += component->name + " ";
        EXPECT_EQ(c.requested, requested) << c.chosen;
    }
    // The component exists but no installation type was added for the product, so the name cannot
    // be found.
    TreeFixture tree;
    tree.top("base", TreeFixture::I);
    EXPECT_THROW(driver::selectInstallationType(&tree.manager, "Typical", "p"), error);
}

TEST_F(CatalogSetupTest, AStaleCacheOfInstalledPackagesGoesQuietly)
{
    TempDir dir;
    const std::string cache = dir / "system_packages.cache";
    dir.write("system_packages.cache", "Name: a\n");
    removeSystemPackagesCache(cache);
    struct stat st;
    // lstat() looks at the name itself. A stat() would follow a dangling link and fail even while
    // the link is still there, which would prove nothing in the last check.
    EXPECT_NE(0, ::lstat(cache.c_str(), &st));
    // Already gone, or a dangling link in its place: no failure either way.
    EXPECT_NO_THROW(removeSystemPackagesCache(cache));
    // The link's target is never created. symlink() refuses a name already in use, so its success
    // also confirms that the earlier file is gone.
    ASSERT_EQ(0, ::symlink((dir / "nowhere").c_str(), cache.c_str()));
    EXPECT_NO_THROW(removeSystemPackagesCache(cache));
    EXPECT_NE(0, ::lstat(cache.c_str(), &st));
}

}  // namespace
