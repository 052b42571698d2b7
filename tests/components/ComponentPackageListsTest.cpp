/*
 * Tests which packages follow from the requests set on components, and which components follow
 * from packages a resolver adds or removes. A typical test fills the tree and the repository, runs
 * check, sets the requests and calls getPackagesToInstall. Since check works out installMode, a
 * test that needs a particular mode writes it afterwards. The lists are compared as text, where
 * the suffix tells the origin: /b for a package of a build, /u for one that is merely offered, /d
 * for a dummy that removes another package.
 */
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/error.h"
#include "ComponentPackagesFixture.h"

namespace {

typedef ComponentPackagesFixture F;

// "a group mail with components webmail and imap; webmail requires imap;
// imap offered 2.0, installed 1.0"
struct MailTree : F {
    // The three members are initialised in this order, after the base fixture. The group has to
    // come first, because the two components are created inside it.
    QmSubGroup* mail = group("mail");
    QmComponent* webmail = in(mail, "webmail", QmComponent::NOT_CHECKED);
    QmComponent* imap = in(mail, "imap", QmComponent::NOT_CHECKED);

    MailTree()
    {
        webmail->requires = {"imap"};
        ships(webmail, "webmail", "1.0");
        ships(imap, "imap", "2.0");
        // Only imap gets a key set. Webmail has none, so its state is decided by the packages its
        // build ships.
        keys(imap, {"imap"});
        repo.installed("imap", "1.0");
    }
};

TEST(ComponentPackageLists, MailTreeFromCheckToPackages)
{
    LogCapture log;
    MailTree t;
    t.check();
    EXPECT_EQ(t.webmail->installMode, QmComponent::MODE_INSTALL);
    EXPECT_EQ(t.imap->installMode, QmComponent::MODE_UPGRADE);
    EXPECT_EQ(t.imap->getInstalledVersion(), "1.0");
    EXPECT_EQ(t.imap->getAvailableVersion(), "2.0");

    // Going through changeComponentState, instead of writing the request directly, brings the
    // requirement on imap into play. It is already met, so imap is not pulled in and its upgrade
    // stays out of the first list.
    t.manager.changeComponentState(t.webmail, REQ_INSTALL);
    EXPECT_EQ(t.imap->request, REQ_LEAVE) << "the installed imap 1.0 is enough for webmail";
    cpkgs_t list;
    t.manager.getPackagesToInstall(list, &t.repo.repo, nullptr);
    EXPECT_EQ(F::names(list), "webmail-1.0.x86_64/b");

    {
        // This works in two steps: the walk comes first, and apply then acts on the manager. The
        // test reads the request only after both.
        ComponentManager::MarkComponentsForUpgrade upgrade;
        t.manager.accept(upgrade);
        upgrade.apply(&t.manager);
    }
    EXPECT_EQ(t.imap->request, REQ_INSTALL);
    // Names already in the list are not listed again, so a leftover webmail entry would hide
    // whether this call finds it.
    list.clear();
    t.manager.getPackagesToInstall(list, &t.repo.repo, nullptr);
    EXPECT_EQ(F::names(list), "webmail-1.0.x86_64/b imap-2.0.x86_64/b");
    EXPECT_TRUE(log.has("Following packages will be installed: webmail-1.0.x86_64 imap-2.0.x86_64 \n"));
    EXPECT_TRUE(log.has("  skip  keypackage 'imap-2.0.x86_64' from component imap") == false)
        << "the key package is already listed through the build";
}

TEST(ComponentPackageLists, SkipsWhatIsInstalledAtTheSameOrANewerVersion)
{
    struct Case {
        std::string installed;   // version of the installed imap, empty for none
        bool portOption;         // the package file is among the component's port options
        std::string installedArch;
        std::string buildArch;
        std::string listed;
        // A fragment that must appear in the log. If it begins with "Warning", the row also
        // expects the architecture warning, and otherwise that warning must be absent.
        std::string logged;
    } cases[] = {
        {"", false, "x86_64", "x86_64", "imap-2.0.x86_64/b", "  Scheduling the following package for installation: "
                                                             "imap-2.0.x86_64.rpm\n"},
        {"2.0", false, "x86_64", "x86_64", "",
         "  skip package 'imap-2.0.x86_64' from component imap - there is same or newer version of this package is "
         "installed (in system imap-2.0.x86_64)\n"},
        {"3.0", false, "x86_64", "x86_64", "", "  skip package"},
        {"2.0", true, "x86_64", "x86_64", "imap-2.0.x86_64/b", "  Scheduling the following"},
        {"1.0", false, "i386", "i686", "imap-2.0.i686/b",
         "Warning: The package architecture will be changed during upgrade: Trying to upgrade imap-1.0.i386 to "
         "imap-2.0.i686\n"},
        {"1.0", false, "x86_64", "i686", "imap-2.0.i686/b", "  Scheduling the following"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        F f;
        QmComponent* imap = f.top("imap");
        f.ships(imap, "imap", "2.0", c.buildArch);
        if (!c.installed.empty())
            f.repo.installed("imap", c.installed, c.installedArch);
        // The options are keyed by the file name, such as imap-2.0.x86_64.rpm. With an entry
        // there, the package is scheduled even when the same version is installed; without one,
        // the same row is skipped.
        if (c.portOption)
            imap->portOptions["imap-2.0." + c.buildArch + ".rpm"]["port"] = "143";
        f.check();
        // Set after the check, which would overwrite the mode. Forcing an upgrade makes each row
        // reach the comparison of single packages, even where the component as a whole is up to
        // date.
        imap->request = REQ_INSTALL;
        imap->installMode = QmComponent::MODE_UPGRADE;
        cpkgs_t list;
        f.manager.getPackagesToInstall(list, &f.repo.repo, nullptr);
        EXPECT_EQ(F::names(list), c.listed) << c.installed << " " << c.buildArch;
        EXPECT_TRUE(log.has(c.logged)) << c.logged << "\n" << log.text();
        // Going from i386 to i686 warns, while going from x86_64 to i686 does not, although both
        // change the architecture. The comparison checks the warning's absence as well as its
        // presence.
        EXPECT_EQ(log.has("Warning: The package architecture"), c.logged.find("Warning") == 0);
    }
}

TEST(ComponentPackageLists, SharedPackagesListedOnceInOrder)
{
    F f;
    QmComponent* a = f.top("a");
    QmComponent* b = f.top("b");
    Package* shared = f.ships(a, "libmail", "1.0");
    f.ships(a, "a", "1.0");
    // The very same package object now belongs to both components. It must be listed once, at the
    // place where a brings it in.
    b->packages.push_back(shared);
    f.ships(b, "b", "1.0");
    f.check();
    a->request = b->request = REQ_INSTALL;
    Package* earlier = f.repo.offered("b", "0.5");
    // The match is by name and not by version: the b 0.5 given here keeps b 1.0 out. The given
    // entry stays in front, followed by the packages of a in the order they were shipped.
    cpkgs_t list{earlier};
    f.manager.getPackagesToInstall(list, &f.repo.repo, nullptr);
    EXPECT_EQ(F::names(list), "b-0.5.x86_64/u libmail-1.0.x86_64/b a-1.0.x86_64/b")
        << "a name already in the given list is not listed again";
}

TEST(ComponentPackageLists, RemoversOfRemovedComponents)
{
    LogCapture log;
    F f;
    QmComponent* web = f.top("web");
    f.ships(web, "web", "2.0");
    f.repo.installed("web", "2.0");
    // Only apache is installed, so only it gets a dummy remover, and "gone" is passed over. Web's
    // own package adds nothing, as 2.0 is already in the system.
    web->rmPackages = {"apache", "gone"};
    f.repo.installed("apache", "1.0");
    QmRadioGroup* mta = f.radio("mta");
    QmComponent* postfix = f.member(mta, "postfix", QmComponent::NOT_CHECKED);
    QmComponent* exim = f.member(mta, "exim", QmComponent::NOT_CHECKED);
    f.ships(postfix, "postfix", "3.0");
    f.ships(exim, "exim", "4.0");
    f.repo.installed("exim", "4.0");
    QmComponent* dns = f.top("dns");
    f.ships(dns, "bind", "9.0");
    f.repo.installed("bind", "9.0");
    f.check();
    ASSERT_EQ(exim->installMode, QmComponent::MODE_UP2DATE);

    web->request = REQ_INSTALL;
    web->installMode = QmComponent::MODE_UPGRADE;
    // Exim and postfix share a radio group. With postfix coming in, exim gets no remover, because
    // the dependencies of postfix's packages are expected to push it out. The component dns is
    // outside any radio group and does get one.
    exim->request = REQ_REMOVE;
    postfix->request = REQ_INSTALL;
    dns->request = REQ_REMOVE;
    // Extra removers come last and are not merged with those from components, so bind appears
    // twice. The one for a package that was never installed leaves no entry.
    f.manager.extraRemovers.push_back(f.repo.repo.addRemoverFor("bind"));
    f.manager.extraRemovers.push_back(f.repo.repo.addRemoverFor("never-installed"));
    cpkgs_t list;
    f.manager.getPackagesToInstall(list, &f.repo.repo, nullptr);
    EXPECT_EQ(F::names(list), "dummy_obsoleter_apache-0.0/d postfix-3.0.x86_64/b dummy_obsoleter_bind-0.0/d "
                              "dummy_obsoleter_bind-0.0/d");
    EXPECT_TRUE(log.has("  Skip packages of component exim as it is part of radio group and packages should be "
                        "removed via package dependencies (of packages from component postfix)\n"));

    // A component without a request gives an empty list, but the log line is still written, with
    // "(empty)" in place of the names.
    F empty;
    empty.top("x");
    empty.check();
    LogCapture quiet;
    cpkgs_t none;
    empty.manager.getPackagesToInstall(none, &empty.repo.repo, nullptr);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(quiet.has("Following packages will be installed: (empty)\n"));
}

TEST(ComponentPackageLists, KeyPackagesAndProviders)
{
    LogCapture log;
    F f;
    OfferingConfigurator configurator;
    QmComponent* mail = f.top("mail");
    // The first set is installed as a whole: imap, pop and a provider of mta. The second one names
    // a package that exists nowhere, and it adds nothing to the list.
    F::keys(mail, {"imap", "mail/pop"}, {}, {"mta"});
    F::keys(mail, {"other"});
    f.repo.installed("imap", "1.0");
    f.repo.offered("imap", "2.0");
    f.repo.installed("pop", "1.0");
    f.repo.installed("postfix", "3.0").provides("mta");
    // Postfix is found through the provide mta, but its replacement is found by name: this newer
    // package is listed although it declares no provide itself. For pop there is nothing newer, so
    // it is only logged as skipped.
    Package* newer = f.repo.offered("postfix", "3.1");
    f.check(&configurator);
    mail->request = REQ_INSTALL;
    mail->installMode = QmComponent::MODE_UPGRADE;
    cpkgs_t list;
    f.manager.getPackagesToInstall(list, &f.repo.repo, &configurator);
    EXPECT_EQ(F::names(list), "imap-2.0.x86_64/u postfix-3.1.x86_64/u");
    EXPECT_TRUE(log.has("  skip  keypackage 'pop-1.0.x86_64' from component mail - same or newer version of this "
                        "package is already installed (in system pop-1.0.x86_64)\n"));
    (void)newer;

    F g;
    QmComponent* c = g.top("c");
    // A key package that is known nowhere gives a warning and the call goes on. A build's package
    // missing from the repository is an error instead, as the next test shows.
    F::keys(c, {"missing"});
    g.check();
    c->request = REQ_INSTALL;
    c->installMode = QmComponent::MODE_INSTALL;
    cpkgs_t none;
    g.manager.getPackagesToInstall(none, &g.repo.repo, nullptr);
    EXPECT_TRUE(log.has("Warning: key package missing is not available\n"));
}

TEST(ComponentPackageLists, BuildPackageMissingFromTheHeaders)
{
    F f;
    QmComponent* c = f.top("c");
    c->installMode = QmComponent::MODE_INSTALL;
    c->request = REQ_INSTALL;
    // Made outside the repository, so the lookup cannot find it and the call must throw. The test
    // owns the object and deletes it at the end, after the error has been caught.
    Package* unlisted = createPackageObject("ghost", "1.0", "ghost-1.0.x86_64.rpm");
    c->packages.push_back(unlisted);
    cpkgs_t list;
    try {
        f.manager.getPackagesToInstall(list, &f.repo.repo, nullptr);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "The Tarvo Installer's configuration files .inf3 and .hdr.gz contain lists of "
                               "packages that do not match.\n");
        EXPECT_EQ(e.e_class, 1);
    }
    delete unlisted;
}

TEST(ComponentPackageLists, BootstrapperPackagesOncePerProduct)
{
    LogCapture log;
    F f;
    QmComponent* base = f.top("base");
    QmComponent* web = f.top("web");
    Package* tool = f.repo.build("setup-tool", "1.0");
    // This package hangs on the build and so concerns the whole product, while web-prep below
    // belongs to a single component. Both components of the product are requested, yet setup-tool
    // must be listed just once, ahead of web-prep.
    f.build()->packages.push_back(tool);
    Package* own = f.repo.build("web-prep", "1.0");
    web->bootstrapperPackages.push_back(own);
    f.check();
    base->installMode = web->installMode = QmComponent::MODE_INSTALL;
    web->request = base->request = REQ_INSTALL;
    std::vector<std::shared_ptr<Release> > seen;
    // The hook belongs to the class and not to one manager, and it refers to the local vector. It
    // has to be cleared again before the test ends, or a later call would write into a vector that
    // is gone.
    ComponentManager::packageScheduled = [&](const std::shared_ptr<Release>& r, const std::string&) { seen.push_back(r); };
    cpkgs_t list;
    f.manager.getBootstrapperPackagesToInstall(list, &f.repo.repo);
    ComponentManager::packageScheduled = nullptr;
    EXPECT_EQ(F::names(list), "setup-tool-1.0.x86_64/b web-prep-1.0.x86_64/b");
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], f.releases[0]);
    EXPECT_TRUE(log.has("Get bootstrapper packages to installation from selected product with id p\n"));
    // The first and the last occurrence are at the same position, which proves that the line was
    // logged exactly once for the two components.
    EXPECT_EQ(log.text().find("selected product with id p\n"), log.text().rfind("selected product with id p\n"));
}

TEST(ComponentPackageLists, NeedAlsoInstallAndRemove)
{
    LogCapture log;
    MailTree t;
    QmComponent* spam = t.top("spam");
    Package* spamPkg = t.ships(spam, "spamd", "1.0");
    t.check();
    t.webmail->request = REQ_INSTALL;
    const Package* imapBuild = t.imap->packages[0];
    Package* system = t.repo.installed("other", "1.0");
    // The package belongs to no component, so no name is returned, but the heading is logged all
    // the same.
    EXPECT_EQ(t.manager.needAlsoInstall({system}), std::vector<std::string>());
    EXPECT_TRUE(log.has("The following packages from not selected components will be installed because they are "
                        "required by other components' packages you selected for installation: \n"));
    // Webmail is selected, so its package is not reported. The result holds component names in
    // sorted order, imap and spam, while the log keeps package names in the order given, 'spamd'
    // and 'imap'.
    EXPECT_EQ(t.manager.needAlsoInstall({spamPkg, imapBuild, t.webmail->packages[0]}),
              (std::vector<std::string>{"imap", "spam"}));
    EXPECT_TRUE(log.has("you selected for installation:  'spamd' 'imap'\n"));

    // Removers that take away installed components' key packages.
    QmComponent* pop = t.top("pop");
    F::keys(pop, {"pop"});
    t.repo.installed("pop", "1.0");
    // A second check is needed because pop was added after the first one, and its installed state
    // is what the next steps rely on.
    t.check();
    ASSERT_TRUE(pop->isInstalled());
    cpkgs_t resolved{t.repo.repo.addRemoverFor("imap"), t.repo.repo.addRemoverFor("pop")};
    // Run after the two removers have been created, so that the repository's relations include
    // them before needAlsoRemove asks about them.
    t.repo.resolveRequires();
    EXPECT_EQ(t.manager.needAlsoRemove(resolved, &t.repo.repo), (std::vector<QmComponent*>{t.imap, pop}));
    EXPECT_TRUE(log.has("The following components should be removed due to packages dependencies: imap description "
                        "(imap), pop description (pop)\n")) << log.text();
    // Starts as true, so the later expectation of false proves that the call writes the flag even
    // when nothing is refused.
    bool refused = true;
    EXPECT_EQ(t.manager.needAlsoRemove(resolved, &t.repo.repo, &refused), (std::vector<QmComponent*>{t.imap, pop}));
    EXPECT_FALSE(refused);
    // As soon as one component denies being removed implicitly, the result changes its meaning: it
    // names only those that refuse, so imap disappears from it although its key package would go
    // as well.
    pop->denyImplicitRemoval = true;
    EXPECT_EQ(t.manager.needAlsoRemove(resolved, &t.repo.repo, &refused), std::vector<QmComponent*>{pop});
    EXPECT_TRUE(refused);
    // An explicit request ends pop's objection, since its removal is no longer implicit. The
    // result goes back to naming the components that would be lost unasked, which leaves imap.
    pop->request = REQ_REMOVE;
    EXPECT_EQ(t.manager.needAlsoRemove(resolved, &t.repo.repo, &refused), std::vector<QmComponent*>{t.imap})
        << "a component asked to be removed is not reported";
}

} // namespace
