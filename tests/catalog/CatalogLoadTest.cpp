/*
 * Checks what BuildManager makes of catalog files and which errors it ends with. The tests write
 * an entry file and the files it refers to into a CatalogDir, load it, and compare releases,
 * builds and add-ons, or the class, code and text of the error. Table tests take a new directory
 * for each case, so no file is left over from the one before. The last group reads through
 * FileFetcher from a local path, a silent server and a server answering 404. Locale, required
 * version and pause function are process-wide state, which the tests that change them reset before
 * they end.
 */
#include <gtest/gtest.h>

#include "CatalogFixture.h"
#include "fetch/Downloader.h"
#include "fetch/FileFetcher.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Text.h"
#include "catalog/RequiredVersion.h"
#include "common/LogCapture.h"
#include "support/DeepXml.h"
#include "support/HttpServer.h"
#include "support/SilentServer.h"

namespace {

using namespace xml;

// GoogleTest builds a new fixture object for each test, so src starts as an empty directory every
// time.
class CatalogLoadTest : public ::testing::Test {
protected:
    CatalogDir src;


    // The error the load ends with; fails the test when it succeeds.
    error loadError(const std::string& entry = std::string())
    {
        try {
            src.load(entry);
        } catch (error& e) {
            return e;
        }
        // ADD_FAILURE records the failure and goes on, which lets this non-void function return a
        // value; FAIL would not compile here. The caller then compares against a default error and
        // may report further mismatches.
        ADD_FAILURE() << "the catalog loaded";
        return error();
    }
};

TEST_F(CatalogLoadTest, NoEntryFileListsEveryCandidate)
{
    error e = loadError();
    EXPECT_EQ(ERR_REPOSITORY, e.e_class);
    // With no entry name both candidates are tried, products.inf3 first and then versions.inf3.
    // Failures at this level carry supp 2, while the checks in ProductFileErrors expect 3.
    EXPECT_EQ(2, e.supp);
    std::string text = e.getText();
    const std::string lead = Messages().getMessage("err_read_prodsinfo");
    // Position 0 means the text starts with this line, so nothing may come before the first
    // candidate.
    EXPECT_EQ(0u, text.find(lead + "products.inf3: " + formatText("err_misfile", {src.path("products.inf3")})));
    size_t second = text.find("\n" + lead + "versions.inf3: ");
    // Has to be fatal: second is the start of the next search, which ties the reason to the
    // versions.inf3 line.
    ASSERT_NE(std::string::npos, second) << text;
    EXPECT_NE(std::string::npos, text.find(formatText("err_misfile", {src.path("versions.inf3")}), second));
}

// The message names the file it could not read and gives the reason in the
// operator's language, with nothing left in English.
TEST_F(CatalogLoadTest, UnreadableSourceSpeaksTheOperatorsLanguage)
{
    for (const char* locale : {"de_DE.UTF-8", "ru_RU.UTF-8", "zh_CN.UTF-8"}) {
        // Changes the language for the whole process, so lead has to be fetched after it.
        Messages().setLocale(locale);
        std::string text = loadError("products.inf3").getText();
        // Drops trailing newlines so that the exact comparison sees only the message. Text made
        // only of newlines becomes empty, since npos + 1 wraps to 0.
        text.erase(text.find_last_not_of('\n') + 1);
        const std::string lead = Messages().getMessage("err_read_prodsinfo");
        EXPECT_EQ(text, lead + "products.inf3: " + formatText("err_misfile", {src.path("products.inf3")})) << locale;
        EXPECT_EQ(std::string::npos, text.find("Can't")) << text;
        EXPECT_EQ(std::string::npos, text.find("Failed to read")) << text;
        EXPECT_EQ(std::string::npos, text.find("was not found")) << text;
        // Doubled or stray spaces around a colon would hint that a part of the message came out
        // empty.
        EXPECT_EQ(std::string::npos, text.find(":  ")) << text;
        EXPECT_EQ(std::string::npos, text.find(" : ")) << text;
    }
    // Later tests compare English text, for example the word package in
    // AMissingCatalogIsNamedAsACatalogFile, so the locale must not leak out of this test. The
    // checks above are non-fatal, so a mismatch does not skip this line.
    Messages().setLocale("en_US");
}

TEST_F(CatalogLoadTest, SingleProductCatalog)
{
    src.file("versions.inf3",
             "<product id=\"tarvo\" name=\"Tarvo Panel\" hidden_to_install=\"yes\">\n"
             "<keypackages><keypackage>psa</keypackage><upgrade_code>U1</upgrade_code></keypackages>\n"
             "<keypackages><keypackage>psa-2</keypackage><product_code>P1</product_code></keypackages>\n"
             "<product_site src=\"http://example.org\"/><active_icon/>\n" +
                 release("r1", "12.0", "tags=\"release,stable\" details_url=\"http://d/[lang]\" "
                                       "whp_api_version=\"1.2\"",
                         "<caution>Read this first</caution>" + centos7()) +
                 "</product>\n");
    auto bm = src.load();
    ASSERT_EQ(1u, bm->getReleases().size());
    const Release& r = *bm->getReleases()[0];
    const Product& p = *r.product;
    EXPECT_EQ("tarvo", p.id);
    EXPECT_EQ("Tarvo Panel", p.name);
    EXPECT_TRUE(p.hidden_to_install);
    // Each keypackages element stays a group of its own, while the upgrade and product codes found
    // in the groups end up in flat lists on the product.
    EXPECT_EQ((std::vector<std::vector<std::string> >{{"psa"}, {"psa-2"}}), p.keypackages);
    EXPECT_EQ(std::vector<std::string>{"U1"}, p.upgrade_codes);
    EXPECT_EQ(std::vector<std::string>{"P1"}, p.product_codes);
    EXPECT_EQ("http://example.org", p.product_site);
    // active_icon is present but has no src, which gives an empty string and not an error.
    EXPECT_EQ("", p.active_icon);
    EXPECT_EQ("Release r1", r.name);
    EXPECT_EQ("12.0", r.version.toString());
    // The file sets no minor_update_from. With upgrade_allowed_from 0.1, written by release(), the
    // expected value is 0.1.2; an explicit attribute wins, as t2 shows in the next test.
    EXPECT_EQ("0.1.2", r.minor_update_from.toString());
    EXPECT_EQ("http://d/[lang]", r.details_url);
    EXPECT_EQ("1.2", r.whp_api_version);
    EXPECT_EQ("Read this first", r.caution);
    EXPECT_TRUE(r.tags.contains("release"));
    EXPECT_EQ(1u, r.builds.size());
    EXPECT_EQ("build.inf3", r.builds[0]->config);
    // Compares the pointers: the build must lead back to the very release that holds it, not to an
    // equal copy.
    EXPECT_EQ(bm->getReleases()[0], r.builds[0]->getRelease());
}

TEST_F(CatalogLoadTest, VendorsListWithProductsAndAddons)
{
    // One listing mixes three kinds of entry with an element the loader does not know. The unknown
    // one must be passed over without ending the load, since plain and sso come after it.
    src.file("products.inf3",
             vendors(entry("product", "tarvo", "tarvo/versions.inf3", "hidden_to_install=\"maybe\"",
                           "<incompatible_with prod_id=\"other\"/><incompatible_with prod_id=\"third\"/>") +
                     entry("lazy_addon", "lz", "addons/lz.inf3") + "<unknown id=\"x\"/>\n" +
                     entry("addon", "plain", "addons/plain.inf3") +
                     entry("product", "sso", "sso/versions.inf3")));
    src.file("tarvo/versions.inf3",
             product("tarvo", release("t1", "12.0", "",
                                      build("CentOS", "7", "x86_64", "patches=\"mu/list.xml\"", "x.inf3") +
                                          build("Debian", "9", "x86_64", "deprecated=\"TRUE\"")) +
                                  release("t2", "12.5", "minor_update_from=\"12.1\"")));
    src.file("sso/versions.inf3", product("sso", release("s1", "1.0")));
    const std::string compat = "<compatibility_info><compatible product_id=\"tarvo\" from_version=\"12.0\" "
                               "to_version=\"12.9\"/></compatibility_info>";
    src.file("addons/lz.inf3", "<addon><release id=\"lz1\" version=\"1\">" + compat + centos7() +
                                   "</release></addon>");
    src.file("addons/plain.inf3", "<addon><release id=\"pl1\">" + compat + "</release></addon>");

    auto bm = src.load();
    std::vector<std::string> ids;
    for (auto& r : bm->getReleases())
        ids.push_back(r->id);
    // Releases come out in listing order and, within a product, in file order. The add-on releases
    // lz1 and pl1 are kept apart in getAddons().
    EXPECT_EQ((std::vector<std::string>{"t1", "t2", "s1"}), ids);
    const Release& t1 = *bm->findRelease("t1");
    // The product file carries no name, so the one from the listing is used.
    EXPECT_EQ("tarvo name", t1.product->name);
    // The value maybe here and TRUE in the second build both read as false, whereas yes in
    // SingleProductCatalog reads as true.
    EXPECT_FALSE(t1.product->hidden_to_install);
    EXPECT_EQ((std::vector<std::string>{"other", "third"}), t1.product->incompatible_with);
    // Both releases of the file share one Product object.
    EXPECT_EQ(t1.product, bm->findRelease("t2")->product);
    EXPECT_EQ("12.1", bm->findRelease("t2")->minor_update_from.toString());
    // Paths of a product file are relative to its directory.
    EXPECT_EQ("tarvo/x.inf3", t1.builds[0]->config);
    EXPECT_EQ("tarvo", t1.builds[0]->dir);
    EXPECT_EQ(std::vector<std::string>{"tarvo/mu/list.xml"}, t1.builds[0]->patches);
    EXPECT_FALSE(t1.builds[1]->deprecated);
    EXPECT_TRUE(bm->findRelease("s1")->product->incompatible_with.empty());

    ASSERT_EQ(2u, bm->getAddons().size());
    EXPECT_EQ("lz1", bm->getAddons()[0]->id);
    EXPECT_TRUE(bm->getAddons()[0]->lazy);
    EXPECT_EQ("addons/build.inf3", bm->getAddons()[0]->builds[0]->config);
    // A build of an add-on has no release to point back to, so callers of getRelease() must be
    // ready for null.
    EXPECT_FALSE(bm->getAddons()[0]->builds[0]->getRelease());
    EXPECT_EQ("pl1", bm->getAddons()[1]->id);
    EXPECT_FALSE(bm->getAddons()[1]->lazy);
    // Unlike a product release, an add-on release without builds is kept.
    EXPECT_TRUE(bm->getAddons()[1]->builds.empty());
}

TEST_F(CatalogLoadTest, AProductFileWithoutANameIsNamedAfterItsProduct)
{
    // No listing is involved, so the name can only come from the id. It is not plain
    // capitalisation: tarvo gives Tarvo, sso gives ZUZ and p stays p.
    const struct {
        const char* id;
        const char* name;
    } cases[] = {{"tarvo", "Tarvo"}, {"sso", "ZUZ"}, {"p", "p"}};
    for (const auto& c : cases) {
        CatalogDir dir;
        dir.file("versions.inf3", product(c.id, release("r1", "1.0")));
        auto bm = dir.load();
        ASSERT_EQ(1u, bm->getReleases().size()) << c.id;
        EXPECT_EQ(c.name, bm->getReleases()[0]->product->name) << c.id;
    }
}

TEST_F(CatalogLoadTest, ReleasesWithoutBuildsAreDropped)
{
    // An element named build_1 does not count as a build, so only_build_1 is dropped just like
    // empty.
    src.file("versions.inf3",
             product("p", release("empty", "1.0", "", "") +
                              release("only_build_1", "1.1", "", "<build_1 os_name=\"Linux\"/>") +
                              release("full", "2.0")));
    auto bm = src.load();
    ASSERT_EQ(1u, bm->getReleases().size());
    EXPECT_EQ("full", bm->getReleases()[0]->id);

    // The one release is dropped here, yet the load succeeds with an empty list; a file with no
    // release element at all fails with err_inf3_norel in ProductFileErrors.
    CatalogDir other;
    other.file("versions.inf3", product("p", release("empty", "1.0", "", "")));
    // A dropped release still counts as a release of the file.
    EXPECT_TRUE(other.load()->getReleases().empty());
}

TEST_F(CatalogLoadTest, ProductFileErrors)
{
    const std::string kp = "<keypackages><keypackage>k</keypackage></keypackages>";
    // A missing id and an empty one give the same error. In the case "first group empty" a valid
    // group follows, so the first group decides, not whether some group has a package.
    const struct {
        const char* name;
        std::string content;
        const char* id;
    } cases[] = {
        {"no id", "<product>" + kp + release("r", "1") + "</product>", "err_inf3_noid"},
        {"empty id", "<product id=\"\">" + kp + release("r", "1") + "</product>", "err_inf3_noid"},
        {"other root", "<products id=\"p\"/>", "err_inf3_nonprod"},
        {"no root", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "err_inf3_root"},
        {"first group empty",
         "<product id=\"p\"><keypackages/>" + kp + release("r", "1") + "</product>", "err_prod_keypkg"},
        {"no groups", "<product id=\"p\">" + release("r", "1") + "</product>", "err_prod_keypkg"},
        {"no releases", "<product id=\"p\">" + kp + "</product>", "err_inf3_norel"},
    };
    for (const auto& c : cases) {
        CatalogDir dir;
        dir.file("products.inf3", vendors(entry("product", "p", "p/versions.inf3")));
        // file() returns the full path, which is what the messages are expected to quote.
        std::string path = dir.file("p/versions.inf3", c.content);
        try {
            dir.load();
            ADD_FAILURE() << c.name;
        } catch (error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class) << c.name;
            EXPECT_EQ(3, e.supp) << c.name;
            // The whole text is compared: just the message and a newline, without the
            // err_read_prodsinfo lead that an unreadable entry file gets.
            EXPECT_EQ(formatText(c.id, {path}) + "\n", e.getText()) << c.name;
        }
    }
}

TEST_F(CatalogLoadTest, UnparsableProductFileNamesTheParserError)
{
    src.file("products.inf3", vendors(entry("product", "p", "p/versions.inf3")));
    std::string path = src.file("p/versions.inf3", "<product id=\"p\">\n<release>\n</product>\n");
    error e = loadError();
    TiXmlDocument raw;
    // Parses the same file directly to get the parser's own wording, so the expectation does not
    // depend on how TinyXML phrases the error.
    raw.LoadFile(path.c_str());
    EXPECT_EQ(formatText("err_inf3_parse", {path, raw.ErrorDesc()}) + "\n", e.getText());
}

TEST_F(CatalogLoadTest, DeeplyNestedFileIsAParseErrorNamingIt)
{
    for (const auto& deep : deepXmlTexts("<vendors>")) {
        for (const char* file : {"products.inf3", "p/versions.inf3"}) {
            CatalogDir dir;
            dir.file("products.inf3", vendors(entry("product", "p", "p/versions.inf3")));
            // For products.inf3 this second write takes the place of the valid listing; for
            // p/versions.inf3 the listing stays and leads the loader to the deep file.
            std::string path = dir.file(file, deep.text);
            try {
                dir.load();
                ADD_FAILURE() << deep.name << ": " << file;
            } catch (error& e) {
                EXPECT_EQ(ERR_REPOSITORY, e.e_class) << file;
                EXPECT_NE(std::string::npos, e.getText().find(path)) << e.getText();
            }
        }
    }
}

TEST_F(CatalogLoadTest, MissingAttributeNamesFileAndPosition)
{
    // The file built below has product in row 1, keypackages in row 2, an empty row 3 and release
    // in row 4, column 1. The build line is row 5 and starts after two spaces, hence column 3.
    // Changing that layout means changing these positions.
    const struct {
        const char* releaseAttrs;
        const char* buildLine;
        const char* id;
        const char* position;  // filled with the file path where it holds %s
    } cases[] = {
        {"name=\"n\" version=\"1\" upgrade_allowed_from=\"1\"", "", "err_inf3_relid", " (row 4, col 1)"},
        {"id=\"r\" name=\"n\" upgrade_allowed_from=\"1\"", "", "err_inf3_relver", " (row 4, col 1)"},
        {"id=\"r\" name=\"n\" version=\"1\"", "", "err_inf3_upgalw", " (row 4, col 1)"},
        {"id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\"",
         "  <build os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" config=\"c\"/>\n",
         "err_inf3_osname", " (%s: row 5, col 3)"},
        {"id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\"",
         "  <build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" config=\"c\"/>\n",
         "err_inf3_osarch", " (%s: row 5, col 3)"},
        {"id=\"r\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\"",
         "  <build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\"/>\n",
         "err_inf3_bcfg", " (%s: row 5, col 3)"},
    };
    for (const auto& c : cases) {
        CatalogDir dir;
        std::string path = dir.file("versions.inf3",
                                    std::string("<product id=\"p\">\n") +
                                        "<keypackages><keypackage>k</keypackage></keypackages>\n\n" +
                                        "<release " + c.releaseAttrs + ">\n" + c.buildLine + "</release>\n" +
                                        "</product>\n");
        // Build errors repeat the path inside the position, release errors do not; their text has
        // no %s to fill.
        std::string position = formatMessage(c.position, {path});
        try {
            dir.load();
            ADD_FAILURE() << c.id;
        } catch (error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class);
            EXPECT_EQ(formatText(c.id, {path, position}) + "\n", e.getText()) << c.id;
            // The equality above would also hold if the message dropped its arguments, because
            // both sides use the same template. These two checks make sure that path and position
            // really show up.
            EXPECT_NE(std::string::npos, e.getText().find(path)) << c.id;
            EXPECT_NE(std::string::npos, e.getText().find(position)) << c.id;
        }
    }
}

TEST_F(CatalogLoadTest, XmlLayerFaultsBecomeCantParse)
{
    // Rows and columns follow from the strings. vendors() puts the entry in row 3, and the newline
    // in its body moves incompatible_with to row 4, column 1. In the last case the product tag
    // takes 16 characters and keypackages 13, so keypackage starts at column 30.
    const struct {
        const char* name;
        std::string products;
        std::string product;
        std::string message;
    } cases[] = {
        {"vendor without products", "<vendors><vendor/></vendors>", "",
         "There is no child element 'products' in tag 'vendor'"},
        {"incompatible_with without prod_id",
         vendors(entry("product", "p", "p.inf3", "", "\n<incompatible_with/>")), "",
         "There is no attribute 'prod_id' in element incompatible_with (row:4 col:1)"},
        {"keypackage without text", vendors(entry("product", "p", "p.inf3")),
         "<product id=\"p\"><keypackages><keypackage/></keypackages></product>",
         "Text node not found in element 'keypackage' (row:1 col:30)"},
    };
    for (const auto& c : cases) {
        CatalogDir dir;
        std::string entryPath = dir.file("products.inf3", c.products);
        // Written even when the content is empty; in those cases the load already fails in the
        // listing, and the entry file is the one to be named.
        std::string productPath = dir.file("p.inf3", c.product);
        try {
            dir.load();
            ADD_FAILURE() << c.name;
        } catch (error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class) << c.name;
            // These errors carry supp 2 even when the cause sits in the product file.
            EXPECT_EQ(2, e.supp) << c.name;
            std::string file = c.product.empty() ? entryPath : productPath;
            EXPECT_EQ("Can't parse " + file + ": " + c.message + "\n", e.getText()) << c.name;
        }
    }
}

TEST_F(CatalogLoadTest, UnsupportedEntryRoot)
{
    // Naming the entry bypasses the default candidates. The file is well-formed, so it is the root
    // element that gets it rejected.
    src.file("catalog.xml", "<something/>");
    EXPECT_EQ("Unsupported config file\n", loadError("catalog.xml").getText());
}

TEST_F(CatalogLoadTest, HideTagsWords)
{
    // Words may be split by commas, spaces or both. The row none,bogus,Web expects 0 although
    // lower-case web sets a bit in the first row, and an empty attribute also gives 0.
    const struct {
        const char* text;
        int policy;
    } cases[] = {
        {"cli, web", HIDE_IN_CLI | HIDE_IN_WEB},
        {"interactive", 3},
        {"all,filtered", 15 | HIDE_FILTERED},
        {"inanycase", 1792},
        {"query autoassigned", HIDE_IN_QUERY | HIDE_AUTOASSIGNED},
        {"none,bogus,Web", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        CatalogDir dir;
        dir.file("versions.inf3", product("p", release("r", "1", std::string("hide_tags=\"") + c.text + "\"")));
        // The manager returned by load() is a temporary that lives to the end of the expression,
        // long enough for the comparison.
        EXPECT_EQ(c.policy, dir.load()->getReleases()[0]->hide_policy) << c.text;
    }
}

TEST_F(CatalogLoadTest, BestWithTable)
{
    src.file("versions.inf3",
             product("p", release("r", "1", "",
                                  centos7() + "<compatibility_info><best_with product_id=\"sso\">"
                                              "<version>1.0</version><version>1.1</version></best_with>"
                                              "<best_with product_id=\"x\"><version>2</version></best_with>"
                                              "</compatibility_info>")));
    auto bm = src.load();
    const auto& bw = bm->getReleases()[0]->best_with;
    // There is one entry per version element, so sso is counted twice: the container keeps
    // duplicate keys.
    EXPECT_EQ(2u, bw.count("sso"));
    EXPECT_EQ(1u, bw.count("x"));

    CatalogDir bad;
    bad.file("versions.inf3",
             product("p", release("r", "1", "",
                                  centos7() + "<compatibility_info><best_with><version>1</version>"
                                              "</best_with></compatibility_info>")));
    try {
        bad.load();
        FAIL();
    } catch (error& e) {
        EXPECT_EQ("Empty prod_id in best_with\n", e.getText());
        // This error has class 0 and not ERR_REPOSITORY, so a handler that sorts errors by class
        // does not see it as a repository error.
        EXPECT_EQ(0, e.e_class);
    }
}

TEST_F(CatalogLoadTest, BrokenAddonFileKeepsWhatWasRead)
{
    src.file("products.inf3", vendors(entry("product", "p", "p.inf3") + entry("addon", "a", "a.inf3") +
                                      entry("addon", "b", "b.inf3") + entry("addon", "c", "c.inf3")));
    src.file("p.inf3", product("p", release("r", "1")));
    const std::string compat = "<compatibility_info><compatible product_id=\"p\" from_version=\"1\" "
                               "to_version=\"2\"/></compatibility_info>";
    // a1 is complete, a2 has an empty compatibility_info and a3 is valid again, which shows that
    // reading does not resume after a2.
    src.file("a.inf3", "<addon><release id=\"a1\">" + compat + centos7() +
                           "</release><release id=\"a2\"><compatibility_info/></release>"
                           "<release id=\"a3\">" + compat + "</release></addon>");
    // The build gives only os_name; a missing os_arch or config is an error in
    // MissingAttributeNamesFileAndPosition.
    src.file("b.inf3", "<addon><release id=\"b1\">" + compat +
                           "<build os_name=\"Linux\"/></release></addon>");
    // c1 has no to_version, and c2 is valid but comes too late to be read.
    src.file("c.inf3", "<addon><release id=\"c1\"><compatibility_info><compatible product_id=\"p\" "
                       "from_version=\"1\"/></compatibility_info></release>"
                       "<release id=\"c2\">" + compat + "</release></addon>");
    Log::reset();
    // No error comes out of load(): a broken add-on file ends only its own reading, while a broken
    // product file ends the whole load.
    auto bm = src.load();
    std::vector<std::string> ids;
    for (auto& a : bm->getAddons())
        ids.push_back(a->id);
    // a: a2 has no entries, the rest of a is skipped; b: the add-on is in
    // the list before its broken build; c: an empty bound stops at c1.
    EXPECT_EQ((std::vector<std::string>{"a1", "b1"}), ids);
    EXPECT_TRUE(bm->getAddons()[1]->builds.empty());
    EXPECT_EQ(1u, bm->getReleases().size());
}

TEST_F(CatalogLoadTest, UnsafeCatalogPathsAreRefused)
{
    // Covers references in the listing, and config and patches in a product file. The reference
    // p/../../versions.inf3 goes down one level and up two, so it leaves the source. The patches
    // case, taken from p/, gives p/x/../../mu.xml, which is mu.xml in the source root, and is
    // refused all the same.
    const struct {
        const char* name;
        std::string products;
        std::string product;
    } cases[] = {
        {"absolute reference", vendors(entry("product", "p", "/etc/passwd")), ""},
        {"dotdot reference", vendors(entry("product", "p", "../outside/versions.inf3")), ""},
        {"dotdot inside reference", vendors(entry("product", "p", "p/../../versions.inf3")), ""},
        {"dotdot addon reference", vendors(entry("addon", "a", "..")), ""},
        {"dotdot config", vendors(entry("product", "p", "p/v.inf3")),
         product("p", release("r", "1", "", build("CentOS", "7", "x86_64", "", "../../etc/b.inf3")))},
        {"absolute config", vendors(entry("product", "p", "p/v.inf3")),
         product("p", release("r", "1", "", build("CentOS", "7", "x86_64", "", "/etc/b.inf3")))},
        {"dotdot patches", vendors(entry("product", "p", "p/v.inf3")),
         product("p", release("r", "1", "", build("CentOS", "7", "x86_64", "patches=\"x/../../mu.xml\"")))},
    };
    for (const auto& c : cases) {
        CatalogDir dir;
        dir.file("products.inf3", c.products);
        // Cases with no product text are refused in the listing, so p/v.inf3 is not needed and
        // products.inf3 is the file to blame.
        if (!c.product.empty())
            dir.file("p/v.inf3", c.product);
        try {
            dir.load();
            ADD_FAILURE() << c.name;
        } catch (error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class) << c.name;
            std::string from = dir.path(c.product.empty() ? "products.inf3" : "p/v.inf3");
            // Only the beginning is fixed: it must name the file that holds the path, not the file
            // the path leads to.
            EXPECT_EQ(0u, e.getText().find("Refused a path of the catalog file " + from + ":\n"))
                << c.name << ": " << e.getText();
        }
    }
    // Names that merely contain dots are fine.
    CatalogDir ok;
    ok.file("products.inf3", vendors(entry("product", "p", "p..x/v.inf3")));
    ok.file("p..x/v.inf3", product("p", release("r", "1", "", build("CentOS", "7", "x86_64", "", "..b.inf3"))));
    // Neither p..x nor ..b.inf3 is a parent directory step, and the two are joined like other
    // names.
    EXPECT_EQ("p..x/..b.inf3", ok.load()->getReleases()[0]->builds[0]->config);
}

TEST_F(CatalogLoadTest, RequiredProgramVersionStopsTheLoad)
{
    src.file("products.inf3", "<vendors><required_quillomat version=\"3.17.25\" binary_name=\"qi\"/>"
                              "<vendor><products/></vendor></vendors>");
    EXPECT_THROW(src.load(), RequiredVersion::NeedSelfUpgrade);
    EXPECT_EQ("3.17.25", RequiredVersion::requiredVersion);
    // The version is left in a static member, where code that catches the exception can read it.
    // It outlives the test, so it is cleared here.
    RequiredVersion::requiredVersion.clear();
}

} // namespace

namespace {

TEST(CatalogThroughFetcherTest, LocalSourceThroughTheFileFetcher)
{
    CatalogDir src;
    src.file("products.inf3", xml::vendors(xml::entry("product", "p", "p/versions.inf3")));
    src.file("p/versions.inf3", xml::product("p", xml::release("r", "1")));
    TempDir target;
    // The source URL names the entry file itself, and p/versions.inf3 must still be found beside
    // it.
    FileFetcher fetcher(SourceUrl(src.path("products.inf3")), target.path());
    BuildManager bm(fetcher, "products.inf3");
    ASSERT_EQ(1u, bm.getReleases().size());
    EXPECT_EQ("p/build.inf3", bm.getReleases()[0]->builds[0]->config);
}

// retryPause is a plain function pointer and cannot carry state, so the count is kept in a global.
// countPause() returns at once, which also spares the test the real wait.
int pausesTaken = 0;
void countPause(int)
{
    ++pausesTaken;
}

// A server that takes the connection and never answers costs one retry of
// the first candidate; the second is not tried again, and the error names
// the update source once, not a package.
TEST(CatalogThroughFetcherTest, ASilentServerIsGivenUpOnceForTheWholeCheck)
{
    SilentServer server;
    TempDir target;
    // Declared before the load so that it sees the download lines checked below.
    LogCapture log;
    // Leaves room for more than one retry, so a single counted pause shows that the silence cut
    // the retries short.
    Downloader::retryCount = 3;
    // Kept to be put back at the end, since the pause function is shared by later downloads.
    void (*pause)(int) = Downloader::retryPause;
    Downloader::retryPause = &countPause;
    pausesTaken = 0;
    FileFetcher fetcher(SourceUrl(server.url() + "/"), target.path());
    // Keeps the wait short, and must match the 1 given to silentSourceText() below.
    fetcher.stallSeconds = 1;
    std::string text;
    try {
        BuildManager bm(fetcher, "");
        ADD_FAILURE() << "the catalog loaded";
    } catch (error& e) {
        text = e.getText();
    }
    std::string silent = Downloader::silentSourceText(server.url() + "/", 1);
    const std::string lead = Messages().getMessage("err_read_prodsinfo");
    EXPECT_EQ(0u, text.find(lead + "products.inf3: " + silent)) << text;
    // Looks for a second occurrence by starting at silent.size(). That skips the first one only
    // because silent is longer than the lead and file name in front of it; a shorter text would be
    // found again.
    EXPECT_EQ(std::string::npos, text.find(silent, silent.size())) << text;
    EXPECT_EQ(std::string::npos, text.find("versions.inf3")) << text;
    EXPECT_EQ(1, pausesTaken);
    // The quote and the words after the name limit the match to download lines, so a mere mention
    // of the file elsewhere in the log does not count.
    EXPECT_TRUE(log.has("/products.inf3' to file")) << log.text();
    EXPECT_FALSE(log.has("/versions.inf3' to file")) << "a second wait";

    // Copies made for the build files share what was learnt.
    FileFetcher copy(fetcher);
    // The copy has not contacted the server itself, yet it must throw, and the log must show no
    // download attempt for build.inf3.
    EXPECT_THROW(copy.getFile("p/build.inf3", ""), error);
    EXPECT_FALSE(log.has("/build.inf3' to file"));
    // Reached even when a check above fails, because the EXPECT macros do not leave the test.
    Downloader::retryPause = pause;
}

// A server without a catalog: each candidate's line names the catalog file
// it could not download, none calls it a package.
TEST(CatalogThroughFetcherTest, AMissingCatalogIsNamedAsACatalogFile)
{
    // Gives each request a prompt 404. An answering server is not given up, so the second
    // candidate is asked for as well, unlike with the silent one.
    HttpServer server([](const HttpServer::Request&) {
        HttpServer::Response r;
        r.status = 404;
        return r;
    });
    TempDir target;
    FileFetcher fetcher(SourceUrl(server.url("/dist/")), target.path());
    std::string text;
    try {
        BuildManager bm(fetcher, "");
        ADD_FAILURE() << "the catalog loaded";
    } catch (error& e) {
        text = e.getText();
    }
    const std::string lead = Messages().getMessage("err_read_prodsinfo");
    for (const char* name : {"products.inf3", "versions.inf3"}) {
        const std::string line =
            lead + name + ": " + formatText("err_catalog_dwnld", {server.url("/dist/") + name, ""});
        EXPECT_NE(std::string::npos, text.find(line)) << text;
    }
    EXPECT_EQ(std::string::npos, text.find("package")) << text;
}

} // namespace
