/*
 * Checks the decisions made about releases: whether one fits a system, whether an installed
 * version leads to an install, update or upgrade, where a release is shown, which products clash
 * and which add-ons apply. Most tests build small Release, Build and Addon objects by hand and run
 * tables over them; the last two read a package repository, the final one together with a
 * catalogue loaded from XML. Order matters for Release: checkStateFor comes first, because
 * isActual and similar queries raise an internal error before it, and marks, tags and visibility
 * build on the state it stored.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "CatalogFixture.h"
#include "catalog/Addon.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "packages/RepositoryFixture.h"

namespace {

// keypackages is a list of groups of alternative package names, from which
// calculate_current_release finds the installed version. Tests that pass the installed version
// themselves do not depend on the name given here.
std::shared_ptr<Product> aProduct(const std::string& id = "tarvo")
{
    std::shared_ptr<Product> p = std::make_shared<Product>();
    p->id = id;
    p->name = id + " name";
    p->keypackages = {{"psa"}};
    return p;
}

// A release with one build for CentOS 7 x86_64.
std::shared_ptr<Release> aRelease(const std::string& version, const std::string& allowed = "0.1",
                                  const std::string& minor = "0.1.2", const std::string& name = "R")
{
    // allowed sets a lower limit on the installed versions the release can replace, and minor is
    // the lowest one from which the step counts as an update. With the defaults, an installed 11.8
    // under release 12.0 lies above both limits and gives UM_UPDATE.
    std::shared_ptr<Release> r = std::make_shared<Release>(aProduct(), "id-" + version, name, version, allowed, minor);
    r->addBuild(std::make_shared<Build>(r, "Linux", "CentOS", "7", "x86_64", "", "", "b.inf3", ""));
    return r;
}

// Runs f, which has to raise an internal error with supp 3, and returns its text for a closer
// look. If nothing is thrown the test is marked as failed but goes on with an empty string, so a
// text comparison in the caller may fail as well.
template <typename F>
std::string internalErrorText(F f)
{
    try {
        f();
    } catch (error& e) {
        EXPECT_EQ(ERR_INTERNAL, e.e_class);
        EXPECT_EQ(3, e.supp);
        return e.getText();
    }
    ADD_FAILURE() << "no error";
    return std::string();
}

TEST(ReleaseStateTest, ClassificationTable)
{
    // With release 12.0 and minor 11.5, an installed 11.8 or 11.5 gives an update and 11.0 an
    // upgrade, so the limit itself belongs to the update side. The last four rows are not actual
    // for different reasons: 10.0 lies below the allowed 10.1, 9.5 is newer than 9.0, OS version 8
    // has no build, and the epoch in 1:1.0 outranks 12.0, which has none.
    const struct {
        const char* version;
        const char* allowed;
        const char* minor;
        const char* installed;
        const char* osVersion;
        int state;
        int mode;
    } cases[] = {
        {"12.0", "0.1", "0.1.2", "", "7.2", RS_ACTUAL, UM_INSTALL},
        {"12.0", "0.1", "0.1.2", "12.0", "7.2", RS_ACTUAL, UM_UP2DATE},
        {"12.0", "0.1", "11.5", "11.8", "7.2", RS_ACTUAL, UM_UPDATE},
        {"12.0", "0.1", "11.5", "11.5", "7.2", RS_ACTUAL, UM_UPDATE},
        {"12.0", "0.1", "11.5", "11.0", "7.2", RS_ACTUAL, UM_UPGRADE},
        {"10.2", "10.1", "0.1.2", "10.0", "7.2", RS_NOT_ACTUAL, UM_NONE},
        {"9.0", "0.1", "0.1.2", "9.5", "7.2", RS_NOT_ACTUAL, UM_NONE},
        {"12.0", "0.1", "0.1.2", "", "8", RS_NOT_ACTUAL, UM_NONE},
        {"12.0", "0.1", "0.1.2", "1:1.0", "7.2", RS_NOT_ACTUAL, UM_NONE},
    };
    for (const auto& c : cases) {
        auto r = aRelease(c.version, c.allowed, c.minor);
        // The build is for CentOS 7 and still serves 7.2, so the OS versions need not be equal.
        r->checkStateFor(c.installed, centos(c.osVersion));
        EXPECT_EQ(c.state, r->state) << c.version << " over " << c.installed;
        EXPECT_EQ(c.mode, r->update_mode) << c.version << " over " << c.installed;
        EXPECT_EQ(c.installed, r->installed_version);
        EXPECT_EQ(c.state == RS_ACTUAL, r->isActual());
    }
}

TEST(ReleaseStateTest, QueriesBeforeClassificationAreInternalErrors)
{
    auto r = aRelease("12.0", "0.1", "0.1.2", "Panel 12");
    const std::string text = "release Panel 12 installation state not checked yet\n";
    EXPECT_EQ(text, internalErrorText([&] { r->isActual(); }));
    EXPECT_EQ(text, internalErrorText([&] { r->isCurrentlyInstalled(); }));
    EXPECT_EQ(text, internalErrorText([&] { r->getDisplayTag(); }));
    EXPECT_EQ(text, internalErrorText([&] { r->markMicroUpdateAvailable(); }));
    EXPECT_EQ(text, internalErrorText([&] { r->isVisibleIn(1, true); }));
    // This text differs from the one above because getUpdateModeName looks at update_mode and not
    // at the state.
    EXPECT_EQ("release Panel 12: update mode is not calculated.\n",
              internalErrorText([&] { r->getUpdateModeName(); }));
    // Writing the field directly reaches the check for a bad value without checkStateFor, which
    // cannot be relied on to produce such a mode.
    r->update_mode = 7;
    EXPECT_EQ("release Panel 12: update mode have invalid value: 7\n",
              internalErrorText([&] { r->getActionName(); }));

    // Not actual: no update mode to give.
    auto old = aRelease("10.2", "10.1");
    // An installed 10.0 is under the allowed 10.1, so the state is checked but not actual, and
    // getUpdateMode still refuses. The match is on the source position named in the text, which
    // has to agree with Release.cpp.
    old->checkStateFor("10.0", centos());
    EXPECT_NE(std::string::npos, internalErrorText([&] { old->getUpdateMode(); }).find("Release.cpp, line 332."));
}

TEST(ReleaseStateTest, ModeNamesAndMarks)
{
    // Going from 11.8 to 12.0 has the mode "update" but the action "upgrade", while a micro-update
    // of the installed 12.0 is an "update" in both. That mark also turns "up2date" into "update"
    // and gives grade 1; marking a component upgrade as well raises the grade to 2.
    const struct {
        const char* installed;
        bool microUpdate;
        bool componentUpgrade;
        const char* modeName;
        const char* actionName;
        int grade;
    } cases[] = {
        {"", false, false, "install", "install", 0},
        {"11.8", false, false, "update", "upgrade", 0},
        {"1.0", false, false, "upgrade", "upgrade", 0},
        {"12.0", false, false, "up2date", "up2date", 0},
        {"12.0", true, false, "update", "update", 1},
        {"12.0", true, true, "update", "update", 2},
        // Marks count only for the installed release.
        {"11.8", true, true, "update", "upgrade", 0},
    };
    for (const auto& c : cases) {
        auto r = aRelease("12.0", "0.1", "11.5");
        // The marks have to follow this call: markMicroUpdateAvailable fails on an unchecked
        // release, and a mark counts only if the release turns out to be the installed one.
        r->checkStateFor(c.installed, centos());
        if (c.microUpdate)
            r->markMicroUpdateAvailable();
        if (c.componentUpgrade)
            r->markComponentUpgradeAvailable();
        EXPECT_EQ(c.modeName, r->getUpdateModeName()) << c.installed;
        EXPECT_EQ(c.actionName, r->getActionName()) << c.installed;
        EXPECT_EQ(c.grade, r->getUpdateGrade()) << c.installed;
    }
}

TEST(ReleaseStateTest, DisplayTagCautionAndNotInstalledComponents)
{
    auto installed = aRelease("12.0");
    installed->caution = "Back up first";
    installed->display_tag = "release";
    installed->checkStateFor("12.0", centos());
    // For the installed release a fixed tag replaces display_tag and the caution is withheld,
    // though both fields are set.
    EXPECT_EQ("currently installed", installed->getDisplayTag());
    EXPECT_EQ("", installed->getCaution());
    installed->addNotInstalledComponent("dns");
    // The same name twice gives two entries, so a caller that wants unique names has to see to
    // that itself.
    installed->addNotInstalledComponent("dns");
    EXPECT_EQ(2u, installed->not_installed_components.size());

    auto other = aRelease("12.5");
    other->caution = "Back up first";
    other->checkStateFor("12.0", centos());
    // The tag is picked by rank: "stable" when nothing is set, then the release's own tag, then
    // display_tag, which wins over "beta" below.
    EXPECT_EQ("stable", other->getDisplayTag());
    EXPECT_EQ("Back up first", other->getCaution());
    other->tags.assign("beta");
    EXPECT_EQ("beta", other->getDisplayTag());
    other->display_tag = "release";
    EXPECT_EQ("release", other->getDisplayTag());
    // 12.5 is not the installed release, so the component is dropped without an error.
    other->addNotInstalledComponent("dns");
    EXPECT_TRUE(other->not_installed_components.empty());
}

TEST(ReleaseStateTest, VisibilityTable)
{
    // A policy joins the places where a release is hidden with conditions that narrow the hiding.
    // HIDE_FILTERED makes it apply while filtering is on, HIDE_NONFILTERED while it is off, and
    // HIDE_AUTOASSIGNED while the release has no tags of its own. So webFiltered hides the release
    // in the web view with filtering true and shows it with false, and queryAuto stops hiding it
    // once "beta" is assigned.
    const int webFiltered = HIDE_IN_WEB | HIDE_FILTERED;
    const int queryAuto = HIDE_IN_QUERY | HIDE_AUTOASSIGNED;
    const struct {
        int policy;
        const char* tags;  // null: none of its own
        // Being installed overrides the policy: the last two rows differ just in this field and
        // turn from hidden in the three places to visible in them.
        bool installed;
        bool filtering;
        bool cli, web, query;
    } cases[] = {
        {0, nullptr, false, true, true, true, true},
        {webFiltered, nullptr, false, true, true, false, true},
        {webFiltered, nullptr, false, false, true, true, true},
        {HIDE_IN_CLI | HIDE_NONFILTERED, nullptr, false, false, false, true, true},
        {HIDE_IN_CLI | HIDE_NONFILTERED, nullptr, false, true, true, true, true},
        {queryAuto, nullptr, false, true, true, true, false},
        {queryAuto, nullptr, false, false, true, true, false},
        {queryAuto, "beta", false, true, true, true, true},
        {15 | 1792, nullptr, false, true, false, false, false},
        {15 | 1792, nullptr, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        auto r = aRelease("12.0");
        r->hide_policy = c.policy;
        if (c.tags)
            r->tags.assign(c.tags);
        r->checkStateFor(c.installed ? "12.0" : "", centos());
        EXPECT_EQ(c.cli, r->isVisibleIn(HIDE_IN_CLI, c.filtering)) << c.policy;
        EXPECT_EQ(c.web, r->isVisibleIn(HIDE_IN_WEB, c.filtering)) << c.policy;
        EXPECT_EQ(c.query, r->isVisibleIn(HIDE_IN_QUERY, c.filtering)) << c.policy;
    }
}

TEST(ReleaseRecordTest, Printing)
{
    auto p = aProduct();
    Release named(p, "r1", "Panel 12", "12.0", "1", "1");
    Release unnamed(p, "r1", "", "12.0", "1", "1");
    const struct {
        // A build can be printed without a release, since the text comes from its own fields. The
        // part after "under" and the path in brackets are left out when their fields are empty.
        Build build;
        const char* printed;
    } builds[] = {
        {Build(nullptr, "Linux", "CentOS", "7", "x86_64", "", "", "", "true"), "build for Linux CentOS 7 x86_64"},
        {Build(nullptr, "Linux", "Debian", "12", "amd64", "", "korvane", "d/b.inf3", ""),
         "build for Linux Debian 12 amd64 under korvane (d/b.inf3)"},
    };
    std::ostringstream out;
    // The name is printed if there is one, the id otherwise.
    out << named << "|" << unnamed;
    EXPECT_EQ("Panel 12|r1", out.str());
    for (const auto& b : builds) {
        std::ostringstream o;
        o << b.build;
        EXPECT_EQ(b.printed, o.str());
    }
    // The match is exact and case-sensitive: of these texts only "true" marks a build as
    // deprecated.
    const struct {
        const char* text;
        bool deprecated;
    } flags[] = {{"true", true}, {"TRUE", false}, {"yes", false}, {"1", false}, {"", false}};
    for (const auto& f : flags)
        EXPECT_EQ(f.deprecated, Build(nullptr, "", "", "", "", "", "", "", f.text).deprecated) << f.text;
}

TEST(ReleaseRecordTest, ConflictsFollowTheProductList)
{
    auto x = aProduct("x");
    auto y = aProduct("y");
    // Incompatibility is read from the product of the release that is asked, so it works one way.
    // A caller that needs both directions has to ask twice.
    y->incompatible_with = {"x"};
    Release rx(x, "rx", "", "1", "1", "1"), ry(y, "ry", "", "1", "1", "1");
    EXPECT_TRUE(ry.conflictsWith(rx));
    EXPECT_FALSE(rx.conflictsWith(ry));
}

TEST(ReleaseRecordTest, EmptyVersionTextFailsTheRelease)
{
    // The constructor itself rejects the text, so a bad version surfaces while the release is
    // being made and not at a later comparison.
    EXPECT_THROW(Release(aProduct(), "r", "n", "", "1", "1"), error);
    EXPECT_THROW(Release(aProduct(), "r", "n", "1", "", "1"), error);
}

TEST(AddonTest, ApplicabilityTable)
{
    // Both ends of a range belong to it: 10.0 and 10.5 fit, 10.5.1 does not. 9.9 lies between the
    // two ranges and is refused, so they stay separate instead of merging into 9.0 to 10.5. A
    // fitting version of another product does not help.
    const struct {
        const char* version;
        const char* product;
        bool applicable;
    } cases[] = {
        {"10.0", "tarvo", true},   {"10.5", "tarvo", true},  {"10.5.1", "tarvo", false},
        {"10.2", "tarvo", true},   {"9.9", "tarvo", false},  {"9.2", "tarvo", true},
        {"10.2", "other", false},
    };
    Addon addon("mail", "Mail", "1", false);
    addon.addCompatible("tarvo", "9.0", "9.5");
    addon.addCompatible("tarvo", "10.0", "10.5");
    for (const auto& c : cases) {
        Release r(aProduct(c.product), "r", "", c.version, "1", "1");
        EXPECT_EQ(c.applicable, addon.applicableTo(r)) << c.version << " of " << c.product;
    }
    // An add-on without compatibility entries gives an internal error here and not a plain false,
    // so the question needs at least one addCompatible beforehand.
    Addon empty("e", "", "", false);
    EXPECT_NE(std::string::npos,
              internalErrorText([&] { empty.applicableTo(*aRelease("1")); }).find("Addon.cpp, line 56."));
}

TEST(AddonTest, UnparsableBoundNamesTheEntry)
{
    Addon addon("mail", "Mail", "1", false);
    try {
        // The error text starts with the entry and goes on to the reason. The failed entry is not
        // stored, as hasCompatibility confirms at the end.
        addon.addCompatible("tarvo", "10.0", "");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(0u, e.getText().find("Wrong addon's compat info: tarvo  from 10.0 to \n"));
        EXPECT_NE(std::string::npos, e.getText().find(Messages().getMessage("err_empty_version")));
    }
    EXPECT_FALSE(addon.hasCompatibility());
}

TEST(AddonTest, ChangeParentKeepsTheReleaseReachable)
{
    std::shared_ptr<Build> b = std::make_shared<Build>(nullptr, "Linux", "CentOS", "7", "x86_64", "", "", "a", "");
    std::weak_ptr<Release> watch;
    {
        auto r = aRelease("12.0");
        watch = r;
        b->changeParent(r);
        auto r2 = aRelease("12.5");
        // Moving to r2 lets go of r, which therefore expires when the block ends. The build in
        // turn keeps r2 alive after the local pointer to it is gone.
        b->changeParent(r2);
        EXPECT_EQ(r2, b->getRelease());
        // aRelease had already given r2 one build, and the count is still one, so the move does
        // not make the list longer.
        EXPECT_EQ(1u, r2->builds.size());
    }
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(b->getRelease());
    EXPECT_EQ("12.5", b->getRelease()->version.toString());
}

} // namespace

TEST(ReleaseStateTest, InstalledVersionComesFromTheRepository)
{
    fixtures::RepoBuilder b;
    b.offered("psa-offered", "20.0");
    b.installed("psa-second", "1:18.0-3");
    b.installed("psa-second", "1:18.5-1");
    auto r = aRelease("18.5");
    auto product = std::make_shared<Product>(*r->product);
    // The release shares this editable copy of its product, so each new keypackages value below is
    // seen by the next call.
    r->product = product;

    // The first group's name is unknown, the second group's first is
    // unknown too: its next name answers, newest version, without release.
    product->keypackages = {{"psa-missing"}, {"psa-nothing", "psa-second"}};
    EXPECT_EQ("1:18.5", r->calculate_current_release(&b.repo));
    // After an installation the repository also holds offered packages:
    // they are not on the system and say nothing of the installed version.
    product->keypackages = {{"psa-offered"}, {"psa-second"}};
    EXPECT_EQ("1:18.5", r->calculate_current_release(&b.repo));
    product->keypackages = {{"psa-offered"}};
    EXPECT_EQ("", r->calculate_current_release(&b.repo));
    product->keypackages = {{"psa-missing"}};
    EXPECT_EQ("", r->calculate_current_release(&b.repo));

    EXPECT_NE(std::string::npos, internalErrorText([&] { r->calculate_current_release(nullptr); })
                                     .find("An internal error occurred"));
    product->keypackages = {{}};
    // The helper checks the kind of error; the text is not compared here.
    internalErrorText([&] { r->calculate_current_release(&b.repo); });
}

TEST(ReleaseStateTest, BuildManagerClassifiesEveryReleaseAgainstTheRepository)
{
    using namespace xml;
    // checkReleasesState takes no system as an argument and judges against the host. Builds made
    // for the current one keep the expected states the same wherever the test runs.
    const Opsys here = Opsys::current();
    const std::string hereBuild = build(here->vendor, here->version, here->arch);
    CatalogDir src;
    src.file("products.inf3", vendors(entry("product", "panel", "panel/product.inf3")));
    src.file("panel/product.inf3",
             product("panel",
                     release("r10", "10.0", "", hereBuild) + release("r11", "11.0", "", hereBuild) +
                         release("r9", "9.0", "", hereBuild) + release("r12", "12.0", "", centos7())));
    std::unique_ptr<BuildManager> bm = src.load();
    fixtures::RepoBuilder b;
    b.installed("panel-core", "10.0-4");

    bm->checkReleasesState(&b.repo);
    // Keyed by id, so the order of the releases does not matter. An id missing from the catalogue
    // would read as a pair of zeros through operator[].
    std::map<std::string, std::pair<int, int> > seen;
    for (const std::shared_ptr<Release>& r : bm->getReleases()) {
        EXPECT_EQ("10.0", r->installed_version) << r->id;
        seen[r->id] = std::make_pair(r->state, r->update_mode);
    }
    EXPECT_EQ(std::make_pair(int(RS_ACTUAL), int(UM_UP2DATE)), seen["r10"]);
    EXPECT_EQ(std::make_pair(int(RS_ACTUAL), int(UM_UPDATE)), seen["r11"]);
    EXPECT_EQ(std::make_pair(int(RS_NOT_ACTUAL), int(UM_NONE)), seen["r9"]);
    // This release has a build for CentOS 7, which might fit a CentOS host, so its state is
    // checked on other vendors alone.
    if (here->vendor != "CentOS") {
        EXPECT_EQ(std::make_pair(int(RS_NOT_ACTUAL), int(UM_NONE)), seen["r12"]);
    }
}
