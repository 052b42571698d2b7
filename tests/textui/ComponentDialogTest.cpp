// Page 7: the state cycle of one component, the questions about what a
// change implies, and the numbered component tree.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "ConsoleFixture.h"
#include "catalog/CatalogFixture.h"
#include "components/ComponentTreeFixture.h"
#include "components/ComponentsChangeset.h"
#include "messages/Text.h"
#include "textui/DlgComponents.h"
#include "textui/TextDlgMaker.h"

namespace {

enum { I = TreeFixture::I, U = TreeFixture::U, S = TreeFixture::S, E = TreeFixture::E };

struct Pageless : DlgComponents {
    using DlgComponents::DlgComponents;
    int run() override { return DONE; }
};

// "name:MARK" of every component, in walk order.
std::string marks(ComponentManager& manager)
{
    class Lister : public ComponentManager::Visitor {
    public:
        std::string out;
        void visitComponent(QmComponent* c) override { out += (out.empty() ? "" : " ") + c->name + ":" + c->getMark(); }
    } lister;
    manager.accept(lister);
    return lister.out;
}

struct Toggle {
    int mode;
    int request;
    bool buildRemoves;      // the build supports uninstallation
    bool componentRemoves;  // the component does
    const char* after;      // the request after one toggle, or
    const char* failure;    // a part of the error text
};

class ToggleTest : public ConsoleTest, public ::testing::WithParamInterface<Toggle> {};

TEST_P(ToggleTest, OneToggleMovesToTheNextStateOfTheCycle)
{
    const Toggle& t = GetParam();
    TreeFixture tree;
    tree.top("base", S);
    QmComponent* c = tree.top("c", t.mode);
    c->request = t.request;
    tree.build()->uninstall_support = t.buildRemoves;
    c->uninstallSupport = t.componentRemoves;
    Pageless dialog(&tree.manager);
    std::string failure = ConsoleTest::failure([&] { dialog.toggleComponent(c); });
    if (t.failure) {
        EXPECT_NE(std::string::npos, failure.find(t.failure)) << failure;
        EXPECT_EQ(t.request, c->request) << "a refused toggle changes nothing";
    } else {
        EXPECT_EQ("", failure);
        EXPECT_EQ(t.after, std::string(requestName(c->request)).substr(4));
    }
}

const char* const INTERNAL = "DlgComponents, line 306.";

INSTANTIATE_TEST_SUITE_P(
    KindMarkAndRemoval, ToggleTest,
    ::testing::Values(
        // current: keep ⇄ remove, where removal is allowed
        Toggle{S, REQ_LEAVE, true, true, "REMOVE", nullptr}, Toggle{S, REQ_REMOVE, true, true, "LEAVE", nullptr},
        Toggle{S, REQ_LEAVE, false, true, nullptr, "The component c description is already installed."},
        Toggle{S, REQ_LEAVE, true, false, nullptr, "The component c description cannot be removed."},
        // upgradable: update → keep → remove → update; without removal keep → update
        Toggle{U, REQ_INSTALL, true, true, "LEAVE", nullptr}, Toggle{U, REQ_LEAVE, true, true, "REMOVE", nullptr},
        Toggle{U, REQ_REMOVE, true, true, "INSTALL", nullptr}, Toggle{U, REQ_LEAVE, false, false, "INSTALL", nullptr},
        Toggle{U, REQ_INSTALL, false, false, "LEAVE", nullptr},
        // not installed: leave ⇄ install; a removal request is no state of its cycle
        Toggle{I, REQ_LEAVE, false, false, "INSTALL", nullptr}, Toggle{I, REQ_INSTALL, true, true, "LEAVE", nullptr},
        Toggle{I, REQ_REMOVE, true, true, nullptr, INTERNAL},
        // in error: never
        Toggle{E, REQ_LEAVE, true, true, nullptr, "The component p/c is not available."},
        Toggle{E, REQ_INSTALL, true, true, nullptr, "The component p/c is not available."}));

class ImpliedChangeTest : public ConsoleTest {
protected:
    TreeFixture tree;
};

TEST_F(ImpliedChangeTest, ChangesItImpliesAreAskedAndAppliedOnlyOnYes)
{
    tree.top("base", S);
    QmComponent* webmail = tree.top("webmail", I);
    webmail->requires = {"imap"};
    tree.top("imap", I);
    Pageless dialog(&tree.manager);
    const std::string question = text("components_toggle_also") + "\n" + text("components_install_also") + "imap\n\n" +
                                 text("components_install_remove_them");
    type("n\n");
    dialog.toggleComponent(webmail);
    EXPECT_NE(std::string::npos, screen().find(question)) << screen();
    EXPECT_EQ("base:= webmail:  imap: ", marks(tree.manager));
    type("y\n");
    dialog.toggleComponent(webmail);
    EXPECT_EQ("base:= webmail:* imap:*", marks(tree.manager));
    // Nothing else implied: no question.
    type("");
    dialog.toggleComponent(webmail);
    EXPECT_EQ("", screen());
    EXPECT_EQ("base:= webmail:  imap:*", marks(tree.manager));
}

TEST_F(ImpliedChangeTest, AnImpliedRemovalThatIsDeniedIsShownAndChangesNothing)
{
    tree.top("base", S);
    QmComponent* webmail = tree.top("webmail", S);
    webmail->requires = {"imap"};
    webmail->denyImplicitRemoval = true;
    QmComponent* imap = tree.top("imap", S);
    tree.build()->uninstall_support = true;
    Pageless dialog(&tree.manager);
    type("\n");
    dialog.toggleComponent(imap);
    EXPECT_NE(std::string::npos,
              screen().find(text("components_deny_implicit_remove") + "\nwebmail description (webmail)\n"))
        << screen();
    EXPECT_EQ("base:= webmail:= imap:=", marks(tree.manager));
}

TEST_F(ImpliedChangeTest, DeselectingTheBaseOfAFreshInstallationDeselectsWhatNeedsIt)
{
    QmComponent* base = tree.top("base", I);
    QmComponent* webmail = tree.top("webmail", I);
    webmail->requires = {"base"};
    webmail->denyImplicitRemoval = true;
    QmComponent* dns = tree.top("dns", I);
    dns->requires = {"base"};
    tree.build()->uninstall_support = true;
    Pageless dialog(&tree.manager);
    type("y\n");
    dialog.toggleComponent(webmail);
    type("y\n");
    dialog.toggleComponent(dns);
    EXPECT_EQ("base:* webmail:* dns:*", marks(tree.manager));
    type("y\n");
    dialog.toggleComponent(base);
    EXPECT_NE(std::string::npos, screen().find(text("components_unmark_also") + "dns, webmail\n")) << screen();
    EXPECT_EQ(std::string::npos, screen().find(text("components_remove_also"))) << screen();
    EXPECT_EQ(std::string::npos, screen().find(text("components_deny_implicit_remove"))) << screen();
    EXPECT_EQ("base:  webmail:  dns: ", marks(tree.manager));
    // Each can be selected again: deselected, not marked for removal.
    type("y\n");
    EXPECT_EQ("", ConsoleTest::failure([&] { dialog.toggleComponent(webmail); }));
    EXPECT_EQ("base:* webmail:* dns: ", marks(tree.manager));
}

TEST_F(ImpliedChangeTest, AFreshInstallationRequestsItsBaseAndWhatRequiredOnesNeed)
{
    tree.top("base", I);
    QmComponent* panel = tree.top("panel", I);
    panel->required = true;
    panel->requires = {"web"};
    tree.top("web", I);
    tree.top("extra", I);
    Pageless dialog(&tree.manager);
    EXPECT_EQ("base:* panel:  web:* extra: ", marks(tree.manager));
}

// The page over a catalog of products p and q, both selected.
class ComponentPageTest : public ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        using namespace xml;
        dir.file("p/versions.inf3", product("p", release("P1", "1.0")));
        dir.file("q/versions.inf3", product("q", release("Q1", "1.0")));
        dir.file("products.inf3",
                 vendors(entry("product", "p", "p/versions.inf3", "", "") + entry("product", "q", "q/versions.inf3", "", "")));
        catalog = dir.load();
        for (const std::shared_ptr<Release>& r : catalog->getReleases())
            r->selected = true;
    }
    std::unique_ptr<DlgComponents> make(const std::set<std::string>& products)
    {
        std::unique_ptr<DlgComponents> dialog(maker.makeComponents(&tree.manager, catalog.get()));
        dialog->products = products;
        return dialog;
    }
    // The numbered lines of the last page, between its body and its footer.
    std::string lines() const
    {
        std::string page = screen();
        size_t from = page.rfind(":\n\n");
        size_t to = page.rfind(text(open ? "components_page_bottom_head_group" : "components_page_bottom_head_main"));
        return page.substr(from + 3, to - from - 3);
    }
    // p: base, a legacy and a hidden component, an installed one shown
    // though hidden, a radio group and a sub-group; q: one component.
    void fixtureTree()
    {
        tree.top("base", S)->required = true;
        tree.top("old", I)->legacy = true;
        tree.top("secret", I)->hidden = true;
        QmComponent* shown = tree.top("agent", S);
        shown->hidden = shown->showInstalledHidden = true;
        QmRadioGroup* mta = tree.radio("mta");
        tree.member(mta, "postfix", I);
        tree.member(mta, "exim", I)->hidden = true;
        tree.member(mta, "qmail", I);
        QmSubGroup* web = tree.group("web");
        tree.in(web, "php", I);
        tree.top("qa", I, "q");
    }
    CatalogDir dir;
    std::unique_ptr<BuildManager> catalog;
    TreeFixture tree;
    TextDlgMaker maker;
    bool open = false;
};

TEST_F(ComponentPageTest, NumbersFollowTheLinesOfProductsAndShownNodes)
{
    fixtureTree();
    std::unique_ptr<DlgComponents> dialog = make({"p", "q"});
    type("q\n");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
    EXPECT_NE(std::string::npos, screen().find("1. (*) p name  ........ ")) << screen();
    EXPECT_NE(std::string::npos, screen().find("2. ( ) q name  ........ ")) << screen();
    const std::string pLines = " 3.  *  base description\n 4. [=] agent description\n\n  mta choice\n"
                               " 5. ( ) postfix description\n 6. ( ) qmail description\n\n"
                               " 7. [ ] <+> web group // 0 of 1 components selected\n\n";
    EXPECT_EQ(pLines, lines());
    EXPECT_NE(std::string::npos, screen().find(text("components_page_bottom_toggle_groups")));

    // 6 picks qmail, 2 switches to q, whose component is 3 now.
    type("6\n2\n3\nq\n");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
    EXPECT_EQ(" 3. [*] qa description\n\n", lines());
    EXPECT_EQ(REQ_INSTALL, static_cast<QmComponent*>(tree.manager.topNodes.back().get())->request);
    EXPECT_EQ("base:= old:  secret:  agent:= postfix:  exim:  qmail:* php:  qa:*", marks(tree.manager));

    // One product: no product lines, the first component is 1; 9 is no line.
    dialog = make({"p"});
    type("9\n\n1\n\nq\n");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
    EXPECT_NE(std::string::npos, screen().find(text("components_page_hdr1") + "p name\n"))
        << screen();
    EXPECT_NE(std::string::npos, screen().find(text("wizard_no_item_num")));
    // A required, current component cannot be removed: the reason is shown.
    EXPECT_NE(std::string::npos, screen().find("The component base description is already installed."));
}

TEST_F(ComponentPageTest, AGroupOpensAndClosesAndLettersActOnItsLevel)
{
    fixtureTree();
    std::unique_ptr<DlgComponents> dialog = make({"p"});
    // Open the group, select all in it, refuse P, back with an empty line;
    // D deselects p's components but keeps the required one; N then refuses.
    type("5\na\np\n\n\nd\nn\n\nq\n");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
    EXPECT_NE(std::string::npos, screen().find(text("components_page_hdr") + " / web")) << screen();
    EXPECT_EQ(1u, count(screen(), text("wizard_listed_only")));
    EXPECT_NE(std::string::npos, screen().find(" 1. [*] php description\n"));
    EXPECT_EQ(1u, count(screen(), text("components_atleast_one")));
    EXPECT_EQ("base:= old:  secret:  agent:= postfix:  exim:  qmail:  php:  qa: ", marks(tree.manager));
    type("a\nn\n");
    EXPECT_EQ(Dialog::NEXT, dialog->run());
}

// Console input that delivers its parts one read at a time; an empty part
// is a Ctrl+C that breaks the read, as the terminal's signal does.
class TypedWithInterruption : public std::streambuf {
public:
    explicit TypedWithInterruption(std::vector<std::string> parts) : parts(std::move(parts)) {}

protected:
    int_type underflow() override
    {
        if (next == parts.size())
            return traits_type::eof();
        current = parts[next++];
        if (current.empty()) {
            recordTerminationSignal(SIGINT);
            return traits_type::eof();
        }
        setg(&current[0], &current[0], &current[0] + current.size());
        return traits_type::to_int_type(current[0]);
    }

private:
    std::vector<std::string> parts;
    size_t next = 0;
    std::string current;
};

TEST_F(ComponentPageTest, CtrlCAtTheQuestionOfAToggleEndsTheRun)
{
    tree.top("base", S);
    tree.top("webmail", I)->requires = {"imap"};
    tree.top("imap", I);
    std::unique_ptr<DlgComponents> dialog = make({"p"});
    // 2 toggles webmail, which asks about imap; Ctrl+C there. Going on
    // would take Enter and quit the page.
    TypedWithInterruption typed({"2\n", "", "\n", "q\n"});
    std::streambuf* kept = in.std::istream::rdbuf(&typed);
    out.str("");
    std::string failure = ConsoleTest::failure([&] { dialog->run(); });
    in.std::istream::rdbuf(kept);
    EXPECT_EQ(text("user_canceled"), failure) << screen();
    EXPECT_NE(std::string::npos, screen().find(text("components_toggle_also"))) << screen();
    EXPECT_EQ(0u, count(screen(), text("message_press_enter"))) << screen();
    EXPECT_EQ("base:= webmail:  imap: ", marks(tree.manager));
}

TEST_F(ComponentPageTest, EverythingInstalledWithoutRemovalEndsThePage)
{
    tree.top("base", S);
    std::unique_ptr<DlgComponents> dialog = make({"p"});
    type("");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
    EXPECT_NE(std::string::npos, screen().find(text("components_allready_installed")));
}

}  // namespace
