/*
 * Checks how patch lists are fetched, parsed and filtered for a build, and which of the parsed
 * patches are then selected against the database of recorded ones. Most tests go through read(),
 * which publishes a list, loads the catalog, builds a component tree and lets a new manager parse
 * the list. Selection is observed through a visitor that writes down what it is handed. The
 * recorded database has to be in place before the selection is asked for, and static options and
 * the interruption state are put back because later tests share them.
 */
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <signal.h>

#include "common/Interruption.h"

#include "fetch/tinybind.h"
#include "messages/Messages.h"

#include "MicroUpdateFixture.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "support/HttpServer.h"
#include "updates/MUEntityCmd.h"
#include "updates/MUEntityFile.h"
#include "install/Bootstrapper.h"
#include "updates/MicroUpdateManager.h"

namespace {

using mu::patch;
using mu::product;

class MicroUpdateManagerTest : public ::testing::Test {
protected:
    TestHome home;
    LogCapture log;
    UpdateServer server;
    // The tree and the manager are rebuilt by read(), so one test can go through many lists. The
    // manager holds a pointer into the tree and is declared after it, so that it is destroyed
    // first.
    std::unique_ptr<BaseComponent> tree;
    std::unique_ptr<MicroUpdateManager> manager;

    // Loads the catalog and reads the build's patch list as the build loader does.
    void read(const std::string& products)
    {
        // The list is published before the catalog is loaded and parsed. An empty argument gives a
        // list without products, which still leaves a usable build and tree behind.
        server.patchList(mu::list(products));
        server.load();
        tree.reset(new BaseComponent(server.build, "11.5.30", "11.5.30"));
        manager.reset(new MicroUpdateManager(server.fetcher.get(), &tree->manager, home.dir.path()));
        manager->parseBuildUrls(server.build);
    }
    // Writes each patch as version, slash and type in the order of the set, so a patch without a
    // type ends in a bare slash, as in "1/ 2/first".
    std::string versions(const MicroUpdateManager::PatchSet& set)
    {
        std::string out;
        for (const auto& p : set)
            out += (out.empty() ? "" : " ") + p->version.toString() + "/" + p->type;
        return out;
    }
};

TEST_F(MicroUpdateManagerTest, PatchesOfTheBuildInVersionOrder)
{
    read(product("tarvo", "11.5.30", patch("3") + patch("1") + patch("2", "", "type=\"first\"")) +
         product("tarvo", "11.5.29", patch("9")) + product("other", "11.5.30", patch("8")) +
         product("tarvo", "11.5.30", patch("2", "", "type=\"second\"") + patch("4")));
    // The two blocks for tarvo 11.5.30 are merged into one sorted set. Patch 2 occurs in both and
    // the first one read stays, hence "first" and not "second".
    EXPECT_EQ("1/ 2/first 3/ 4/", versions(manager->getPatches("tarvo", "11.5.30")));
    // The blocks for the other release and the other product do not even leave an empty entry.
    EXPECT_EQ(1u, manager->entries().size());
    EXPECT_EQ("4", manager->getLastPatch("tarvo", "11.5.30")->version.toString());
    EXPECT_EQ("ts4", manager->getLastPatch("tarvo", "11.5.30")->timestamp);
    EXPECT_EQ(nullptr, manager->getLastPatch("tarvo", "11.5.29"));
    EXPECT_TRUE(log.has("Skipping the patch from mu/patches.xml for tarvo version 11.5.29 because it is "
                        "incompatible with build for Linux CentOS 7 x86_64"));
    EXPECT_TRUE(log.has("Skipping the patch from mu/patches.xml for other version 11.5.30"));
}

TEST_F(MicroUpdateManagerTest, ItemsInDocumentOrder)
{
    std::string md5 = server.content("a.conf", "a");
    read(product("tarvo", "11.5.30",
                 patch("1", mu::shell("echo one") + "<!-- note -->" +
                                mu::file("a.conf", home.dir / "a", md5, "create_new=\"yes\"",
                                         "<permissions sticky=\"yes\"><user name=\"root\" read=\"true\" "
                                         "exec=\"false\" suid=\"TRUE\"/><group write=\"1\" suid=\"true\"/>"
                                         "<others read=\"false\"/></permissions>") +
                                "<shell/>")));
    auto last = manager->getLastPatch("tarvo", "11.5.30");
    ASSERT_NE(nullptr, last);
    // The XML comment between the items is not counted, while the empty shell element is kept as
    // an item with an empty command.
    ASSERT_EQ(3u, last->items.size());
    // The cast to a reference throws if the item is of another kind, so it checks the type as well
    // as giving access to the fields.
    EXPECT_EQ("echo one", dynamic_cast<MUEntityCmd&>(*last->items[0]).cmd);
    auto& file = dynamic_cast<MUEntityFile&>(*last->items[1]);
    EXPECT_EQ("mu/a.conf", file.name);
    EXPECT_EQ(home.dir / "a", file.target);
    EXPECT_EQ(md5, file.md5);
    EXPECT_TRUE(file.createNew);
    EXPECT_EQ("root", file.owner);
    EXPECT_EQ("", file.group);
    // Only the user's read="true" (0400) and the group's suid="true" (02000) set bits. The values
    // "TRUE", "1" and "yes" are not taken as true and add nothing.
    EXPECT_EQ(0400 | 02000, file.setBits);
    // The value "false" clears a bit: 0100 for the user's exec and 04 for the others' read.
    // Attributes that are absent touch neither mask.
    EXPECT_EQ(0100 | 04, file.clearBits);
    EXPECT_EQ("", dynamic_cast<MUEntityCmd&>(*last->items[2]).cmd);
}

TEST_F(MicroUpdateManagerTest, ListsThatCannotBeReadAreLoggedAndSkipped)
{
    std::string md5 = server.content("a.conf", "a");
    struct Case {
        std::string patches;
        // Either a piece of the logged text itself or the key of a message, so the check below
        // tries both.
        std::string logged;
    } cases[] = {
        {patch("1", "<File name=\"a.conf\"/>"), "Unsupported item type: File  (line 2 column "},
        {patch("1", "<cmd/>"), "Failed to parse the patch file at  (line 2 column "},
        {patch("1", mu::file("a.conf", home.dir / "a", "")), "parse error: attribute 'md5' is empty at  (line"},
        {"<patch version=\"1\"><other/></patch>", "The patch has items but no package element (line 2 column"},
        {patch(""), "err_empty_version"},
        {patch("1;reboot"), "Patch version '1;reboot' of tarvo 11.5.30 holds characters other than"},
        {patch("$(id)"), "Patch version '$(id)'"},
        {patch("1", mu::file("a.conf", "/etc/passwd", md5)), "The patch names the target file /etc/passwd"},
        {patch("1", mu::file("a.conf", home.dir / "x/../../y", md5)), "The patch names the target file"},
        {patch("1", mu::file("../a.conf", home.dir / "a", md5)), "mu/../a.conf"},
    };
    for (const Case& c : cases) {
        log.clear();
        // The bad patch sits between two good ones. Patch 0 must survive and patch 5 must be
        // missing, which shows that reading stops at the error without dropping what came before.
        read(product("tarvo", "11.5.30", patch("0") + c.patches + patch("5")));
        EXPECT_TRUE(log.has("Unable to process patch config: mu/patches.xml: ")) << c.patches;
        EXPECT_TRUE(log.has(c.logged) || log.has(Messages().getMessage(c.logged.c_str())))
            << c.patches << "\n" << log.text();
        EXPECT_EQ("0/", versions(manager->getPatches("tarvo", "11.5.30")))
            << "patches before the error stay, the rest of the list is not read";
    }
}

TEST_F(MicroUpdateManagerTest, APatchOfCommentsIsAnEmptyPatch)
{
    // The second patch has no package element, which is an error only when there are other
    // elements inside. With nothing but a comment it counts as a patch without items.
    read(product("tarvo", "11.5.30", patch("1") + "<patch version=\"2\"><!-- only -->\n</patch>"));
    EXPECT_EQ("1/ 2/", versions(manager->getPatches("tarvo", "11.5.30"))) << log.text();
    EXPECT_TRUE(manager->getLastPatch("tarvo", "11.5.30")->items.empty());
}

TEST_F(MicroUpdateManagerTest, ListOverPlainHttpIsReadWithAWarning)
{
    int requests = 0;
    HttpServer http([&](const HttpServer::Request&) {
        ++requests;
        HttpServer::Response r;
        r.body = mu::list(product("tarvo", "11.5.30", patch("1", mu::shell("true"))));
        return r;
    });
    // Only needed for the build and the component tree. The manager under test below is a separate
    // one that uses its own fetcher.
    read("");
    // The warning is tied to a static flag, so it is cleared here in case an earlier fetcher in
    // the same process has already set it.
    FileFetcher::unauthenticatedSourceWarned = false;
    FileFetcher plain(SourceUrl("http://127.0.0.1:" + std::to_string(http.port()) + "/"), server.downloads.path());
    MicroUpdateManager overHttp(&plain, &tree->manager, home.dir.path());
    overHttp.parseBuildUrls(server.build);
    EXPECT_EQ(1, requests);
    EXPECT_EQ(1u, overHttp.entries().size());
    EXPECT_TRUE(log.has("is not authenticated"));
}

TEST_F(MicroUpdateManagerTest, DigestOfTheListIsChecked)
{
    read("");
    server.patchList(mu::list(product("tarvo", "11.5.30", patch("1"))));
    // With a wrong digest the list is logged as unreadable and adds no entry, but the manager
    // stays usable, as the next call with the right digest shows.
    manager->parseUrl(server.build, "mu/patches.xml", "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(manager->entries().empty());
    EXPECT_TRUE(log.has("Unable to process patch config: mu/patches.xml: "));
    manager->parseUrl(server.build, "mu/patches.xml", md5FileHex(server.src.path("mu/patches.xml")));
    EXPECT_EQ(1u, manager->entries().size());

    // After the operator interrupted the run, a failure is not just logged.
    recordTerminationSignal(SIGINT);
    // The recorded signal turns into an error here. From then on a failure in parseUrl is raised
    // too, where the same wrong digest was only logged before.
    EXPECT_THROW(checkInterruption(), error);
    EXPECT_THROW(manager->parseUrl(server.build, "mu/patches.xml", "0123456789abcdef0123456789abcdef"), error);
    // The termination state is shared by the whole process, so leaving it set would make later
    // tests fail.
    resetTermination();
}

TEST_F(MicroUpdateManagerTest, MalformedListIsAnXmlError)
{
    // Unlike a bad item inside a list, broken XML is not logged and skipped but thrown to the
    // caller. The same holds for a well-formed document with another root element.
    server.patchList("<patches><product>");
    server.load();
    tree.reset(new BaseComponent(server.build, "11.5.30", "11.5.30"));
    MicroUpdateManager m(server.fetcher.get(), &tree->manager);
    EXPECT_THROW(m.parseBuildUrls(server.build), tinybind::err);
    server.patchList("<other/>");
    EXPECT_THROW(m.parseBuildUrls(server.build), tinybind::err);
}

// Which patches the selection hands out, of which kind.
class Collect : public MicroUpdateManager::Visitor {
public:
    // Notes each patch as version and kind. In the table below, kind 0 is a patch newer than the
    // recorded one, 1 the recorded version itself and 2 an older one. The weak pointer is locked
    // without a check, so the patch has to be alive during the visit.
    void visit(std::weak_ptr<MUPatch> patch, QmComponent*, int kind) override
    {
        text += (text.empty() ? "" : " ") + patch.lock()->version.toString() + ":" + std::to_string(kind);
    }
    std::string text;
};

TEST_F(MicroUpdateManagerTest, SelectionAgainstTheDatabase)
{
    enum Force { NONE, FORCE, FORCE_OLD };
    struct Case {
        // With 2 recorded, only 3 is newer and gives "3:0". With 5 recorded, plain force finds no
        // patch of that version in the list and selects none, while forcing old ones takes all
        // three as kind 2. The unsafe answer follows the force and is true even if nothing is
        // selected.
        const char* recorded;  // patch version in the database, "" for none
        Force force;
        const char* selected;
        bool needs;
        bool unsafe;
    } cases[] = {
        {"", NONE, "1:0 2:0 3:0", true, false},
        {"3", NONE, "", false, false},
        {"2", NONE, "3:0", true, false},
        {"3", FORCE, "3:1", true, true},
        {"5", FORCE, "", false, true},
        {"5", FORCE_OLD, "1:2 2:2 3:2", true, true},
    };
    for (const Case& c : cases) {
        if (*c.recorded)
            home.record(product("tarvo", "11.5.30", "<patch version=\"" + std::string(c.recorded) + "\"/>"));
        else
            home.record("");
        log.clear();
        // Patch 2 has no items on purpose. The warning about a patch that is not the last concerns
        // patch 1, which has a command, so it is expected exactly when patch 1 is selected.
        read(product("tarvo", "11.5.30", patch("1", mu::shell("a")) + patch("2") + patch("3", mu::shell("c"))));
        if (c.force != NONE)
            manager->setForceReinstall(c.force == FORCE_OLD);
        Collect collect;
        manager->accept(collect, "");
        EXPECT_EQ(c.selected, collect.text) << "recorded " << c.recorded << ", force " << c.force;
        EXPECT_EQ(log.has("non-empty patch 1 that is not last (among 3 patches). Will process it anyway."),
                  std::string(c.selected).find("1:") == 0);
        EXPECT_EQ(c.needs, manager->needsPatch("")) << c.recorded;
        EXPECT_EQ(c.unsafe, manager->isPatchUnsafe()) << c.recorded;
        Collect again;
        manager->accept(again, "");
        EXPECT_EQ(collect.text, again.text) << "isPatchUnsafe leaves the flags as they were";

        bool selected = *c.selected != '\0';
        // The component itself is up to date. Marking turns it into an upgrade only if a patch is
        // selected, so the mode has to be checked before the marking too.
        EXPECT_EQ(QmComponent::MODE_UP2DATE, tree->base->getInstallMode());
        manager->markComponentsWithMicroUpdates();
        EXPECT_EQ(selected, tree->base->microUpdateAvailable) << c.recorded;
        EXPECT_EQ(selected ? QmComponent::MODE_UPGRADE : QmComponent::MODE_UP2DATE, tree->base->getInstallMode());
        EXPECT_EQ(selected, server.release->micro_update_available) << c.recorded;
    }
}

TEST_F(MicroUpdateManagerTest, OtherProductVersionLoadedIsNotSelected)
{
    server.patchList(mu::list(product("tarvo", "11.5.30", patch("1"))));
    server.load();
    tree.reset(new BaseComponent(server.build, "11.5.30", "11.5.30"));
    MicroUpdateManager m(server.fetcher.get(), &tree->manager);
    m.parseBuildUrls(server.build);
    // Adds patches for a second release of the same product by hand, since the parser would have
    // skipped them as incompatible with the build.
    m.productPatches("tarvo", "11.5.31").patches.insert(
        std::make_shared<MUPatch>("tarvo", "11.5.31", "1", "", false, false, ""));
    Collect collect;
    m.accept(collect, "tarvo");
    EXPECT_EQ("1:0", collect.text);
    EXPECT_TRUE(log.has("Skip patches for product tarvo-11.5.31because loaded components for release version "
                        "11.5.30"));
    // A name that matches no product selects nothing and raises no error.
    Collect none;
    m.accept(none, "other");
    EXPECT_EQ("", none.text);
}

TEST_F(MicroUpdateManagerTest, ReinstallOptionForcesFromTheStart)
{
    home.record(product("tarvo", "11.5.30", "<patch version=\"5\"/>"));
    // The option has to be on while read() creates the manager. Clearing it right afterwards does
    // not undo the choice, and patch 1 is still handed out although the newer 5 is recorded.
    MicroUpdateManager::reinstallPatch = true;
    read(product("tarvo", "11.5.30", patch("1")));
    MicroUpdateManager::reinstallPatch = false;
    Collect collect;
    manager->accept(collect, "");
    EXPECT_EQ("1:2", collect.text);
}

}  // namespace

namespace {

// The version put into the command comes from the database, not from the list: the list offers
// patch 1 in each case, yet "7" gives "v7". For "2:25-1" the part after the hyphen is dropped, and
// without a usable version the variable becomes empty while the command still runs.
TEST_F(MicroUpdateManagerTest, PostPatchActionsGetTheLastRecordedVersion)
{
    struct Case {
        const char* recorded;  // "" none
        const char* output;
        const char* logged;
    } cases[] = {
        {"7", "v7\n", ""},
        {"2:25-1", "v2:25\n", ""},
        {"", "v\n", "Warning: apply post-mu actions for product tarvo but patch was not found"},
        {"7;touch${IFS}owned", "v\n", "is not substituted into post-patch actions"},
    };
    Bootstrapper::Action_ExecCmd action;
    action.sequence = SEQUENCE_POST_PATCH;
    action.exec_cmd = "cd '" + home.dir.path() + "' && echo v$MICROUPDATE_VERSION > out";
    Bootstrapper::Action_ExecCmd other = action;
    other.sequence = SEQUENCE_POST;
    other.exec_cmd = "touch '" + home.dir / "post" + "'";
    for (const Case& c : cases) {
        // The recorded version is escaped for the attribute, so characters special to XML reach
        // the database unchanged.
        home.record(*c.recorded ? product("tarvo", "11.5.30", "<patch version=\"" + mu::attr(c.recorded) + "\"/>")
                                : "");
        log.clear();
        read(product("tarvo", "11.5.30", patch("1")));
        server.build->actions = {&other, &action};
        manager->runPostPatchActions(manager->entries().front(), server.build);
        EXPECT_EQ(c.output, readFile(home.dir / "out")) << c.recorded;
        EXPECT_TRUE(log.has(c.logged)) << c.recorded;
        // The substitution must work on a copy. If it changed the action, the next case would find
        // no variable left to replace.
        EXPECT_EQ("cd '" + home.dir.path() + "' && echo v$MICROUPDATE_VERSION > out", action.exec_cmd);
        // In a shell, ${IFS} expands to separators, so a pasted version would run "touch owned" in
        // the home directory, where the command has just changed to.
        EXPECT_FALSE(fileops::exists(home.dir / "owned"));
    }
    EXPECT_FALSE(fileops::exists(home.dir / "post")) << "only the post-patch phase runs";
}

}  // namespace
