/*
 * Exercises the component manager on small hand-built trees of components, subgroups and radio
 * groups. Visitors passed to accept walk the tree to record, count or fold nodes, while other
 * tests query requests and disk space or edit the tree directly. Nodes are held by shared
 * pointers, so the editing tests also check that a moved or folded member leaves its old place and
 * is freed with the manager.
 */
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/error.h"
#include "components/ComponentsChangeset.h"
#include "ComponentTreeFixture.h"

namespace {

enum { I = TreeFixture::I, U = TreeFixture::U, S = TreeFixture::S, E = TreeFixture::E };

// Writes down every call of the walk.
class Recorder : public ComponentManager::Visitor {
public:
    // The whole walk becomes one string: "<g ... g>" encloses a radio group and "(g ... g)" a
    // subgroup, so one comparison covers order, nesting and the matching leave calls.
    std::string calls;
    void visitComponent(QmComponent* c) override { calls += c->name + " "; }
    // No expected string contains "node", so a walk that reports a component or group through this
    // call fails the comparison.
    void visitNode(QmCompNode*) override { calls += "node "; }
    void enterRadioGroup(QmRadioGroup* g) override { calls += "<" + g->name + " "; }
    void leaveRadioGroup(QmRadioGroup* g) override { calls += g->name + "> "; }
    void enterSubGroup(QmSubGroup* g) override { calls += "(" + g->name + " "; }
    void leaveSubGroup(QmSubGroup* g) override { calls += g->name + ") "; }
};

TEST(ComponentManager, WalkOrder)
{
    TreeFixture t;
    Recorder empty;
    t.manager.accept(empty);
    EXPECT_EQ(empty.calls, "");

    t.top("base", S);
    QmSubGroup* mail = t.group("mail");
    t.in(mail, "webmail", I);
    // The radio group is added between two components of the same subgroup, and the expected
    // string shows that children are visited in the order they were added, whatever their kind.
    QmRadioGroup* mta = t.radio("mta", mail);
    t.member(mta, "postfix", I);
    t.member(mta, "exim", I);
    t.member(mta, "qmail", I);
    t.in(mail, "imap", I);
    QmRadioGroup* dns = t.radio("dns");
    t.member(dns, "bind", I);
    Recorder r;
    t.manager.accept(r);
    EXPECT_EQ(r.calls, "base (mail webmail <mta postfix exim qmail mta> imap mail) <dns bind dns> ");

    // A null entry at the top level has to end the walk with an error instead of being skipped.
    // The matched text contains a source line number and must be kept in step with the message.
    t.manager.topNodes.push_back(nullptr);
    Recorder broken;
    try {
        t.manager.accept(broken);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_NE(e.getText().find("ComponentManager.cpp, line 1086."), std::string::npos);
    }
}

TEST(ComponentManager, BaseComponent)
{
    {
        // With no components at all, asking for the base is an error, but the queries still
        // answer: everything counts as installed, nothing is selected, and the selection is empty.
        TreeFixture t;
        try {
            t.manager.getBaseComponent("p");
            ADD_FAILURE();
        } catch (error& e) {
            EXPECT_EQ(e.getText(), "The list of product components is empty.\n");
            EXPECT_EQ(e.e_class, 3);
        }
        EXPECT_TRUE(t.manager.isAllInstalled());
        EXPECT_FALSE(t.manager.isAnySelected());
        EXPECT_TRUE(t.manager.getSelection().empty());
    }
    TreeFixture t;
    QmSubGroup* g = t.group("g");
    // This component has the right name but sits in a group, so it must not be chosen. The
    // top-level web of product p is returned instead, and q's web, though added earlier, is passed
    // over because of its product.
    t.in(g, "base", I);
    QmComponent* qweb = t.top("web", I, "q");
    QmComponent* web = t.top("web", I);
    EXPECT_EQ(t.manager.getBaseComponent("p"), web) << "a base inside a group is found by neither pass";
    // Added last, this one still wins over the earlier web, so the name goes before the position.
    // Product q has no component of that name and falls back to its own web, while an empty
    // product name matches this base too.
    QmComponent* base = t.top("base", I);
    EXPECT_EQ(t.manager.getBaseComponent("p"), base);
    EXPECT_EQ(t.manager.getBaseComponent(""), base);
    EXPECT_EQ(t.manager.getBaseComponent("q"), qweb);
    try {
        t.manager.getBaseComponent("r");
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_NE(e.getText().find("ComponentManager.cpp, line 84."), std::string::npos);
    }
}

TEST(ComponentManager, Queries)
{
    TreeFixture t;
    QmComponent* a = t.top("a", S);
    // An empty product leaves the prefix out of the selection: this component is listed as "b",
    // while the member below is listed as "p/m".
    QmComponent* b = t.top("b", S, "");
    QmRadioGroup* g = t.radio("g");
    QmComponent* m = t.member(g, "m", S);
    EXPECT_TRUE(t.manager.isAllInstalled());
    m->setMicroUpdateAvailable();
    EXPECT_FALSE(t.manager.isAllInstalled()) << "a radio-group member with a pending micro-update";
    EXPECT_FALSE(t.manager.isAnySelected());
    b->request = REQ_INSTALL;
    // A request for removal does not count as selected, so this component is missing from the
    // selection, and its template t0 is missing from the list further down.
    a->request = REQ_REMOVE;
    EXPECT_TRUE(t.manager.isAnySelected());
    m->request = REQ_INSTALL;
    EXPECT_EQ(t.manager.getSelection(), (std::vector<std::string>{"b", "p/m"}));
    EXPECT_TRUE(t.manager.isSelectedFromRelease(t.releases[0].get()));
    EXPECT_FALSE(t.manager.isSelectedFromRelease(nullptr));

    // The lists of the two components to be installed share t1. The result holds it once and comes
    // out sorted, as t1, t2, t3.
    b->vessikTemplates = {"t2", "t1"};
    m->vessikTemplates = {"t1", "t3"};
    a->vessikTemplates = {"t0"};
    EXPECT_EQ(t.manager.getVessikTemplListToInstall(), (std::vector<std::string>{"t1", "t2", "t3"}));

    // Amounts for the same path add up: 5 + 7 gives 12 for /usr. The zero for /opt produces no
    // entry, and the 10 already present for /var stays as it is, neither raised to 13 nor replaced
    // by 3.
    t.manager.addDiskSpace("/usr", 5);
    t.manager.addDiskSpace("/usr", 7);
    t.manager.addDiskSpace("/opt", 0);
    t.manager.addDiskSpace("/var", 3);
    std::map<std::string, int64_t> needs{{"/var", 10}};
    t.manager.getDiskSpaceNeeds(needs);
    EXPECT_EQ(needs, (std::map<std::string, int64_t>{{"/usr", 12}, {"/var", 10}}));
}

TEST(ComponentManager, CurrentChanges)
{
    TreeFixture t;
    QmComponent* install = t.top("install", I);
    QmComponent* upgrade = t.top("upgrade", U);
    QmComponent* remove = t.top("remove", S);
    QmComponent* notInstalled = t.top("gone", I);
    QmComponent* broken = t.top("broken", E);
    // The broken component is asked to be installed like the other two, yet it must not turn up in
    // any of the result lists.
    install->request = upgrade->request = broken->request = REQ_INSTALL;
    remove->request = notInstalled->request = REQ_REMOVE;
    ComponentsChangeset plan;
    // The plan already has an entry for this component. Asking to remove something that is not
    // installed changes nothing, so it remains among the kept ones and stays out of
    // initialChanges.
    plan.requests[notInstalled] = REQ_LEAVE;
    t.manager.getCurrentChanges(&plan);
    EXPECT_EQ(plan.getInstalled(), (std::vector<std::string>{"install", "upgrade"}));
    EXPECT_EQ(plan.getRemoved(), std::vector<std::string>{"remove"});
    EXPECT_EQ(plan.getKept(), std::vector<std::string>{"gone"});
    EXPECT_EQ(plan.initialChanges, (std::set<std::string>{"install", "remove", "upgrade"}));
    try {
        t.manager.getCurrentChanges(nullptr);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_NE(e.getText().find("Try of use NULL pointer: "), std::string::npos);
        EXPECT_EQ(e.sys, 0);
    }
}

TEST(ComponentManager, SelectedCounter)
{
    TreeFixture t;
    // Four entries count for product p: a, b, d inside the subgroup, and the radio group as one,
    // whatever its product. Component c belongs to q and is left out. Selected are a, d and the
    // group, the last through m2, since no member has a request.
    t.top("a", I)->request = REQ_INSTALL;
    t.top("b", I);
    t.top("c", I, "q")->request = REQ_INSTALL;
    QmRadioGroup* g = t.radio("g", nullptr, "q");
    t.member(g, "m1", I);
    t.member(g, "m2", S);
    QmSubGroup* sub = t.group("sub");
    t.in(sub, "d", I)->request = REQ_INSTALL;
    ComponentManager::SelectedCounter counter("p");
    t.manager.accept(counter);
    EXPECT_EQ(counter.total, 4u) << "a radio group of another product still counts";
    EXPECT_EQ(counter.selected, 3u);
    // No component has an empty product here, so the radio group alone is left to count.
    ComponentManager::SelectedCounter none("");
    t.manager.accept(none);
    EXPECT_EQ(none.total, 1u);
}

TEST(ComponentManager, ReplacedGroupLandsAfterLeadingComponents)
{
    LogCapture log;
    TreeFixture t;
    t.top("a", I);
    t.top("b", I);
    t.group("other");
    QmRadioGroup* g = t.radio("g");
    QmComponent* m = t.member(g, "m", I);
    // The group stood behind "[other]", but its replacement goes after the leading components a
    // and b, ahead of the first group. The member also loses its link to the old group.
    t.manager.edit_components_tree_replace(g, m);
    EXPECT_EQ(t.topNames(), "a b m [other]");
    EXPECT_EQ(m->radioGroup, nullptr);

    // This group never joins the tree, so removing it only logs a message. The tree does not take
    // it over either, which is why the test deletes it itself.
    QmSubGroup* lost = new QmSubGroup("lost", "", t.build());
    t.manager.edit_components_tree_remove(lost);
    EXPECT_TRUE(log.has("DEBUG: edit_components_tree_remove: "));
    EXPECT_TRUE(log.has(" not found!\n"));
    EXPECT_EQ(t.topNames(), "a b m [other]");
    delete lost;
}

TEST(ComponentManager, ShriveledRadioGroupsFoldIntoTheirMember)
{
    LogCapture log;
    TreeFixture t;
    t.top("base", S);
    QmSubGroup* sub = t.group("web");
    QmRadioGroup* inner = t.radio("php", sub);
    t.member(inner, "php7", S);
    QmComponent* php8 = t.member(inner, "php8", I);
    inner->hasSwitchRules = true;
    // The installed php7 may switch to php8, so two members remain possible and this group must
    // survive.
    inner->addSwitchRule("php7", "php8");
    QmRadioGroup* mta = t.radio("mta");
    QmComponent* exim = t.member(mta, "exim", S);
    t.member(mta, "postfix", I);
    // Rules are switched on but none is added, so nothing leads from the installed exim to
    // postfix. One member is left, and the group folds.
    mta->hasSwitchRules = true;
    QmRadioGroup* empty = t.radio("none");
    {
        // The block destroys the remover before the tree is examined, so the checks see the state
        // after both the walk and the visitor's end.
        ComponentManager::ShriveledRadioGroupsRemover remover(&t.manager);
        t.manager.accept(remover);
    }
    EXPECT_EQ(t.topNames(), "base mta [web]") << "the empty group is gone, the one-member group folded";
    // The node is the same exim object and not a copy. It has taken the group's name, so code that
    // looks up "mta" now meets a component.
    EXPECT_EQ(t.manager.topNodes[1].get(), static_cast<QmCompNode*>(exim));
    EXPECT_EQ(exim->name, "mta");
    EXPECT_EQ(exim->radioGroup, nullptr);
    EXPECT_TRUE(log.has("rename component exim("));
    EXPECT_EQ(sub->children.size(), 1u) << "a group with two allowed members stays";
    EXPECT_EQ(inner->members.size(), 2u);
    EXPECT_EQ(php8->radioGroup, inner);
    (void)empty;

    // The folded member keeps its one owner: walking, marking and
    // destroying the tree must not touch freed memory (run under ASan).
    Recorder r;
    t.manager.accept(r);
    EXPECT_EQ(r.calls, "base mta (web <php php7 php8 php> web) ");
}

TEST(ComponentManager, FoldedMemberStandsBeforeTheGroupsOfItsList)
{
    // The top level as words: a component, "(g)" a radio group of one
    // member that folds into a component named g, "[x]" a group that stays.
    struct Case {
        std::vector<std::string> top;
        const char* folded;
    } cases[] = {
        {{"c1", "(g)", "[other]"}, "c1 g [other]"},
        {{"c1", "[a]", "(g)"}, "c1 g [a]"},
        {{"c1", "[a]", "[b]", "(g)"}, "c1 g [a] [b]"},
        {{"(g)", "[a]"}, "g [a]"},
    };
    for (const Case& c : cases) {
        TreeFixture t;
        for (const std::string& word : c.top) {
            // Strips the brackets, so "(g)" gives "g". For a plain word the result is unused, but
            // a word must not be empty, because substr would throw on it.
            const std::string inner = word.substr(1, word.size() - 2);
            if (word[0] == '(')
                t.member(t.radio(inner), inner + "-member", I);
            else if (word[0] == '[')
                t.in(t.group(inner), inner + "-child", I);
            else
                t.top(word, I);
        }
        {
            ComponentManager::ShriveledRadioGroupsRemover remover(&t.manager);
            t.manager.accept(remover);
        }
        EXPECT_EQ(t.topNames(), c.folded);
    }
}

TEST(ComponentManager, EveryComponentHasOneOwner)
{
    // A member handed to the tree twice, through the radio group and the top
    // level, and then folded into the group's place: the address sanitizer
    // reports a second owner as a double delete when the manager goes.
    for (bool alsoTopLevel : {false, true}) {
        // Holding the whole fixture by pointer lets the test destroy the manager at a chosen
        // moment. The raw pointers g, m and other must not be used after that.
        auto manager = std::make_unique<TreeFixture>();
        QmRadioGroup* g = manager->radio("g");
        QmComponent* m = manager->member(g, "m", I);
        QmComponent* other = manager->member(g, "other", I);
        if (alsoTopLevel)
            manager->manager.addNode(m);
        manager->manager.edit_components_tree_replace(g, m);
        EXPECT_EQ(manager->manager.topNodes.back().use_count() > 1, true);
        EXPECT_EQ(other->name, "other") << "a dropped member lives on with the manager";
        // A weak pointer adds no owner of its own. It expires only if every shared owner, and
        // there was more than one just before, went away with the fixture.
        std::weak_ptr<QmCompNode> watch = manager->manager.topNodes.back();
        manager.reset();
        EXPECT_TRUE(watch.expired());
    }
}

} // namespace
