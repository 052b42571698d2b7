/*
 * Runs BuildLoader over complete catalogs kept on disk and checks what reaches the component tree,
 * the repository, the sources, the settings and the log. Load holds the catalog and the managers
 * that one run shares; its run() selects releases, lets the catalog walk the loader and commits at
 * the end. Results are turned into plain text by small visitors, so a test can compare a whole
 * tree as one string. The case of a failing load drives the loader by hand to see the state before
 * and after it is destroyed. The builds fit Debian 12 on x86_64, and the fixture skips its tests
 * on other systems.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "fetch/FileFetcher.h"
#include "components/SourceManager.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"
#include "install/Bootstrapper.h"
#include "install/BuildActions.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "support/TempDir.h"
#include "support/UpdateServerFixture.h"
#include "updates/MicroUpdateManager.h"

namespace {

using namespace updateserver;

// The tree as text: one line per node, members and children indented.
class TreePrinter : public ComponentManager::Visitor {
public:
    // Prints product, component and the release of its build, then the extras it has, as in
    // "tarvo/base [T18] action:prep:base template:tarvo8". The word lazy appears while the add-on
    // build the component refers to is still alive, since the link is a weak one.
    void visitComponent(QmComponent* c) override
    {
        out << indent << c->getProductId() << "/" << c->name << " [" << c->build->getRelease()->id << "]";
        for (const Bootstrapper::Action* a : c->actions)
            out << " action:" << a->sequence << ":" << a->parent_name;
        for (const ExamineEntry& e : c->examines)
            out << " examine:" << e.prefix << e.script;
        if (!c->lazyAddonBuild.expired())
            out << " lazy";
        for (const std::string& t : c->vessikTemplates)
            out << " template:" << t;
        out << "\n";
    }
    // Entering a group adds two blanks to the indent and leaving takes two away, so the calls must
    // come in pairs for the nesting to show correctly.
    void enterRadioGroup(QmRadioGroup* g) override { enter("radio " + g->name); }
    void leaveRadioGroup(QmRadioGroup*) override { indent.resize(indent.size() - 2); }
    void enterSubGroup(QmSubGroup* g) override { enter("group " + g->name); }
    void leaveSubGroup(QmSubGroup*) override { indent.resize(indent.size() - 2); }

    std::ostringstream out;

private:
    void enter(const std::string& what)
    {
        out << indent << what << ":\n";
        indent += "  ";
    }
    std::string indent;
};

// Takes the first component of a setting without a check, so a setting must belong to at least
// one. The output reads "mailhost@mail ".
struct SettingIds : ParamManager::Visitor {
    // The component is reached through the setting, as the settings pages do.
    void visitParam(const ParamPtr& p) override { ids += p->getId() + "@" + p->getComponents()[0]->name + " "; }
    std::string ids;
};

// The managers a flow creates for one load, and the loader's walk.
struct Load {
    explicit Load(UpdateServer& server)
        : catalog(server.catalog()),
          fetcher(SourceUrl(server.path()), downloads.path()),
          sources(&repository),
          updates(&fetcher, &components)
    {
        // Nothing has been loaded into the repository yet, so release states are worked out
        // without packages from a build.
        catalog->checkReleasesState(&repository);
    }
    // Walks the catalog with the named releases selected; commits when the
    // walk succeeds.
    void run(const std::vector<std::string>& releaseIds, bool folimaker = false)
    {
        // Adds to the current selection and clears nothing. A Load is therefore meant for a single
        // run.
        for (const std::string& id : releaseIds)
            catalog->findRelease(id)->selected = true;
        // The loader lives just for this call. If accept() throws, commit() is skipped and the
        // loader is destroyed uncommitted, the case the test of unloadable files looks at in
        // detail.
        BuildLoader loader(&repository, &components, &fetcher, &sources, &settings,
                           [this](std::weak_ptr<Build> b) { updates.parseBuildUrls(b); }, &guards,
                           &readBuildAction);
        // Has to be set before the walk, because the loader decides during it whether to take
        // tarvo's component of that name.
        loader.folimakerSelected = folimaker;
        catalog->accept(loader);
        loader.commit();
    }
    std::string tree()
    {
        TreePrinter printer;
        components.accept(printer);
        return printer.out.str();
    }
    // What the repository lists from build files, by source kind.
    std::string packages()
    {
        std::string text;
        // Names come in list order. A package without a source is marked, as is the one that
        // stands for a removable package.
        for (const Package* p : repository.pkgList)
            text += std::string(p->getName()) + (p->source ? "" : "(no source)") + " ";
        return text;
    }
    std::string sourceNames()
    {
        std::string text;
        for (const std::shared_ptr<Source>& s : sources.getSources()) {
            std::ostringstream name;
            s->printName(name);
            // Sources without "Tarvo" in their printed name are left out, so an empty result means
            // that none of the loader's own sources remain, not that the list is empty.
            if (name.str().compare(0, 6, "Tarvo") == 0 || name.str().find("Tarvo") != std::string::npos)
                text += name.str() + " ";
        }
        return text;
    }

    // The order of these members is the order in which they are constructed, whatever the
    // constructor's list says. The fetcher needs the downloads directory, the sources point at the
    // repository, and updates points at the fetcher and the components, so those must stay
    // declared first.
    std::unique_ptr<BuildManager> catalog;
    TempDir downloads;
    Repository repository;
    ComponentManager components;
    FileFetcher fetcher;
    SourceManager sources;
    ParamManager settings;
    MicroUpdateManager updates;
    BuildLoader::guards_t guards;
};

class BuildLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        // The log goes to a file because the tests search it afterwards. Nothing is meant to reach
        // the error output.
        Log::open(logDir / "log", true);
        Log::file_level = 3;
        const Opsys here = Opsys::current();
        // The version is compared by its first two characters, so a point release such as 12.5 is
        // accepted as well.
        if (here->vendor != "Debian" || here->version.compare(0, 2, "12") != 0 || here->arch != "x86_64")
            GTEST_SKIP() << "the fixture's builds are for Debian 12 on x86_64";
    }
    void TearDown() override { Log::reset(); }
    std::string log() { return readFile(logDir / "log"); }

    // Tarvo with two releases for Debian 12 and CentOS 7, an add-on and a
    // lazy add-on for Debian 12.
    void tarvoCatalog()
    {
        // CentOS comes first in both releases, so the loader has to pick the matching build and
        // not the first. It also makes the Debian build number 1 in the list, which a test below
        // relies on.
        server.product("tarvo", {{"T17", "17.0", {centos7("c7/17.build.inf3"), debian12("d12/17.build.inf3")}},
                                 {"T18", "18.0", {centos7("c7/18.build.inf3"), debian12("d12/18.build.inf3")}}});
        server.build("tarvo/c7/18.build.inf3", BuildFile("CentOS", "7", "tarvo", "T18", "18.0").component("base", {"tarvo-core"}));
        server.build("tarvo/d12/17.build.inf3", BuildFile("Debian", "12", "tarvo", "T17", "17.0").component("base", {"tarvo-core"}));
        // The build is full of edge cases: group "servers" lists a component that does not exist,
        // "empty" has no existing member at all, "legacy" asks for another environment, and "web"
        // stands both in "services" and in the group nested inside it.
        server.build(
            "tarvo/d12/18.build.inf3",
            BuildFile("Debian", "12", "tarvo", "T18", "18.0")
                .component("base", {"tarvo-core"}, bootstrapper(action("prep", "true", 1)))
                .component("mail", {"tarvo-mail"}, examine("pre_install", "mail.sh"), "", setting("mailhost"))
                .component("web", {"tarvo-web"})
                .component("dns", {"tarvo-dns"})
                .component("bind", {"tarvo-bind"})
                .component("legacy", {"tarvo-legacy"}, "", "environment=\"vz\"")
                .groups(radioGroup("servers", {"dns", "bind", "missing"}) +
                        group("services", {"mail", "web"}, "", group("inner", {"web"})) + group("empty", {"none"}))
                .with(bootstrapper(action("post", "true", 2) + action("pkgs", "false", 0, "stage=\"rollback\"")))
                .with(examine("post_install", "check.sh"))
                .with("<installation_types><type name=\"Typical\" description=\"T\"><component>base</component>"
                      "</type></installation_types>")
                .with("<removable_packages><package name=\"old-tool\"/></removable_packages>")
                .diskspace("/opt", "100M")
                .updates({"tarvo-patch"}));
        // The range 18.0 to 18.9 takes in release T18 and leaves out T17. Its "web" collides with
        // the one in the main build, while "stats" is new.
        server.addon("extras", false, "tarvo", "18.0", "18.9", {centos7("c7/x.build.inf3"), debian12("d12/x.build.inf3")});
        server.build("addons/d12/x.build.inf3", BuildFile("Debian", "12", "extras", "X1", "1.0")
                                                    .component("web", {"extras-web"})
                                                    .component("stats", {"extras-stats"})
                                                    .diskspace("/opt", "50M"));
        // The second argument makes this add-on lazy; otherwise it is attached to the same
        // releases as extras.
        server.addon("cloud", true, "tarvo", "18.0", "18.9", {debian12("d12/c.build.inf3")});
        server.build("addons/d12/c.build.inf3",
                     BuildFile("Debian", "12", "cloud", "C1", "1.0").component("cloud", {"cloud-agent"}));
        // Its range ends at 2.0, so it must be passed over for 18.0. No build file is written for
        // it, and trying to load it would find none.
        server.addon("ancient", false, "tarvo", "1.0", "2.0", {debian12("d12/a.build.inf3")});
    }

    TempDir logDir;
    UpdateServer server;
};

TEST_F(BuildLoaderTest, LoadsReleaseAddonsAndLazyAddonIntoOneTree)
{
    tarvoCatalog();
    Load load(server);
    load.run({"T18"});

    // Components outside a group come first, then the groups in file order. The missing member,
    // the group left without members and the component for another environment are gone without
    // failing the load. The replaced web keeps its places in both groups, and add-on components
    // are printed under tarvo and T18, not under their own product.
    EXPECT_EQ(load.tree(),
              "tarvo/base [T18] action:prep:base template:tarvo8\n"
              "tarvo/stats [T18] template:tarvo8-stats\n"
              "tarvo/cloud [T18] lazy template:tarvo8-cloud\n"
              "radio servers:\n"
              "  tarvo/dns [T18] template:tarvo8-dns\n"
              "  tarvo/bind [T18] template:tarvo8-bind\n"
              "group services:\n"
              "  tarvo/mail [T18] examine:tarvo/d12/mail.sh template:tarvo8-mail\n"
              "  tarvo/web [T18] template:tarvo8-web\n"
              "  group inner:\n"
              "    tarvo/web [T18] template:tarvo8-web\n");
    // Replacing a component does not drop its packages: tarvo-web and extras-web are both listed.
    // The packages of the lazy add-on are there too.
    EXPECT_EQ(load.packages(),
              "tarvo-core tarvo-mail tarvo-web tarvo-dns tarvo-bind tarvo-patch extras-web extras-stats cloud-agent "
              "dummy_obsoleter_old-tool(no source) ");
    // T18 brings two sources because its build has updates, extras brings one, and the lazy add-on
    // brings none although its package is listed above.
    EXPECT_EQ(load.sourceNames(), "TarvoSource_b_T18 TarvoSource_u_T18 TarvoSource_b_X1 ");

    std::shared_ptr<Build> build = load.catalog->findRelease("T18")->builds[1];
    ASSERT_EQ(build->actions.size(), 2u);
    // An action of the build itself carries the release id as its parent, while one inside a
    // component carries the component's name, like prep:base in the tree.
    EXPECT_EQ(build->actions[0]->sequence + ":" + build->actions[0]->parent_name, "post:T18");
    EXPECT_FALSE(build->actions[1]->critical == false && build->actions[1]->stage != "rollback");
    ASSERT_EQ(build->examines.size(), 1u);
    // The script is resolved against the directory of its build file.
    EXPECT_EQ(build->examines[0].prefix + build->examines[0].script, "tarvo/d12/check.sh");

    std::string types;
    // The file defines Typical alone; Full and Custom are added by the load.
    for (const InstallationType& t : load.components.installationTypes.getProduct("tarvo").types)
        types += t.name + " ";
    EXPECT_EQ(types, "Typical Full Custom ");
    std::map<std::string, int64_t> needs;
    load.components.getDiskSpaceNeeds(needs);
    // Needs of the main build and the add-on for the same directory are summed in units of 1024
    // bytes: 100M is 102400 and 50M is 51200, together 153600.
    EXPECT_EQ(needs["/opt"], (100 + 50) * 1024);
    SettingIds ids;
    load.settings.accept(ids, ParamPtr(), false);
    EXPECT_EQ(ids.ids, "mailhost@mail ");
    EXPECT_EQ(load.guards.size(), 3u);
    EXPECT_EQ(load.sources.getPortsArchive(), load.fetcher.urls.front() + "addons/d12//ports.tgz")
        << "the last build loaded names it, with its empty updates directory";

    const std::string text = log();
    EXPECT_NE(text.find("Overwrite component web with component from <include>"), std::string::npos);
    EXPECT_NE(text.find("Skip component legacy because incompatible environment"), std::string::npos);
    EXPECT_NE(text.find("components group warning: unable to find specified component missing for group servers"),
              std::string::npos);
    // This warning belongs to a load that was not completed, so it must be absent after a commit.
    EXPECT_EQ(text.find("finish with unsuccess"), std::string::npos);
    EXPECT_NE(text.find("BuildLoader: 1 releases processed"), std::string::npos);
}

// Selecting nothing is no error: the walk and the commit go through, and the log has a warning and
// a count of zero.
TEST_F(BuildLoaderTest, NoReleaseSelectedLoadsNothing)
{
    tarvoCatalog();
    Load load(server);
    load.run({});
    EXPECT_EQ(load.tree(), "");
    EXPECT_EQ(load.packages(), "");
    const std::string text = log();
    EXPECT_NE(text.find("Warning: no any release selected!"), std::string::npos);
    EXPECT_NE(text.find("BuildLoader: 0 releases processed"), std::string::npos);
}

// A release whose build file cannot be had fails with the release named,
// and leaves nothing of that build in the repository or the sources.
TEST_F(BuildLoaderTest, UnloadableBuildFileNamesTheReleaseAndLeavesNothingBehind)
{
    struct Case {
        const char* what;
        std::string file;  // empty: no file at all
        std::string text;  // part of the error text
        bool debianBuild;
    } cases[] = {
        {"no build for this system", "", "not available for your operating system", false},
        {"missing", "", "18.build.inf3", true},
        {"malformed", "<build os_name=", "", true},
        // Fails late: components, packages and sources are in by then.
        {"bad yum version",
         BuildFile("Debian", "12", "tarvo", "T18", "18.0")
             .component("base", {"tarvo-core"}, "", "", setting("port", "integer"))
             .updates({"tarvo-patch"})
             .with("<yum source=\"http://y\" minimal_version=\"\"/>")
             .xml(),
         "", true},
    };
    for (const Case& c : cases) {
        // A server and a Load of its own for each case keep what one failure might leave behind
        // out of the next.
        UpdateServer s;
        s.product("tarvo", {{"T18", "18.0", {c.debianBuild ? debian12("d12/18.build.inf3") : centos7("c7/18.build.inf3")}}});
        if (!c.file.empty())
            s.file("tarvo/d12/18.build.inf3", c.file);
        Load load(s);
        load.catalog->findRelease("T18")->selected = true;
        {
            // Created here and not through run(), because its components are checked after the
            // failure while it still exists. The block ends before the remaining checks, so those
            // see the state after the loader is gone. Micro updates play no part, hence the empty
            // function.
            BuildLoader loader(&load.repository, &load.components, &load.fetcher, &load.sources, &load.settings,
                               [](std::weak_ptr<Build>) {}, &load.guards, &readBuildAction);
            try {
                load.catalog->accept(loader);
                ADD_FAILURE() << c.what << ": loaded";
            } catch (const BuildLoader::ErrLoadRelease& e) {
                // The error refers to the release weakly. The catalog still owns it here, so the
                // link must be alive.
                ASSERT_TRUE(e.release.lock()) << c.what;
                EXPECT_EQ(e.release.lock()->id, "T18") << c.what;
                EXPECT_NE(e.getText().find(c.text), std::string::npos) << c.what << ": " << e.getText();
            }
            // The components are dropped as soon as the load fails, not when the loader is
            // destroyed.
            EXPECT_TRUE(loader.getComponents().empty()) << c.what;
        }
        // No setting is left pointing at a component that went away.
        EXPECT_TRUE(load.settings.getSettings().empty()) << c.what;
        EXPECT_EQ(load.packages(), "") << c.what;
        EXPECT_EQ(load.sourceNames(), "") << c.what;
        EXPECT_NE(log().find("Warning: BuildLoader finish with unsuccess."), std::string::npos) << c.what;
    }
}

// Two products: the later one's component named like a loaded one is
// skipped, "folimaker" of tarvo only while that product is chosen, and the
// highest yum minimal version wins whatever the order.
TEST_F(BuildLoaderTest, RulesAcrossProducts)
{
    struct Case {
        bool folimakerSelected;
        std::string tarvoYum, folimakerYum;
        std::string tree, yum;
    } cases[] = {
        {false, "1.5", "2.0", "tarvo/base [T18]\ntarvo/folimaker [T18]\nfolimaker/editor [F1]\n", "2.0 http://f"},
        {true, "2.0", "1.5", "tarvo/base [T18]\nfolimaker/editor [F1]\n", "2.0 http://t"},
        {false, "2.0", "2.0", "tarvo/base [T18]\ntarvo/folimaker [T18]\nfolimaker/editor [F1]\n", "2.0 http://t"},
    };
    for (const Case& c : cases) {
        UpdateServer s;
        s.product("tarvo", {{"T18", "18.0", {debian12("d12/t.build.inf3")}}});
        s.product("folimaker", {{"F1", "1.0", {debian12("d12/f.build.inf3")}}});
        s.build("tarvo/d12/t.build.inf3",
                BuildFile("Debian", "12", "tarvo", "T18", "18.0")
                    .component("base", {"tarvo-core"})
                    .component("folimaker", {"tarvo-folimaker"})
                    .with("<yum source=\"http://t\" minimal_version=\"" + c.tarvoYum + "\"/>"));
        // Its "base" has the same name as tarvo's and is skipped, which leaves "editor" as the
        // single component from F1.
        s.build("folimaker/d12/f.build.inf3",
                BuildFile("Debian", "12", "folimaker", "F1", "1.0")
                    .component("base", {"folimaker-core"})
                    .component("editor", {"folimaker-editor"})
                    .with("<yum source=\"http://f\" minimal_version=\"" + c.folimakerYum + "\"/>"));
        Load load(s);
        load.run({"T18", "F1"}, c.folimakerSelected);
        std::string tree = load.tree();
        // Template names do not matter here, so each line is cut from there to its end:
        // "tarvo/base [T18] template:tarvo8" becomes "tarvo/base [T18]".
        for (std::string::size_type at; (at = tree.find(" template:")) != std::string::npos;)
            tree.erase(at, tree.find('\n', at) - at);
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(load.sources.yumMinimalVersion + " " + load.sources.yumSource, c.yum);
    }
    EXPECT_NE(log().find("Skip component base - it is already come from <include> product"), std::string::npos);
}

// One component listed by two groups and one replaced by an add-on's:
// every node is freed exactly once (the sanitizer run sees double frees).
TEST_F(BuildLoaderTest, SharedAndReplacedComponentsHaveOneOwner)
{
    server.product("tarvo", {{"T18", "18.0", {debian12("d12/18.build.inf3")}}});
    // "web" is listed by three groups and has a setting. The add-on's "web" replaces it and brings
    // no setting of its own, so every group and the setting must be moved over to the new
    // component.
    server.build("tarvo/d12/18.build.inf3",
                 BuildFile("Debian", "12", "tarvo", "T18", "18.0")
                     .component("base", {"tarvo-core"})
                     .component("web", {"tarvo-web"}, "", "", setting("port", "integer"))
                     .groups(radioGroup("one", {"web", "base"}) + group("two", {"web"}) + radioGroup("three", {"web"})));
    server.addon("extras", false, "tarvo", "18.0", "18.9", {debian12("d12/x.build.inf3")});
    server.build("addons/d12/x.build.inf3",
                 BuildFile("Debian", "12", "extras", "X1", "1.0").component("web", {"extras-web"}));
    // Declared outside the block to watch the component after Load is gone.
    std::weak_ptr<QmCompNode> web;
    {
        Load load(server);
        load.run({"T18"});
        EXPECT_EQ(load.tree(),
                  "radio one:\n  tarvo/web [T18] template:tarvo8-web\n  tarvo/base [T18] template:tarvo8\n"
                  "group two:\n  tarvo/web [T18] template:tarvo8-web\n"
                  "radio three:\n  tarvo/web [T18] template:tarvo8-web\n");
        // Top nodes are in printed order, so index 1 is the group "two". The cast gives null for
        // another kind of node, and the test stops there.
        QmSubGroup* two = dynamic_cast<QmSubGroup*>(load.components.topNodes[1].get());
        ASSERT_TRUE(two);
        web = two->children[0];
        // The setting made for the replaced component now belongs to the
        // component in the tree, which the run checks and installs.
        SettingIds ids;
        load.settings.accept(ids, ParamPtr(), false);
        EXPECT_EQ(ids.ids, "port@web ");
        ASSERT_EQ(load.settings.getSettings().size(), 1u);
        // Compares addresses and not names, because the replaced component was called web too.
        EXPECT_EQ(load.settings.getSettings().front()->getComponents()[0].get(), two->children[0].get());
    }
    // Once the managers are destroyed nothing may still own the component. A link left over
    // between setting, group and component would keep it alive.
    EXPECT_TRUE(web.expired());
}

}  // namespace
