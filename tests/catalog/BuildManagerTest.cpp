/*
 * Tests the release catalog from loading to selection: cropping by tier, removal of releases that
 * cannot be used, upgrade warnings, visiting order and lookups. Each test writes small XML files
 * into a temporary catalog, loads it and, where states matter, calls classify() to set what is
 * installed before the method under test runs. Most results are compared as the list of remaining
 * ids in catalog order, so a release that is lost, kept or moved shows up at once.
 */
#include <gtest/gtest.h>

#include <map>

#include "CatalogFixture.h"
#include "common/error.h"
#include "messages/Text.h"

namespace {

using namespace xml;

// Stands in for the classification against installed packages: each
// product's installed version ("" when absent) on CentOS 7.2.
void classify(BuildManager& bm, const std::map<std::string, std::string>& installed)
{
    // A product not in the map is classified as absent, so an empty map means that nothing is
    // installed.
    for (const std::shared_ptr<Release>& r : bm.getReleases()) {
        auto it = installed.find(r->product->id);
        r->checkStateFor(it == installed.end() ? "" : it->second, centos());
    }
}

// Joins the ids with single spaces in catalog order, for example "R1 R3"; an empty catalog gives
// an empty string.
std::string ids(const BuildManager& bm)
{
    std::string s;
    for (const std::shared_ptr<Release>& r : bm.getReleases())
        s += (s.empty() ? "" : " ") + r->id;
    return s;
}

class BuildManagerTest : public ::testing::Test {
protected:
    CatalogDir src;

    // products.inf3 with one product file per (id, releases, extra entry attributes, body).
    std::unique_ptr<BuildManager> catalog(
        const std::vector<std::tuple<std::string, std::string, std::string, std::string> >& products)
    {
        // Each product gets its own id/versions.inf3, and products.inf3 only points to these, so
        // every file must be written before load() runs.
        std::string entries;
        for (const auto& p : products) {
            entries += entry("product", std::get<0>(p), std::get<0>(p) + "/versions.inf3", std::get<2>(p),
                             std::get<3>(p));
            src.file(std::get<0>(p) + "/versions.inf3", product(std::get<0>(p), std::get<1>(p)));
        }
        src.file("products.inf3", vendors(entries));
        return src.load();
    }
};

TEST_F(BuildManagerTest, TierCroppingTable)
{
    // R1 carries both tags, R2 only release, and R3 is given none, so each row shows which rule
    // keeps a release.
    const std::string tagged = release("R1", "12.2", "tags=\"release,stable\"") +
                               release("R2", "12.1", "tags=\"release\"") + release("R3", "12.0");
    // With release and stable wanted, R1 alone stays, although R2 has the release tag too. R2
    // survives when listed in keep, and R3 when its 12.0 is installed. No tiers means no cropping
    // and no display tag; otherwise R1 shows the first wanted tier that it carries.
    const struct {
        std::vector<std::string> tiers;
        std::vector<std::string> keep;
        const char* installed;
        const char* kept;
        const char* displayTagOfR1;
    } cases[] = {
        {{"release", "stable"}, {}, "", "R1", "release"},
        {{"stable"}, {}, "", "R1", "stable"},
        {{"release", "stable"}, {"R2"}, "", "R1 R2", "release"},
        {{"release"}, {}, "12.0", "R1 R3", "release"},
        {{"stable", "beta"}, {}, "", "R1", "stable"},
        {{}, {}, "", "R1 R2 R3", ""},
    };
    for (const auto& c : cases) {
        // Cropping erases releases, so every row needs a freshly loaded catalog.
        CatalogDir dir;
        dir.file("versions.inf3", product("p", tagged));
        auto bm = dir.load();
        classify(*bm, {{"p", c.installed}});
        bm->cropReleasesByTags(c.tiers, c.keep);
        EXPECT_EQ(c.kept, ids(*bm)) << c.kept;
        EXPECT_EQ(c.displayTagOfR1, bm->findRelease("R1")->display_tag) << c.kept;
    }
}

// The tag Stable matches the wanted STABLE regardless of case. Product a, whose releases are given
// no tags here, still keeps its first release, and its display tag is the tier as the caller
// spelled it. A match in b does not empty a.
TEST_F(BuildManagerTest, TiersAreCroppedPerProductAndCaseFolded)
{
    auto bm = catalog({{"a", release("a1", "1") + release("a2", "2"), "", ""},
                       {"b", release("b1", "1", "tags=\"Stable\"") + release("b2", "2"), "", ""}});
    classify(*bm, {});
    bm->cropReleasesByTags({"STABLE"}, {});
    EXPECT_EQ("a1 b1", ids(*bm));
    EXPECT_EQ("STABLE", bm->findRelease("a1")->display_tag);
}

TEST_F(BuildManagerTest, NotActualAndConflictingReleasesAreRemoved)
{
    auto bm = catalog({{"x", release("x9", "9.0") + release("x10", "10.0") + release("x11", "11.0"), "", ""},
                       {"y", release("y1", "1.0") + release("y2", "2.0", "", build("Debian", "12")), "",
                        "<incompatible_with prod_id=\"x\"/>"},
                       {"z", release("z1", "1.0"), "", ""}});
    classify(*bm, {{"x", "10.0"}});
    bm->removeNotActualReleases();
    // x9 is older than the installed x; every y release goes because y
    // conflicts with the installed x; x's own releases stay.
    EXPECT_EQ("x10 x11 z1", ids(*bm));

    // Here the product that declares the conflict comes before the installed one in the catalog,
    // the reverse of the case above. Again the declaring product loses its release and the
    // installed one stays.
    CatalogDir other;
    other.file("products.inf3", vendors(entry("product", "x", "x.inf3", "", "<incompatible_with prod_id=\"y\"/>") +
                                        entry("product", "y", "y.inf3")));
    other.file("x.inf3", product("x", release("x1", "1.0")));
    other.file("y.inf3", product("y", release("y1", "1.0")));
    auto reverse = other.load();
    classify(*reverse, {{"y", "1.0"}});
    reverse->removeNotActualReleases();
    EXPECT_EQ("y1", ids(*reverse));
}

TEST_F(BuildManagerTest, HiddenProductsOnlyAsUpgrades)
{
    auto bm = catalog({{"h", release("h1", "1.0") + release("h2", "2.0"), "hidden_to_install=\"true\"", ""},
                       {"v", release("v1", "1.0"), "", ""}});
    // Nothing is installed, so both releases of the hidden product go and only the visible product
    // is left.
    classify(*bm, {});
    bm->removeNotActualReleases();
    bm->removeHiddenReleases();
    EXPECT_EQ("v1", ids(*bm));

    CatalogDir again;
    again.file("products.inf3", vendors(entry("product", "h", "h.inf3", "hidden_to_install=\"true\"")));
    again.file("h.inf3", product("h", release("h1", "1.0") + release("h2", "2.0")));
    auto installed = again.load();
    // With 1.0 installed the same hidden product keeps both releases, the installed h1 and the
    // upgrade h2.
    classify(*installed, {{"h", "1.0"}});
    installed->removeNotActualReleases();
    installed->removeHiddenReleases();
    EXPECT_EQ("h1 h2", ids(*installed));

    // Unclassified update mode is an internal error.
    CatalogDir raw;
    // classify() is left out on purpose, so the update mode is unset when removeHiddenReleases()
    // asks for it. The error text is matched down to its file name and line number.
    raw.file("versions.inf3", product("p", release("p1", "1.0")));
    auto unchecked = raw.load();
    try {
        unchecked->removeHiddenReleases();
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(ERR_INTERNAL, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("BuildManager.cpp, line 50."));
    }
}

TEST_F(BuildManagerTest, UpgradeWarnings)
{
    // Builds a release whose upgrade_allowed_from can be set, the value this test turns on; each
    // one carries the release tag.
    auto rel = [](const char* id, const char* version, const char* allowed, const std::string& body) {
        return std::string("<release id=\"") + id + "\" name=\"" + id + "\" version=\"" + version +
               "\" upgrade_allowed_from=\"" + allowed + "\" tags=\"release\">" + body + "</release>\n";
    };
    // From the installed 11.0, r12 is out of reach because it accepts upgrades from 11.5 and has a
    // Debian build only, while r118 accepts 11.0 and has a CentOS build. The two assertions after
    // loading confirm this starting point.
    src.file("versions.inf3",
             "<product id=\"tarvo\" name=\"Panel\"><keypackages><keypackage>psa</keypackage></keypackages>"
             "<kb_article_upgrade_from_not_supported_versions src=\"http://kb/1\"/>" +
                 rel("r11", "11.0", "10.0", centos7()) + rel("r12", "12.0", "11.5", build("Debian", "12")) +
                 rel("r118", "11.8", "11.0", centos7()) + "</product>");
    auto bm = src.load();
    classify(*bm, {{"tarvo", "11.0"}});
    ASSERT_FALSE(bm->findRelease("r12")->isActual());
    ASSERT_TRUE(bm->findRelease("r118")->isActual());

    // The one warning names the installed 11.0, the reachable 11.8 and the article address from
    // the product file.
    bm->getUpgradeWarnings({"release"}, centos());
    ASSERT_EQ(1u, bm->getUpgradeWarningsList().size());
    EXPECT_EQ(formatText("upgrade_from_not_supported_versions",
                         {"Panel 11.0", "Panel 11.8", "http://kb/1"}),
              bm->getUpgradeWarningsList()[0]);

    // Each call starts the list afresh: the warning from before is gone, and neither an empty tier
    // list nor an unmatched tier adds one.
    bm->getUpgradeWarnings({}, centos());
    EXPECT_TRUE(bm->getUpgradeWarningsList().empty());
    bm->getUpgradeWarnings({"beta"}, centos());
    EXPECT_TRUE(bm->getUpgradeWarningsList().empty());

    // The system warning does not depend on tiers, so it appears even with an empty list.
    bm->getUpgradeWarnings({}, Opsys("Windows-server", "Microsoft", "5.2-sp2", "x86", ""));
    ASSERT_EQ(1u, bm->getUpgradeWarningsList().size());
    EXPECT_EQ(Messages().getMessage("os_win2003_not_supported"), bm->getUpgradeWarningsList()[0]);
}

// Records the walk as text.
class Recorder : public BuildManager::Visitor {
public:
    std::string seen;
    void visitRelease(std::shared_ptr<Release> r) override { seen += "release " + r->id + ", "; }
    void leaveRelease(std::shared_ptr<Release> r) override { seen += "leave " + r->id + ", "; }
    // Adds no separator, unlike the other entries, since the add-on is expected last in the walk.
    void visitAddon(Addon& a) override { seen += "addon " + a.id; }
    void visitBuild(Build& b) override { seen += "build " + b.os_vendor + ", "; }
};

// A release is followed by its builds and its leave call before the next release starts, and
// add-ons come after all releases. The r2 entry shows a CentOS build because the release() helper
// supplies one by default.
TEST_F(BuildManagerTest, VisitorOrder)
{
    src.file("products.inf3", vendors(entry("product", "p", "p.inf3") + entry("addon", "a", "a.inf3")));
    src.file("p.inf3", product("p", release("r1", "1", "", centos7() + build("Debian", "12")) + release("r2", "2")));
    src.file("a.inf3", "<addon><release id=\"a1\"><compatibility_info><compatible product_id=\"p\" "
                       "from_version=\"1\" to_version=\"2\"/></compatibility_info></release></addon>");
    auto bm = src.load();
    Recorder rec;
    bm->accept(rec);
    EXPECT_EQ("release r1, build CentOS, build Debian, leave r1, release r2, build CentOS, leave r2, addon a1",
              rec.seen);
}

TEST_F(BuildManagerTest, SelectionByIds)
{
    auto bm = catalog({{"tarvo", release("t1", "1") + release("t2", "2"), "", ""},
                       {"sso", release("s1", "1"), "", ""}});
    // Selected by hand to show that a call without a product id leaves t2 as the only selection.
    // The later call that names sso adds s1 and keeps t2.
    bm->findRelease("s1")->selected = true;
    bm->checkProductAndReleaseIds("", "t2");
    EXPECT_EQ(std::vector<std::string>{"t2"}, bm->getSelectedReleaseIds());

    bm->checkProductAndReleaseIds("sso", "s1");
    EXPECT_EQ((std::vector<std::string>{"t2", "s1"}), bm->getSelectedReleaseIds());
    EXPECT_TRUE(bm->isProductSelected("sso"));
    bm->unselectProductReleases("sso");
    EXPECT_FALSE(bm->isProductSelected("sso"));
    EXPECT_TRUE(bm->isProductSelected("tarvo"));
    bm->unselectAllReleases();
    EXPECT_TRUE(bm->getSelectedReleaseIds().empty());

    const std::string advice = "\n" + Messages().getMessage("err_no_prod_rel_id_advice") + "\n";
    // An empty product id is reported as the default, tarvo. In the last row t1 does exist, but
    // the unknown product is what gets reported.
    const struct {
        const char* product;
        const char* release;
        std::string text;
    } failures[] = {
        {"", "nope", formatText("err_no_release_id", {"nope", "<default=tarvo>"})},
        {"sso", "nope", formatText("err_no_release_id", {"nope", "sso"})},
        {"mail", "t1", formatText("err_no_product_id", {"mail"})},
    };
    for (const auto& f : failures) {
        try {
            bm->checkProductAndReleaseIds(f.product, f.release);
            // Does not end the test, unlike FAIL(), so the remaining rows still run.
            ADD_FAILURE() << f.release;
        } catch (error& e) {
            EXPECT_EQ(ERR_USER, e.e_class);
            EXPECT_EQ(2, e.supp);
            EXPECT_EQ(f.text + advice, e.getText());
        }
    }
}

TEST_F(BuildManagerTest, LookupsAndLatestRelease)
{
    // t2 and t3 share version 12.5 so that the tie is tested: the first in the catalog is the
    // latest. A product whose only version is 0 has no latest release, and neither has an unknown
    // one.
    auto bm = catalog({{"tarvo", release("t1", "12.0") + release("t2", "12.5") + release("t3", "12.5") +
                                     release("t0", "11.9"),
                        "", ""},
                       {"zero", release("z0", "0"), "", ""},
                       {"sso", release("s1", "1:2.0-3"), "", ""}});
    EXPECT_EQ("t2", bm->getLatestReleaseId("tarvo"));
    EXPECT_EQ("", bm->getLatestReleaseId("zero"));
    EXPECT_EQ("", bm->getLatestReleaseId("none"));
    EXPECT_EQ("tarvo", bm->getProduct("tarvo")->id);
    EXPECT_FALSE(bm->getProduct("none"));
    EXPECT_FALSE(bm->findRelease("none"));

    classify(*bm, {{"tarvo", "12.0"}, {"sso", "1:2.0"}});
    EXPECT_EQ("t1", bm->getInstalledReleaseId("tarvo"));
    EXPECT_EQ("12.0", bm->getInstalledVersion("tarvo"));
    EXPECT_EQ("12.0", bm->getInstalledReleaseVersion("tarvo"));
    // A product that was classified as absent gives empty strings, not an error.
    EXPECT_EQ("", bm->getInstalledReleaseId("zero"));
    EXPECT_EQ("", bm->getInstalledReleaseVersion("zero"));
    // Installed 1:2.0 is not release 1:2.0-3, which still counts as actual.
    EXPECT_EQ("", bm->getInstalledReleaseId("sso"));
    // The installed version is known even though no release in the catalog matches it, so an empty
    // release id does not mean that the product is absent.
    EXPECT_EQ("1:2.0", bm->getInstalledVersion("sso"));

    std::weak_ptr<Release> t3 = bm->findRelease("t3");
    // Only t3 goes and the others keep their order, although t2 has the same version. A pointer
    // that no longer refers to a release throws instead of being ignored.
    bm->eraseRelease(t3);
    EXPECT_EQ("t1 t2 t0 z0 s1", ids(*bm));
    std::weak_ptr<Release> expired;
    EXPECT_THROW(bm->eraseRelease(expired), std::bad_weak_ptr);
}

} // namespace
