/*
 * Checks what is reported when releases of different products are selected together. Catalogue
 * files are written through CatalogDir and loaded, the releases get their state and their selected
 * flag, and accept then leads a ReleasesCompatibilityChecker through the catalogue, where it
 * gathers error text, warning text and structured notices. The state has to be set before accept,
 * since an unchecked release ends the pass with an internal error. The message locale is
 * process-wide, so the test that changes it sets it back to English at its end.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "CatalogFixture.h"
#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "common/error.h"
#include "messages/Locales.h"
#include "messages/Messages.h"

namespace {

using namespace xml;

// Makes a release body that names the versions of another product the release works best with. The
// CentOS 7 build is appended because the tests classify releases for centos(), and a release
// without a fitting build would not be actual.
std::string bestWith(const std::string& product, const std::vector<std::string>& versions)
{
    std::string s = "<compatibility_info><best_with product_id=\"" + product + "\">";
    for (const std::string& v : versions)
        s += "<version>" + v + "</version>";
    return s + "</best_with></compatibility_info>\n" + centos7();
}

// This goes into the product's entry in products.inf3 and not into its versions file, so the clash
// belongs to the product and not to one release.
std::string incompatible(const std::string& product)
{
    return "<incompatible_with prod_id=\"" + product + "\"/>";
}

// "product:version[entry;entry]" per notice, entries "id,description,best,selected".
std::string noticesText(const std::vector<BestWithNotice>& notices)
{
    // One flat string lets a single comparison cover the order, number and fields of the notices.
    // Commas part the fields, each entry ends with a semicolon, the last one too, and no notices
    // give an empty string.
    std::string s;
    for (const BestWithNotice& n : notices) {
        s += n.productId + "," + n.description + "," + n.version + "[";
        for (const BestWithNotice::Entry& e : n.entries)
            s += e.productId + "," + e.description + "," + e.bestVersion + "," + e.selectedVersion + ";";
        s += "]";
    }
    return s;
}

// The product that lists the other is named first, so the two directions give two different
// sentences.
const std::string A_AND_B = "The products 'a name' and 'b name' cannot be installed on the same server.";
const std::string B_AND_A = "The products 'b name' and 'a name' cannot be installed on the same server.";

TEST(ReleasesCompatibilityCheckerTest, FindingsAndTexts)
{
    // Hides the catalogue's own Product inside this test; r->product below still has the
    // catalogue's type.
    struct Product {
        std::string id, releases, entryBody;
    };
    // installed maps a product id to a version, and a product absent from it counts as not
    // installed; selected holds release ids. Two errors are parted by a line break, while each
    // warning starts with one, hence the leading "\n" in the expected texts.
    const struct Case {
        const char* what;
        std::vector<Product> products;
        std::map<std::string, std::string> installed;
        std::vector<std::string> selected;
        // B1 at 11.5 is neither 11.0 nor 12.0, so the warning names the highest listed version,
        // 12.0; selecting 11.0 is enough to keep it silent. A list holding just 0.0 yields
        // nothing, and neither does a link held by A2 while A1 is selected. A release short of two
        // products gives two warning lines but one notice with two entries.
        std::string error, warning, notices;
    } cases[] = {
        {"one side lists the other",
         {{"a", release("A1", "12.0"), incompatible("b")}, {"b", release("B1", "11.5"), ""}},
         {}, {"A1", "B1"}, A_AND_B, "", ""},
        {"both list each other",
         {{"a", release("A1", "12.0"), incompatible("b")}, {"b", release("B1", "11.5"), incompatible("a")}},
         {}, {"A1", "B1"}, A_AND_B + "\n" + B_AND_A, "", ""},
        {"the other is installed",
         {{"a", release("A1", "12.0"), incompatible("b")}, {"b", release("B1", "11.5"), ""}},
         {{"b", "11.5"}}, {"A1", "B1"}, "", "", ""},
        {"an installed release is not compared at all",
         {{"a", release("A1", "12.0"), incompatible("b")}, {"b", release("B1", "11.5"), ""}},
         {{"a", "12.0"}}, {"A1", "B1"}, "", "", ""},
        {"two releases of one product",
         {{"a", release("A1", "12.0") + release("A2", "11.0"), incompatible("a")}},
         {}, {"A1", "A2"}, "", "", ""},
        {"outside the best-with versions",
         {{"a", release("A1", "12.0", "", bestWith("b", {"11.0", "12.0"})), ""}, {"b", release("B1", "11.5"), ""}},
         {}, {"A1", "B1"}, "", "\nRelease A1 works better with b name 12.0, but Release B1 was selected",
         "a,a name,12.0[b,b name,12.0,11.5;]"},
        {"a best-with version selected",
         {{"a", release("A1", "12.0", "", bestWith("b", {"11.0", "12.0"})), ""}, {"b", release("B1", "11.0"), ""}},
         {}, {"A1", "B1"}, "", "", ""},
        {"the highest best-with version selected",
         {{"a", release("A1", "12.0", "", bestWith("b", {"11.0", "12.0"})), ""}, {"b", release("B1", "12.0"), ""}},
         {}, {"A1", "B1"}, "", "", ""},
        {"only 0.0 listed",
         {{"a", release("A1", "12.0", "", bestWith("b", {"0.0"})), ""}, {"b", release("B1", "11.5"), ""}},
         {}, {"A1", "B1"}, "", "", ""},
        {"the link held by another release of the product",
         {{"a", release("A1", "12.0") + release("A2", "11.0", "", bestWith("b", {"12.0"})), ""},
          {"b", release("B1", "11.5"), ""}},
         {}, {"A1", "B1"}, "", "", ""},
        {"two products short of the best-with versions",
         {{"a", release("A1", "12.0", "",
                        "<compatibility_info><best_with product_id=\"b\"><version>2.0</version></best_with>"
                        "<best_with product_id=\"c\"><version>3.0</version></best_with></compatibility_info>" +
                            centos7()),
           ""},
          {"b", release("B1", "1.0"), ""}, {"c", release("C1", "1.0"), ""}},
         {}, {"A1", "B1", "C1"}, "",
         "\nRelease A1 works better with b name 2.0, but Release B1 was selected"
         "\nRelease A1 works better with c name 3.0, but Release C1 was selected",
         "a,a name,12.0[b,b name,2.0,1.0;c,c name,3.0,1.0;]"},
        {"one selected release",
         {{"a", release("A1", "12.0", "", bestWith("b", {"12.0"})), incompatible("b")}, {"b", release("B1", "11.5"), ""}},
         {}, {"A1"}, "", "", ""},
        {"nothing selected",
         {{"a", release("A1", "12.0"), incompatible("b")}, {"b", release("B1", "11.5"), ""}}, {}, {}, "", "", ""},
    };
    for (const Case& c : cases) {
        // State and selection are stored on the releases, so a catalogue shared between cases
        // would carry them into the next one.
        CatalogDir src;
        std::string entries;
        for (const Product& p : c.products) {
            entries += entry("product", p.id, p.id + "/versions.inf3", "", p.entryBody);
            src.file(p.id + "/versions.inf3", product(p.id, p.releases));
        }
        src.file("products.inf3", vendors(entries));
        std::unique_ptr<BuildManager> catalog = src.load();
        for (const std::shared_ptr<Release>& r : catalog->getReleases()) {
            auto it = c.installed.find(r->product->id);
            // The installed version goes to each release of the product, selected or not. With b
            // at 11.5, B1 becomes the installed release and the clash with A1 is no longer
            // reported.
            r->checkStateFor(it == c.installed.end() ? "" : it->second, centos());
            for (const std::string& id : c.selected)
                if (r->id == id)
                    r->selected = true;
        }
        ReleasesCompatibilityChecker checker(catalog.get(), nullptr);
        catalog->accept(checker);
        EXPECT_EQ(c.error, checker.getErrorText()) << c.what;
        // isError, like isWarning below, has to agree with its text being non-empty, so a caller
        // may rely on either.
        EXPECT_EQ(!c.error.empty(), checker.isError()) << c.what;
        EXPECT_EQ(c.warning, checker.getWarningText()) << c.what;
        EXPECT_EQ(!c.warning.empty(), checker.isWarning()) << c.what;
        EXPECT_EQ(c.notices, noticesText(checker.getBestWithNotices())) << c.what;
    }
}

TEST(ReleasesCompatibilityCheckerTest, SameProductAndUncheckedStateAreInternalErrors)
{
    CatalogDir src;
    src.file("a/versions.inf3", product("a", release("A1", "12.0") + release("A2", "11.0")));
    src.file("products.inf3", vendors(entry("product", "a", "a/versions.inf3")));
    std::unique_ptr<BuildManager> catalog = src.load();
    ReleasesCompatibilityChecker checker(catalog.get(), nullptr);
    try {
        // No checkStateFor came before this, and the pass has to stop with an internal error
        // instead of taking the releases for not installed.
        catalog->accept(checker);
        FAIL() << "a release of unchecked state was compared";
    } catch (error& e) {
        EXPECT_EQ(ERR_INTERNAL, e.e_class);
    }
    const auto& releases = catalog->getReleases();
    try {
        // Both releases belong to product a, while best-with relates two different products, so
        // the question itself is a caller's mistake. The text is matched by the source position it
        // names.
        checker.isBestWith(*releases[0], *releases[1]);
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(ERR_INTERNAL, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("ReleasesCompatibilityChecker, line 98")) << e.getText();
    }
}

// The works-better-with sentence is the operator's language in every locale:
// the names stand in it as given, and no English is left around them.
TEST(ReleasesCompatibilityCheckerTest, WarningSpeaksTheOperatorsLanguage)
{
    CatalogDir src;
    src.file("a/versions.inf3", product("a", release("A1", "12.0", "", bestWith("b", {"2.0"}))));
    src.file("b/versions.inf3", product("b", release("B1", "1.0")));
    src.file("products.inf3", vendors(entry("product", "a", "a/versions.inf3") + entry("product", "b", "b/versions.inf3")));
    std::unique_ptr<BuildManager> catalog = src.load();
    // State and selection do not depend on the language, so they are set once for the whole loop
    // over the locales.
    for (const std::shared_ptr<Release>& r : catalog->getReleases()) {
        r->checkStateFor("", centos());
        r->selected = true;
    }
// MESSAGES_TRANSLATED_LOCALES applies CODE to its locales; #L turns a code into a string literal
// followed by a comma, and the second argument is ignored. The array thus follows the macro, and a
// language added there is tested without an edit here.
#define CODE(L, LANGUAGE) #L,
    const char* const locales[] = {MESSAGES_TRANSLATED_LOCALES(CODE)};
#undef CODE
    for (const char* locale : locales) {
        Messages().setLocale(std::string(locale) + ".UTF-8");
        // A checker holds on to the texts it gathered, so a new one per locale keeps sentences of
        // the previous language out of the comparison.
        ReleasesCompatibilityChecker checker(catalog.get(), nullptr);
        catalog->accept(checker);
        const std::string warning = checker.getWarningText();
        // Position 0 pins the line break and the release name to the front: a translation may
        // order the rest as it likes but cannot put words before them.
        EXPECT_EQ(0u, warning.find("\nRelease A1")) << locale << ": " << warning;
        for (const char* part : {"b name 2.0", "Release B1"})
            EXPECT_NE(std::string::npos, warning.find(part)) << locale << ": " << warning;
        for (const char* english : {"works better", "but ", "was selected"})
            EXPECT_EQ(std::string::npos, warning.find(english)) << locale << ": " << warning;
    }
    // The setting outlives the temporary Messages object, and the table test compares English
    // sentences, so a translated locale left in place could break it, depending on test order.
    Messages().setLocale("en_US");
}

} // namespace
