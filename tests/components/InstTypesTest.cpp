/*
 * Checks how installation types get from a build information file into the per-product collection,
 * and how they are looked up there. One test writes a small build file to a temporary directory,
 * has the loader read it for a build tied to a product, and compares the resulting list as text.
 * The other test fills the collection directly, to pin down how entries are grouped and which
 * errors the lookups raise.
 */
#include <gtest/gtest.h>

#include <functional>

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/BuildInfFile.h"
#include "components/BuildLoader.h"
#include "components/InstTypesData.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    std::shared_ptr<Product> product = std::make_shared<Product>();
    std::shared_ptr<Release> release;
    std::shared_ptr<Build> build;
    // The build reaches its product through the release, so the id and name given here are the
    // ones that the types get filed under.
    Fixture(const std::string& id, const std::string& name)
    {
        product->id = id;
        product->name = name;
        release = std::make_shared<Release>(product, "R1", "Release 1", "12.0", "0", "0");
        build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.build.inf3", "");
    }
};

// The build information file declaring these installation types.
std::unique_ptr<BuildInfFile> buildFile(TempDir& dir, const std::string& types)
{
    // The case's type elements are spliced in as raw XML. The component base is declared because
    // the types in the cases refer to it by name.
    std::string path = dir.write(
        "b.build.inf3",
        R"(<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment="" build_dir="d">
           <component name="base" description="B"><vessiktemplate name="t"/></component>
           <installation_types>)" + types + "</installation_types></build>");
    Opsys os("Linux", "Debian", "12", "x86_64", "");
    return std::unique_ptr<BuildInfFile>(new BuildInfFile(path, "b", os, ""));
}

// Writes each type as name:kind plus a space, in stored order. The space also follows the last
// type, so expected strings end with one, as in "Full:1 Custom:2 ".
std::string listed(const InstTypesData::ProductTypes& p)
{
    std::string out;
    for (const InstallationType& t : p.types)
        out += t.name + ":" + std::to_string(t.kind) + " ";
    return out;
}

TEST(InstallationTypes, LoaderAddsFullUnlessDeclaredAndAlwaysCustom)
{
    Log::reset();
    Log::stderr_level = -1;
    struct Case {
        std::string declared;
        std::string listed;
    } cases[] = {
        {"", "Full:1 Custom:2 "},
        {R"(<type name="Full" description="Mine"><component>base</component></type>)", "Full:0 Custom:2 "},
        {R"(<type name="full"><component>base</component></type>)", "full:0 Full:1 Custom:2 "},
        {R"(<type name="Custom"><component>base</component></type>)", "Custom:0 Full:1 Custom:2 "},
    };
    // Data, product and directory are new for each case, so types from one case can't add to the
    // list of the next.
    for (const Case& c : cases) {
        TempDir dir;
        Fixture f("tarvo", "Tarvo");
        InstTypesData data;
        BuildLoader::loadInstTypes(f.build, *buildFile(dir, c.declared), data);
        const InstTypesData::ProductTypes& p = data.getProduct("tarvo");
        EXPECT_EQ(listed(p), c.listed) << c.declared;
        // With "full" declared the list is full:0 Full:1 Custom:2, so "FULL" finds the declared
        // type of kind 0. With nothing or only "Custom" declared it finds the added Full.
        EXPECT_EQ(p.product_name, "Tarvo");
        // The first match ignoring case wins.
        EXPECT_EQ(p.getInstallationType("FULL").kind, p.types[0].name == "full" || p.types[0].name == "Full"
                                                           ? p.types[0].kind
                                                           : InstallationType::FULL);
        EXPECT_EQ(p.getInstallationType("custom").kind, p.types[0].name == "Custom" ? 0 : 2);
    }
    Log::reset();
}

TEST(InstallationTypes, EntriesAndLookupErrors)
{
    Fixture a("a", "A"), b("b", "B");
    InstTypesData data;
    data.add(a.build, InstallationType("T1", "", InstallationType::DECLARED, {"x"}));
    data.add(b.build, InstallationType("T2", "", InstallationType::DECLARED, {"y"}));
    // The rename comes between two adds for one product. The second add still joins entry "a", so
    // entries are matched by id, and the name stays the one seen first.
    a.product->name = "renamed";
    data.add(a.build, InstallationType("T1", "", InstallationType::DECLARED, {"z"}));
    ASSERT_EQ(data.products.size(), 2u);
    EXPECT_EQ(data.products.front().product_id, "a");
    EXPECT_EQ(data.getProduct("a").types.size(), 2u) << "duplicates are kept";
    EXPECT_EQ(data.getProduct("a").product_name, "A");
    // Two types are now called T1, with components x and z. The lookup returns the one added
    // first.
    EXPECT_EQ(data.getProduct("a").getInstallationType("t1").components, (std::vector<std::string>{"x"}));

    struct Case {
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {[&] { data.getProduct("nope"); }, "InstTypes data: can't get product by id='nope'\n"},
        {[&] { data.getProduct("a").getInstallationType(""); }, "InstTypes data: tname is empty in request\n"},
        {[&] { data.getProduct("b").getInstallationType("Typical"); },
         "InstTypes data: can't get install type from product: b/Typical\n"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (error& e) {
            EXPECT_EQ(e.getText(), c.text);
            EXPECT_EQ(e.e_class, 3);
            EXPECT_EQ(e.supp, 3);
        }
    }
}

} // namespace
