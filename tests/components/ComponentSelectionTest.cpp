/*
 * Checks how requests for components spread over a tree: by range, by name, by upgrade class, and
 * through requirements, conflicts and radio groups. Tests build a small tree with TreeFixture, run
 * the manager or one of its visitors, and often compare the requests of the whole tree as one
 * string, so that an unwanted change elsewhere shows up too. Resolution fills a
 * ComponentsChangeset, which is kept apart from the request fields of the components; a refused
 * plan leaves those fields as they were. Hence entries() prints a plan, while requests() prints
 * the live tree.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/LogCapture.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/ComponentsChangeset.h"
#include "ComponentTreeFixture.h"

namespace {

enum { I = TreeFixture::I, U = TreeFixture::U, S = TreeFixture::S, E = TreeFixture::E };

// "name:REQUEST" of every component of the tree, in walk order.
std::string requests(ComponentManager& manager)
{
    class Lister : public ComponentManager::Visitor {
    public:
        std::string out;
        void visitComponent(QmComponent* c) override
        {
            // Cutting four characters drops the REQ_ prefix, so REQ_INSTALL on a of product p
            // prints as p/a:INSTALL. The full name is needed because some trees hold equal names
            // in two products.
            out += (out.empty() ? "" : " ") + c->getFullName() + ":" + std::string(requestName(c->request)).substr(4);
        }
    } lister;
    manager.accept(lister);
    return lister.out;
}

// Follows the order of the plan's container, which is not the order of insertion: in the imap
// removal case below imap is entered first, yet webmail is printed before it.
std::string entries(const ComponentsChangeset& plan)
{
    std::string out;
    for (const auto& e : plan.requests)
        out += (out.empty() ? "" : " ") + e.first->name + ":" + std::string(requestName(e.second)).substr(4);
    return out;
}

// The three calls share one tree without a reset, so each expected string also depends on what the
// call before it left behind.
TEST(ComponentSelection, MarkComponentsOverRanges)
{
    TreeFixture t;
    QmComponent* required = t.top("required", S);
    required->required = true;
    required->request = REQ_INSTALL;
    t.top("broken", E);
    t.top("old", I)->legacy = true;
    QmComponent* hidden = t.top("hidden", I);
    hidden->hidden = true;
    QmComponent* shown = t.top("shown", S);
    // Hidden, but installed and set to be shown in that case, so even the walk that passes over
    // hidden components reaches it.
    shown->hidden = shown->showInstalledHidden = true;
    QmSubGroup* g = t.group("g");
    t.in(g, "child", I);
    QmRadioGroup* r = t.radio("r");
    t.member(r, "first", I);
    t.member(r, "second", I);
    r->defaultMemberName = "second";
    t.top("other", I, "q");

    auto& nodes = t.manager.topNodes;
    // The product filter keeps q/other out, and the final true keeps the hidden component out.
    // Being required gives no protection here: required goes from INSTALL to REMOVE.
    t.manager.markComponents(nodes.begin(), nodes.end(), REQ_REMOVE, "p", true);
    EXPECT_EQ(requests(t.manager), "p/required:REMOVE p/broken:LEAVE p/old:LEAVE p/hidden:LEAVE p/shown:REMOVE "
                                   "p/child:REMOVE p/first:LEAVE p/second:REMOVE q/other:LEAVE");
    // Without a product filter q/other is reached, and false lets hidden in. The broken and legacy
    // components still stay at LEAVE.
    t.manager.markComponents(nodes.begin(), nodes.end(), REQ_INSTALL, "", false);
    EXPECT_EQ(requests(t.manager), "p/required:INSTALL p/broken:LEAVE p/old:LEAVE p/hidden:INSTALL p/shown:INSTALL "
                                   "p/child:INSTALL p/first:LEAVE p/second:INSTALL q/other:INSTALL");
    t.manager.markComponents(nodes.begin(), nodes.end(), REQ_LEAVE, "", false);
    EXPECT_EQ(requests(t.manager), "p/required:INSTALL p/broken:LEAVE p/old:LEAVE p/hidden:LEAVE p/shown:LEAVE "
                                   "p/child:LEAVE p/first:LEAVE p/second:LEAVE q/other:LEAVE")
        << "a required component keeps its request";
}

// Names are matched whole, and a name is used up by the first component that bears it: a marks p/a
// but not q/a, and b is reported missing although broken starts with it.
TEST(ComponentSelection, MarkSpecifiedNames)
{
    LogCapture log;
    TreeFixture t;
    QmComponent* a = t.top("a", I);
    QmComponent* current = t.top("current", S);
    QmComponent* pending = t.top("pending", S);
    // An up-to-date component has nothing to install, so naming current leaves it at LEAVE. The
    // micro update gives pending something to do, and naming it sets INSTALL.
    pending->microUpdateAvailable = true;
    QmComponent* absent = t.top("absent", I);
    absent->request = REQ_INSTALL;
    t.top("broken", E);
    QmRadioGroup* mta = t.radio("mta");
    t.member(mta, "postfix", I);
    QmComponent* exim = t.member(mta, "exim", I);
    mta->defaultMemberName = "exim";
    t.top("a", I, "q");
    {
        // The block ends the visitor's life before the log is read, so text written by its
        // destructor would be there as well. Missing names are expected in sorted order, b before
        // zz, although they are passed the other way round.
        ComponentManager::MarkSpecifiedNamesComponents mark(&t.manager, "", {"a", "zz", "current", "pending", "broken", "mta", "b"}, 2);
        t.manager.accept(mark);
    }
    EXPECT_TRUE(log.has("Warning: following component(s) not found:  'b' 'zz'\n"));
    EXPECT_TRUE(log.has(" skip component broken: not available\n"));
    EXPECT_EQ(requests(t.manager), "p/a:INSTALL p/current:LEAVE p/pending:INSTALL p/absent:INSTALL p/broken:LEAVE "
                                   "p/postfix:LEAVE p/exim:INSTALL q/a:LEAVE")
        << "the first component of a name takes it";
    EXPECT_TRUE(a->isDirectlySelected());
    EXPECT_TRUE(current->isDirectlySelected());
    EXPECT_FALSE(exim->isDirectlySelected()) << "a group named is not a component selected directly";

    log.clear();
    {
        ComponentManager::MarkSpecifiedNamesComponents mark(&t.manager, "q", {"absent", "a", "nothing"}, 3);
        t.manager.accept(mark);
    }
    EXPECT_TRUE(log.has("Warning: following component(s) not found in product q:  'absent' 'nothing'\n"));
    EXPECT_EQ(requests(t.manager).substr(requests(t.manager).rfind(' ') + 1), "q/a:LEAVE")
        << "removing what is not installed leaves it";

    {
        // The constructor stands outside EXPECT_THROW, so the unsupported value has to pass there
        // and raise the error during the walk.
        ComponentManager::MarkSpecifiedNamesComponents mark(&t.manager, "", {"absent"}, 7);
        EXPECT_THROW(t.manager.accept(mark), error);
    }
}

// One scenario of the resolution: a tree, the wished changes, the outcome.
struct ResolutionCase {
    std::string title;
    std::function<void(TreeFixture&, ComponentsChangeset&)> setup;
    bool resolved;
    std::string planned;   // the changeset's entries after resolution
    std::string initial;   // its initialChanges
    std::string warning;   // a piece of the logged warning, when one is expected
};

// The planned string holds the wishes and what they imply, the initial string only the names
// counted as wished; the difference is what the resolver added.
TEST(ComponentSelection, ResolutionOutcomes)
{
    const ResolutionCase cases[] = {
        {"a chain is pulled in",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // Needs are followed step by step: a needs b, which in turn needs d, so both get
             // INSTALL. Nothing refers to x, and it stays out of the plan.
             QmComponent* a = t.top("a", I);
             t.top("b", I)->requires = {"d"};
             t.top("d", I);
             t.top("x", I);
             a->requires = {"b"};
             s.requests[a] = REQ_INSTALL;
         },
         true, "a:INSTALL b:INSTALL d:INSTALL", "a", ""},
        {"an installed conflicting component is removed",
         [](TreeFixture& t, ComponentsChangeset& s) {
             QmComponent* a = t.top("a", I);
             t.top("b", S);
             a->conflicts = {"b"};
             s.requests[a] = REQ_INSTALL;
         },
         true, "a:INSTALL b:REMOVE", "a", ""},
        {"a component that both conflicts with and needs another is refused",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // The conflict wants b gone and the need wants it present. No request for b can meet
             // both, so the result is false, and the plan still holds both entries.
             QmComponent* a = t.top("a", I);
             t.top("b", S);
             a->conflicts = {"b"};
             a->requires = {"b"};
             s.requests[a] = REQ_INSTALL;
         },
         false, "a:INSTALL b:REMOVE", "a",
         "Warning: found inter-component dependencies conflict between 'a' (will be installed: 1, request = "
         "REQ_INSTALL) and 'b' (will be installed: 0, request = REQ_REMOVE) while trying to resolve REQ_INSTALL "
         "of component 'a'\n"},
        {"a radio-group switch removes the installed member",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // Installing postfix takes its sibling exim out. That removal is counted among the
             // initial changes, unlike the removal caused by a conflict above.
             QmRadioGroup* g = t.radio("mta");
             QmComponent* x = t.member(g, "postfix", I);
             t.member(g, "exim", S);
             s.requests[x] = REQ_INSTALL;
         },
         true, "postfix:INSTALL exim:REMOVE", "exim postfix", ""},
        {"of two members asked for, the first keeps its install",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // Neither member is installed, yet the loser ends as an explicit REMOVE, not as LEAVE
             // or a dropped entry.
             QmRadioGroup* g = t.radio("mta");
             QmComponent* x = t.member(g, "postfix", I);
             QmComponent* y = t.member(g, "exim", I);
             s.requests[x] = REQ_INSTALL;
             s.requests[y] = REQ_INSTALL;
         },
         true, "postfix:INSTALL exim:REMOVE", "exim postfix", ""},
        {"removing what others need removes them too",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // Requirements work backwards too: without imap, webmail would be broken, so it is
             // removed as well.
             t.top("webmail", S)->requires = {"imap"};
             QmComponent* imap = t.top("imap", S);
             t.top("other", S);
             s.requests[imap] = REQ_REMOVE;
         },
         true, "webmail:REMOVE imap:REMOVE", "imap", ""},
        {"an upgrade pulls in the components hardwired with it",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // The relation is declared on b alone, but it is acted on from a: b must not stay at
             // its older version once a is upgraded.
             QmComponent* a = t.top("a", U);
             t.top("b", U)->hardwiredWith = {"a"};
             s.requests[a] = REQ_INSTALL;
         },
         true, "a:INSTALL b:INSTALL", "a", ""},
        {"keeping an old version holds back its hardwired partner",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // The tree already asks for an upgrade of b. Since a stays at its older version, the
             // plan needs an explicit LEAVE for b to override that request.
             QmComponent* a = t.top("a", U);
             a->hardwiredWith = {"b"};
             t.top("b", U)->request = REQ_INSTALL;
             s.requests[a] = REQ_LEAVE;
         },
         true, "a:LEAVE b:LEAVE", "a", ""},
        {"another product's components are never touched",
         [](TreeFixture& t, ComponentsChangeset& s) {
             // The b of q does not answer the need of a. A need that no component of p can answer
             // is not a failure either: the result is still true.
             QmComponent* a = t.top("a", I);
             a->requires = {"b"};
             t.top("b", I, "q");
             s.requests[a] = REQ_INSTALL;
         },
         true, "a:INSTALL", "a", ""},
        {"an empty changeset", [](TreeFixture& t, ComponentsChangeset&) { t.top("a", I); }, true, "", "", ""},
    };
    for (const ResolutionCase& c : cases) {
        LogCapture log;
        TreeFixture t;
        ComponentsChangeset plan;
        c.setup(t, plan);
        EXPECT_EQ(t.manager.resolveComponents(&plan), c.resolved) << c.title;
        EXPECT_EQ(entries(plan), c.planned) << c.title;
        EXPECT_EQ(joined(plan.initialChanges, " "), c.initial) << c.title;
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.has(c.warning)) << c.title << "\n" << log.text();
            // The expected pair is fixed, so a row with a warning has to name its two clashing
            // components a and b.
            EXPECT_EQ(joined(plan.conflicting, " "), "a b") << c.title;
        } else {
            EXPECT_FALSE(log.has("Warning: found inter-component")) << c.title;
        }
    }
}

TEST(ComponentSelection, ResolveAndApplyErrors)
{
    LogCapture log;
    TreeFixture t;
    QmComponent* a = t.top("a", I);
    t.top("b", S);
    a->conflicts = {"b"};
    a->requires = {"b"};
    ComponentsChangeset plan;
    plan.requests[a] = REQ_INSTALL;
    // c has no part in the clash. It makes the plan hold two wishes, which the warning reports as
    // a and 1 more change(s).
    plan.requests[t.top("c", I)] = REQ_INSTALL;
    try {
        t.manager.resolveAndApply(&plan);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "Unable to resolve components request mode changeset due to inter-component "
                               "dependencies. You possibly need to remove some of the conflicting components. "
                               "Check '' for more details.\n");
        EXPECT_EQ(e.e_class, 5);
        EXPECT_EQ(e.supp, 2);
    }
    EXPECT_TRUE(log.has("while trying to resolve REQ_INSTALL of component 'a' and 1 more change(s)\n"));
    EXPECT_EQ(a->request, REQ_LEAVE) << "nothing is applied";
    try {
        t.manager.changeComponentState(a, REQ_INSTALL);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "Unable to change state for p/a due to inter-component dependencies. "
                               "Check '' for more details.\n");
    }
    try {
        t.manager.resolveComponents(nullptr);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_NE(e.getText().find("Try of use NULL pointer: "), std::string::npos);
    }
}

TEST(ComponentSelection, ChangeComponentStateAppliesWhatItImplies)
{
    TreeFixture t;
    QmComponent* webmail = t.top("webmail", I);
    webmail->requires = {"imap"};
    QmComponent* imap = t.top("imap", I);
    t.manager.changeComponentState(webmail, REQ_INSTALL);
    EXPECT_EQ(requests(t.manager), "p/webmail:INSTALL p/imap:INSTALL");
    EXPECT_TRUE(imap->isDirectlySelected()) << "applying goes through the named marking";
    // webmail is drawn in because it needs imap. Removing what is not installed comes down to
    // LEAVE here, whereas markComponents writes REMOVE on such components.
    t.manager.changeComponentState(imap, REQ_REMOVE);
    EXPECT_EQ(requests(t.manager), "p/webmail:LEAVE p/imap:LEAVE")
        << "neither is installed: removing imap leaves both out";
}

// The visitor is walked over the tree first and applied afterwards, in that order. Both products
// have a base component, so handling by bare name would upgrade just one of them and fail the
// check.
TEST(ComponentSelection, UpgradeOfTwoProductsUpgradesBoth)
{
    TreeFixture t;
    QmComponent* a = t.top("base", U, "p");
    QmComponent* b = t.top("base", U, "q");
    QmComponent* c = t.top("mail", U, "q");
    c->classes = {"mail"};
    t.top("web", S, "q");
    {
        ComponentManager::MarkComponentsForUpgrade upgrade;
        t.manager.accept(upgrade);
        upgrade.apply(&t.manager);
    }
    EXPECT_EQ(requests(t.manager), "p/base:INSTALL q/base:INSTALL q/mail:INSTALL q/web:LEAVE");

    TreeFixture u;
    u.top("base", U, "p");
    QmComponent* mail = u.top("mail", U, "q");
    mail->classes = {"mail", "x"};
    {
        // One shared class is enough: mail has mail and x and matches, while base has no class and
        // stays at LEAVE though it could be upgraded.
        ComponentManager::MarkComponentsForUpgrade upgrade({"mail"});
        u.manager.accept(upgrade);
        upgrade.apply(&u.manager);
    }
    EXPECT_EQ(requests(u.manager), "p/base:LEAVE q/mail:INSTALL");
    (void)a;
    (void)b;
}

TEST(ComponentSelection, RequiredAndBaseComponents)
{
    TreeFixture t;
    QmComponent* base = t.top("base", U);
    t.top("web", I);
    t.top("dns", E);
    t.top("mail", I);
    t.top("other", I, "q");
    try {
        // Components are marked in tree order until dns, in error mode, raises the error. Earlier
        // marks are not undone: base and web stay at INSTALL, and mail is not reached.
        t.manager.markAllAsRequired("p");
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "The component p/dns is not available.\n");
    }
    EXPECT_EQ(requests(t.manager), "p/base:INSTALL p/web:INSTALL p/dns:LEAVE p/mail:LEAVE q/other:LEAVE");
    EXPECT_TRUE(base->required);

    TreeFixture u;
    QmComponent* b = u.top("base", U);
    u.build()->uninstall_support = true;
    u.manager.selectBaseComponent();
    EXPECT_EQ(b->request, REQ_LEAVE);
    u.build()->uninstall_support = false;
    u.manager.selectBaseComponent();
    EXPECT_EQ(b->request, REQ_INSTALL);
    EXPECT_TRUE(b->required);
}

TEST(ComponentSelection, NeedsOfRequiredAndCheckedComponents)
{
    LogCapture log;
    TreeFixture t;
    QmComponent* panel = t.top("panel", I);
    panel->requires = {"web"};
    t.top("web", I)->requires = {"php"};
    t.top("php", I);
    t.top("lonely", I);
    t.top("old", U);
    panel->requires.push_back("old");
    t.top("current", S);
    EXPECT_EQ(t.manager.getComponentsForCheckWith(panel), (std::vector<std::string>{"web", "php"}))
        << "an installed older version satisfies the need";
    // Index 3 follows the order of creation: panel, web, php, lonely. A node added before it would
    // shift the index.
    QmComponent* lonely = dynamic_cast<QmComponent*>(t.manager.topNodes[3].get());
    EXPECT_TRUE(t.manager.getComponentsForCheckWith(lonely).empty());

    panel->request = REQ_INSTALL;
    {
        ComponentManager::MarkNeedForChecked need(&t.manager);
        t.manager.accept(need);
    }
    EXPECT_EQ(requests(t.manager), "p/panel:INSTALL p/web:INSTALL p/php:INSTALL p/lonely:LEAVE p/old:LEAVE p/current:LEAVE");
    EXPECT_TRUE(log.has("MarkNeedForChecked: for panel panel description also need:  'web' 'php'\n"));

    // The null manager goes unnoticed while no component is required; with panel required, the
    // same visitor raises the error.
    ComponentManager::MarkNeedForRequired nowhere(nullptr);
    EXPECT_NO_THROW(t.manager.accept(nowhere)) << "nothing is required";
    panel->required = true;
    EXPECT_THROW(t.manager.accept(nowhere), error);
}

TEST(ComponentSelection, RadioGroupSelectionCheck)
{
    TreeFixture t;
    QmRadioGroup* g = t.radio("mta");
    QmComponent* postfix = t.member(g, "postfix", I);
    QmComponent* exim = t.member(g, "exim", I);
    ComponentsChangeset plan;
    plan.requests[postfix] = REQ_INSTALL;
    EXPECT_NO_THROW(t.manager.checkRadioGroupSelection(&plan));
    // exim is not in the plan at all; its direct selection is enough to clash with the planned
    // install of postfix.
    exim->setDirectlySelected();
    try {
        t.manager.checkRadioGroupSelection(&plan);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "Components postfix and exim belong to the same radiogroup and can not be selected "
                               "simultaneously.\n");
        EXPECT_EQ(e.e_class, 5);
    }
    plan.requests[postfix] = REQ_REMOVE;
    EXPECT_NO_THROW(t.manager.checkRadioGroupSelection(&plan));
}

} // namespace
