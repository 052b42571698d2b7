// Page 4: the release list and the check before leaving it.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "ConsoleFixture.h"
#include "catalog/CatalogFixture.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "reports/Feedback.h"
#include "textui/DlgReleases.h"
#include "textui/TextDlgMaker.h"

namespace {

using namespace xml;

// A catalog of products (id, releases, entry content) with the installed
// version of some of them.
class Catalog {
public:
    // The releases text goes into the product's own versions.inf3, while entryBody goes into its
    // entry in products.inf3. The compatibility cases need both places: incompatible_with is given
    // in entryBody, and compatibility_info travels inside a release.
    struct Entry {
        std::string id, releases, entryBody;
    };
    // Writes a versions.inf3 for each product first, then the products.inf3 that points at them,
    // and loads the catalog from that directory. The map gives installed versions by product id; a
    // product that is not in it counts as not installed.
    Catalog(const std::vector<Entry>& products, const std::map<std::string, std::string>& installed)
    {
        std::string entries;
        for (const Entry& p : products) {
            entries += entry("product", p.id, p.id + "/versions.inf3", "", p.entryBody);
            dir.file(p.id + "/versions.inf3", product(p.id, p.releases));
        }
        dir.file("products.inf3", vendors(entries));
        catalog = dir.load();
        // Release states depend on the installed version, so they are set once the catalog is
        // loaded. With {"b", "11.5"} both B2 and B1 are checked against 11.5, since the lookup
        // goes by product and not by release.
        for (const std::shared_ptr<Release>& r : catalog->getReleases()) {
            auto it = installed.find(r->product->id);
            r->checkStateFor(it == installed.end() ? "" : it->second, Opsys::current());
        }
    }
    // Replaces the whole selection instead of adding to it. The ids must exist in the catalog,
    // because the result of findRelease is dereferenced at once.
    void select(const std::vector<std::string>& ids)
    {
        catalog->unselectAllReleases();
        for (const std::string& id : ids)
            catalog->findRelease(id)->selected = true;
    }
    // Ids come in catalog order, not in the order they were selected, each followed by a space:
    // selecting B1 and then A1 still gives "A1 B1 ".
    std::string selected() const
    {
        std::string ids;
        for (const std::shared_ptr<Release>& r : catalog->getReleases())
            if (r->selected)
                ids += r->id + " ";
        return ids;
    }

    // Declared before the catalog so that the directory outlives it; members are destroyed in
    // reverse order of declaration.
    CatalogDir dir;
    std::unique_ptr<BuildManager> catalog;
    Repository repository;
};

// Product a: two releases, not installed; product b: 11.5 installed, 12.0
// on offer as an upgrade.
std::vector<Catalog::Entry> twoProducts()
{
    // The order of the releases matters. The dialog numbers them as listed here, and opening
    // product a, which has nothing installed, picks its first one, A1. Product b lists B2 first,
    // so a test can tell "first" from "installed".
    return {{"a", release("A1", "12.0") + release("A2", "11.0"), ""},
            {"b", release("B2", "12.0", "minor_update_from=\"12.0\"") + release("B1", "11.5"), ""}};
}

class ReleaseDialogTest : public ConsoleTest {
protected:
    // The dialog receives plain pointers to the catalog and the repository inside c, so c has to
    // outlive the dialog. Tests declare the Catalog first for that reason.
    std::unique_ptr<DlgReleases> make(Catalog& c)
    {
        return std::unique_ptr<DlgReleases>(maker.makeReleases(c.catalog.get(), &c.repository));
    }
    // The list of the last page shown, from its first product line.
    std::string list() const
    {
        // The screen can hold several pages when one run took several commands, hence rfind. The
        // heading's line is dropped and the text is cut at the bottom prompt. Without the heading
        // on screen substr throws std::out_of_range, so a page must have been shown before.
        std::string page = screen().substr(screen().rfind(text("releases_page_body")));
        page = page.substr(page.find('\n') + 1);
        return page.substr(0, page.find(text("releases_page_bottom")));
    }
    TextDlgMaker maker;
};

// One dialog goes through the steps in turn, so each step starts from the state the step before it
// left behind. Typing p returns PREVIOUS even with nothing selected, which makes it a harmless way
// to end a run and look at the list.
TEST_F(ReleaseDialogTest, NumberingOpensClosesAndSelects)
{
    Catalog c(twoProducts(), {{"b", "11.5"}});
    std::unique_ptr<DlgReleases> dialog = make(c);
    // The installed product starts open with its installed release chosen.
    EXPECT_EQ("B1 ", c.selected());
    // A typed number refers to the list as it was last shown. In the first list 3 is Release B2,
    // but once product a is open 3 is Release A2 and product b has moved to 4. The last step types
    // 3 twice to show that choosing a chosen release again keeps it, where choosing an open
    // product again closes it.
    const struct Step {
        const char* typed;
        std::string list;
        std::string selected;
    } steps[] = {
        {"p\n",
         "\n1. [ ] a name\n\n2. [*] b name\n  3. ( ) Release B2 (stable)\n  4. (*) Release B1 (currently installed)\n\n",
         "B1 "},
        // Release lines under a closed product take no number.
        {"3\np\n", "\n1. [ ] a name\n\n2. [*] b name\n  3. (*) Release B2 (stable)\n  4. ( ) Release B1 (currently installed)\n\n",
         "B2 "},
        {"2\np\n", "\n1. [ ] a name\n\n2. [ ] b name\n\n", ""},
        // Opened again: the installed release wins over the first one.
        {"2\np\n",
         "\n1. [ ] a name\n\n2. [*] b name\n  3. ( ) Release B2 (stable)\n  4. (*) Release B1 (currently installed)\n\n",
         "B1 "},
        {"1\np\n",
         "\n1. [*] a name\n  2. (*) Release A1 (stable)\n  3. ( ) Release A2 (stable)\n\n4. [*] b name\n"
         "  5. ( ) Release B2 (stable)\n  6. (*) Release B1 (currently installed)\n\n",
         "A1 B1 "},
        {"3\n3\np\n",
         "\n1. [*] a name\n  2. ( ) Release A1 (stable)\n  3. (*) Release A2 (stable)\n\n4. [*] b name\n"
         "  5. ( ) Release B2 (stable)\n  6. (*) Release B1 (currently installed)\n\n",
         "A2 B1 "},
    };
    for (const Step& s : steps) {
        type(s.typed);
        EXPECT_EQ(Dialog::PREVIOUS, dialog->run()) << s.typed;
        EXPECT_EQ(s.list, list()) << s.typed;
        EXPECT_EQ(s.selected, c.selected()) << s.typed;
    }
    // Product a, its two releases, product b and its two releases make six numbers, so 7 is the
    // first one past the end, and 0 and -1 lie below the start. The empty line answers the
    // message's request for Enter, and q then quits.
    for (const char* typed : {"0\n\nq\n", "7\n\nq\n", "-1\n\nq\n"}) {
        type(typed);
        EXPECT_EQ(Dialog::QUIT, dialog->run()) << typed;
        EXPECT_EQ(1u, count(screen(), text("wizard_no_item_num"))) << typed;
    }
    // A letter the page does not offer gets another complaint than a number outside the list.
    type("x\n\nq\n");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
    EXPECT_EQ(1u, count(screen(), text("wizard_listed_only")));
}

// Two ways of having nothing to offer that must look different. A release built for Debian 12
// alone leaves the page in place with an empty list, while a catalog without releases shows no
// page at all and names the system instead.
TEST_F(ReleaseDialogTest, ReleasesWithoutABuildForThisSystem)
{
    Catalog none({{"a", release("A1", "12.0", "", build("Debian", "12")), ""}}, {});
    type("p\n");
    make(none)->run();
    EXPECT_EQ("\n", list());

    Catalog empty({{"a", release("A1", "12.0"), ""}}, {});
    // Erasing shortens the list that getReleases() gives, so the loop takes the front release
    // until none is left instead of iterating over a list that changes.
    while (!empty.catalog->getReleases().empty())
        empty.catalog->eraseRelease(empty.catalog->getReleases().front());
    type("p\n");
    make(empty)->run();
    EXPECT_NE(std::string::npos, screen().find("CentOS"));
    EXPECT_EQ(std::string::npos, screen().find(text("releases_page_body")));
}

// canContinue() is called directly, without running the page, so the typed text of a case holds
// just the answers to the questions asked on leaving.
TEST_F(ReleaseDialogTest, LeavingAsksAboutUpgradesAndCompatibility)
{
    // The question names the version that is installed, 11.5 for b and 1.0 for c, not the one that
    // would replace it.
    const std::string upgradeB = text("releases_upgrade_request1") + "b name 11.5" + text("releases_upgrade_request2");
    const std::string upgradeC = text("releases_upgrade_request1") + "c name 1.0" + text("releases_upgrade_request2");
    // Adds a second product with an upgrade on offer, so that two upgrade questions can come up in
    // one call. The argument goes into c's catalog entry.
    auto withC = [](const std::string& entryBody) {
        std::vector<Catalog::Entry> products = twoProducts();
        products.push_back({"c", release("C2", "2.0", "minor_update_from=\"2.0\"") + release("C1", "1.0"), entryBody});
        return products;
    };
    // Release D1 says it works best with a at 11.0, while the cases select A1, which is 12.0. That
    // raises a doubt the operator may accept, not a refusal. The text stands where release() takes
    // a build, so centos7() has to come along with it.
    const std::string warning = "<compatibility_info><best_with product_id=\"a\"><version>11.0</version>"
                                "</best_with></compatibility_info>\n" + centos7();
    // The notShown texts prove that the check stops early: after "n" to the upgrade of b, c is not
    // asked about, and an outright incompatibility ends the check before the doubtful pair is put
    // as a question.
    const struct Case {
        const char* what;
        std::vector<Catalog::Entry> products;
        std::vector<std::string> selected;
        const char* typed;
        bool result;
        std::vector<std::string> shown, notShown;
    } cases[] = {
        {"nothing selected", twoProducts(), {}, "\n", false, {text("releases_no_selected")}, {}},
        {"fresh install", twoProducts(), {"A1"}, "", true, {}, {}},
        {"two upgrades, no to the first", withC(""), {"B2", "C2"}, "n\n", false, {upgradeB}, {upgradeC}},
        {"two upgrades, yes to both", withC(""), {"C2", "B2"}, "y\ny\n", true, {upgradeB + "\n\n", upgradeC}, {}},
        {"incompatible and doubtful",
         {{"a", release("A1", "12.0"), "<incompatible_with prod_id=\"d\"/>"},
          {"d", release("D1", "1.0", "", warning), ""}},
         {"A1", "D1"}, "\n", false,
         {"The products 'a name' and 'd name' cannot be installed on the same server.\n\n" +
          text("message_press_enter")},
         {text("question_continue")}},
        {"doubtful, yes",
         {{"a", release("A1", "12.0"), ""}, {"d", release("D1", "1.0", "", warning), ""}}, {"A1", "D1"}, "y\n", true,
         {"but Release A1 was selected\n\n" + text("question_continue") + "\n\n" + text("yesno_bottom")}, {}},
        {"doubtful, no",
         {{"a", release("A1", "12.0"), ""}, {"d", release("D1", "1.0", "", warning), ""}}, {"A1", "D1"}, "n\n", false,
         {}, {}},
    };
    for (const Case& c : cases) {
        // The same installed versions serve all cases. A catalog without b or c ignores their
        // entries, because the map is looked up by the products that are present.
        Catalog catalog(c.products, {{"b", "11.5"}, {"c", "1.0"}});
        std::unique_ptr<DlgReleases> dialog = make(catalog);
        // Selecting after make() replaces the preselected installed releases. Otherwise B1 would
        // still be selected beside the ids of the case.
        catalog.select(c.selected);
        type(c.typed);
        EXPECT_EQ(c.result, dialog->canContinue()) << c.what;
        for (const std::string& text : c.shown)
            EXPECT_NE(std::string::npos, screen().find(text)) << c.what << "\n" << screen();
        for (const std::string& text : c.notShown)
            EXPECT_EQ(std::string::npos, screen().find(text)) << c.what << "\n" << screen();
        // The read position must equal the length of what was typed, 4 for "y\ny\n" and 2 for
        // "n\n". A smaller value means an answer nobody asked for; reading past the end makes
        // tellg() return -1.
        EXPECT_EQ(static_cast<std::streampos>(std::string(c.typed).size()), in.tellg()) << c.what;
    }
}

// The page keeps one release per product, so this state is reached by setting the flags behind the
// dialog's back. The message is matched down to its number, so a change of that number shows up
// here.
TEST_F(ReleaseDialogTest, TwoSelectedReleasesOfOneProductAreAProgramFault)
{
    Catalog c(twoProducts(), {});
    std::unique_ptr<DlgReleases> dialog = make(c);
    c.select({"A1", "A2"});
    EXPECT_NE(std::string::npos, failure([&] { dialog->canContinue(); }).find("DlgReleases, line 33"));
}

// The feedback flags live under /var.
TEST_F(ReleaseDialogTest, SandboxedFeedbackQuestionOnLeaving)
{
    // Anything but the words the prompt names is asked again.
    const struct Case {
        const char* answer;
        bool enabled;
        // Counts the prompts. "maybe\nja\n" takes three: two words that are refused, then the
        // newline added below makes an empty answer, which means Yes. "Y " with a trailing space
        // is refused as well.
        size_t asked;
    } cases[] = {{"y", true, 1},    {"Yes", true, 1},     {"1", true, 1},   {"", true, 1},
                 {"no", false, 1},  {"N", false, 1},      {"0", false, 1},  {"ok\nno", false, 2},
                 {"Y \ny", true, 2}, {"maybe\nja\n", true, 3}};
    const std::string prompt = text("ask_customer_feedback") + "\nType Yes or No [Yes]: ";
    Catalog c(twoProducts(), {{"b", "11.5"}});
    std::unique_ptr<DlgReleases> dialog = make(c);
    for (const Case& k : cases) {
        // Both flags go before each round. A decision left by the round before would suppress the
        // question, as the end of this test shows.
        fileops::remove(feedbackEnabledFile());
        fileops::remove(feedbackDisabledFile());
        // The first n leaves the page and what follows answers the feedback question. The
        // installed B1 is still selected, so no upgrade question comes in between.
        type("n\n" + std::string(k.answer) + "\n");
        EXPECT_EQ(Dialog::NEXT, dialog->run()) << k.answer;
        EXPECT_EQ(k.asked, count(screen(), prompt)) << k.answer << "\n" << screen();
        EXPECT_FALSE(isFeedbackUndecided()) << k.answer;
        EXPECT_EQ(k.enabled, isFeedbackEnabled()) << k.answer;
    }
    // Decided once, never asked again.
    type("\n");
    // The empty line takes the page's default, which is to go on.
    EXPECT_EQ(Dialog::NEXT, dialog->run());
    EXPECT_EQ(std::string::npos, screen().find(text("ask_customer_feedback")));
}

// In the operator's language the prompt names that language's words, or
// the letters where those need an input method, and the words count beside
// the English ones.
TEST_F(ReleaseDialogTest, SandboxedFeedbackWordsOfTheLocale)
{
    const struct Case {
        const char* locale;
        const char* prompt;
        const char* answer;
        bool enabled;
        size_t asked;
    } cases[] = {
        {"ru_RU.UTF-8", "Введите Да или Нет [Да]: ", "да", true, 1},
        {"ru_RU.UTF-8", "Введите Да или Нет [Да]: ", "maybe\nНет", false, 2},
        {"ru_RU.UTF-8", "Введите Да или Нет [Да]: ", "yes", true, 1},
        {"de_DE.UTF-8", "Geben Sie Ja oder Nein ein [Ja]: ", "ja", true, 1},
        {"de_DE.UTF-8", "Geben Sie Ja oder Nein ein [Ja]: ", "maybe\nnein", false, 2},
        {"de_DE.UTF-8", "Geben Sie Ja oder Nein ein [Ja]: ", "", true, 1},
        // Where the words need an input method the prompt names Y and N.
        {"ja_JP.UTF-8", "Y または N を入力してください [Y]: ", "y", true, 1},
        {"ko_KR.UTF-8", "Y 또는 N을 입력하십시오 [Y]: ", "maybe\nN", false, 2},
        {"zh_CN.UTF-8", "请输入 Y 或 N [Y]: ", "是", true, 1},
        {"zh_TW.UTF-8", "請輸入 Y 或 N [Y]: ", "", true, 1},
    };
    Catalog c(twoProducts(), {{"b", "11.5"}});
    // Made before the first setLocale and used for every row, so the dialog has to look its texts
    // up when it prints them, not when it is created.
    std::unique_ptr<DlgReleases> dialog = make(c);
    for (const Case& k : cases) {
        Messages().setLocale(k.locale);
        fileops::remove(feedbackEnabledFile());
        fileops::remove(feedbackDisabledFile());
        type("n\n" + std::string(k.answer) + "\n");
        EXPECT_EQ(Dialog::NEXT, dialog->run()) << k.answer;
        // The question is looked up under the locale set above, whereas the line with the accepted
        // words is spelled out in the table. Both must stand on adjacent lines.
        EXPECT_EQ(k.asked, count(screen(), text("ask_customer_feedback") + "\n" + k.prompt)) << k.answer << "\n" << screen();
        EXPECT_FALSE(isFeedbackUndecided()) << k.answer;
        EXPECT_EQ(k.enabled, isFeedbackEnabled()) << k.locale << " " << k.answer;
    }
    // The locale outlives the temporary Messages object it is set through, so later tests would
    // see Chinese texts if it were not put back.
    Messages().setLocale("en_US");
}

}  // namespace
