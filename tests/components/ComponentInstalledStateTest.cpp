/*
 * Checks how a component's mode and versions follow from the packages around it. The first two
 * tests fill a fixture with shipped, installed and offered packages, run its check, and compare
 * the mode, the version strings or package list, and the log. The later tests call the lookups
 * behind such a decision directly: findLatest, findLatestLazy and isKeySetInstalled. Those tests
 * call resolveRequires on the repository after the last package is added and before the first
 * query, and new cases should keep that order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/LogCapture.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "ComponentPackagesFixture.h"

namespace {

// One row of the table. The setup runs on a fresh fixture before the check, and the two versions
// are compared only when the expected mode is not MODE_ERROR, so in error rows they are mere
// placeholders.
struct StateCase {
    std::string title;
    std::function<void(ComponentPackagesFixture&, QmComponent*)> setup;
    int mode;
    std::string installedVersion;
    std::string availableVersion;
};

TEST(ComponentInstalledState, Modes)
{
    typedef ComponentPackagesFixture F;
    const StateCase cases[] = {
        {"nothing to tell by", [](F&, QmComponent*) {}, QmComponent::MODE_ERROR, "", ""},
        {"build packages all installed, one newer",
         [](F& f, QmComponent* c) {
             f.ships(c, "imap", "2.0");
             f.ships(c, "imap-utils", "2.0");
             // Both packages are at least as new as the shipped 2.0, so nothing is left to
             // upgrade. The installed version comes from imap-utils, epoch and release included,
             // while the available version stays the build's 2.0.
             f.repo.installed("imap", "2.0");
             f.repo.installed("imap-utils", "1:2.1-3");
         },
         QmComponent::MODE_UP2DATE, "1:2.1-3", "2.0"},
        {"a build package installed older",
         [](F& f, QmComponent* c) {
             f.ships(c, "imap", "2.0");
             f.ships(c, "imap-utils", "2.0");
             // One older package is enough for an upgrade: imap is at 1.0 against 2.0. The
             // reported installed version is still 2.0, taken from imap-utils, so equal version
             // strings do not prove that a component is up to date.
             f.repo.installed("imap", "1.0");
             f.repo.installed("imap-utils", "2.0");
         },
         QmComponent::MODE_UPGRADE, "2.0", "2.0"},
        {"no build package installed",
         [](F& f, QmComponent* c) { f.ships(c, "imap", "2.0"); },
         QmComponent::MODE_INSTALL, "", "2.0"},
        {"only negative key packages, none installed: the build packages decide",
         [](F& f, QmComponent* c) {
             // The third argument lists packages that must not be installed. With courier absent
             // and no positive key, this set does not settle the state, and imap 2.0 against the
             // shipped 2.0 does.
             F::keys(c, {}, {"courier"});
             f.ships(c, "imap", "2.0");
             f.repo.installed("imap", "2.0");
         },
         QmComponent::MODE_UP2DATE, "2.0", "2.0"},
        {"a negative key package installed",
         [](F& f, QmComponent* c) {
             // The installed courier spoils the whole set, so the component counts as not
             // installed and its installed version stays empty, although imap 2.0 is present.
             F::keys(c, {"imap"}, {"courier"});
             f.ships(c, "imap", "2.0");
             f.repo.installed("imap", "2.0");
             f.repo.installed("courier", "1.0");
         },
         QmComponent::MODE_INSTALL, "", "2.0"},
        {"key package installed, newer offered",
         [](F& f, QmComponent* c) {
             F::keys(c, {"imap"});
             f.ships(c, "imap", "2.0");
             f.repo.installed("imap", "1.0");
         },
         QmComponent::MODE_UPGRADE, "1.0", "2.0"},
        {"the first set fails, the second is installed and latest",
         [](F& f, QmComponent* c) {
             // Each call adds one more alternative set. Dovecot is nowhere in the repository, so
             // the result comes from the imap set.
             F::keys(c, {"dovecot"});
             F::keys(c, {"imap"});
             f.ships(c, "imap", "2.0");
             f.repo.installed("imap", "2.0");
         },
         QmComponent::MODE_UP2DATE, "2.0", "2.0"},
        {"two failing sets, the first installed with a newer version offered",
         [](F& f, QmComponent* c) {
             // The same two sets in reverse order: the dovecot set after it does not turn the imap
             // result, 1.0 against 2.0, into a fresh install.
             F::keys(c, {"imap"});
             F::keys(c, {"dovecot"});
             f.ships(c, "imap", "2.0");
             f.repo.installed("imap", "1.0");
         },
         QmComponent::MODE_UPGRADE, "1.0", "2.0"},
        {"key providers installed, nothing newer offered",
         [](F& f, QmComponent* c) {
             F::keys(c, {}, {}, {"mail-server"});
             // No other version of postfix is known, so the available version falls back to the
             // installed one and both read 3.0.
             f.repo.installed("postfix", "3.0").provides("mail-server");
         },
         QmComponent::MODE_UP2DATE, "3.0", "3.0"},
        {"no package provides the key provide",
         [](F& f, QmComponent* c) {
             // A provide that nobody offers gives the error mode rather than MODE_INSTALL, even
             // though the key package imap is installed at the shipped version.
             F::keys(c, {"imap"}, {}, {"mail-server"});
             f.ships(c, "imap", "2.0");
             f.repo.installed("imap", "2.0");
         },
         QmComponent::MODE_ERROR, "", ""},
        {"a key package without a slash on FreeBSD is only tested for being installed",
         [](F& f, QmComponent* c) {
             f.build()->os_vendor = "FreeBSD";
             F::keys(c, {"imap"});
             f.repo.installed("imap", "1.0");
             // The offered 9.0 must not lead to an upgrade: in this branch no versions are
             // compared, and both strings stay empty.
             f.repo.offered("imap", "9.0");
         },
         QmComponent::MODE_UP2DATE, "", ""},
    };
    // Every row gets its own log, fixture and configurator, so packages and key sets of one row
    // cannot influence the next.
    for (const StateCase& k : cases) {
        LogCapture log;
        ComponentPackagesFixture f;
        OfferingConfigurator configurator;
        QmComponent* c = f.top("imap");
        k.setup(f, c);
        f.check(&configurator);
        EXPECT_EQ(c->installMode, k.mode) << k.title << "\n" << log.text();
        if (k.mode != QmComponent::MODE_ERROR) {
            EXPECT_EQ(c->getInstalledVersion(), k.installedVersion) << k.title;
            EXPECT_EQ(c->getAvailableVersion(), k.availableVersion) << k.title;
        }
        // The newline ends the searched text, so a mode such as 1 cannot match a logged 10.
        EXPECT_TRUE(log.has("Component p/imap: mode=" + std::to_string(k.mode) + "\n")) << k.title;
    }
}

TEST(ComponentInstalledState, MissedBasePackagesAndRelease)
{
    LogCapture log;
    ComponentPackagesFixture f;
    QmComponent* c = f.top("mail");
    // The part before the slash is not in the package name: "mail/webmail" is met by the package
    // webmail installed below. No build list contains it, so the check itself has to append it to
    // the component's packages.
    ComponentPackagesFixture::keys(c, {"imap", "mail/webmail"});
    f.ships(c, "imap", "2.0");
    f.repo.installed("imap", "2.0");
    Package* webmail = f.repo.installed("webmail", "1.0");
    f.releases[0]->installed_version = "1.0";
    // The release counts as up to date by itself. Only webmail, 1.0 against the offered 1.5, makes
    // the component upgradable, and the check has to pass that on to the release as
    // component_upgrade_available.
    f.releases[0]->update_mode = UM_UP2DATE;
    f.repo.offered("webmail", "1.5");
    f.check();
    EXPECT_EQ(c->installMode, QmComponent::MODE_UPGRADE);
    ASSERT_EQ(c->packages.size(), 2u);
    EXPECT_EQ(c->packages[1], webmail) << "the installed key package the build does not list";
    EXPECT_TRUE(log.has("adding missed base package webmail-1.0.x86_64 to component mail mail description\n"));
    EXPECT_TRUE(log.has("Component p/mail: mode upgrade,  installed_buildtime=0,  available_buildtime=0\n"));
    EXPECT_TRUE(f.releases[0]->component_upgrade_available);

    // A second check of a component in the error mode only logs.
    c->installMode = QmComponent::MODE_ERROR;
    // Emptying the log first means that the search for "mode=" sees only what the second check
    // writes.
    log.clear();
    f.check();
    EXPECT_EQ(c->installMode, QmComponent::MODE_ERROR);
    EXPECT_EQ(log.text().find("mode="), std::string::npos);
}

TEST(ComponentInstalledState, FindLatestPrefersTheBuildOnEqualVersions)
{
    ComponentPackagesFixture f;
    OfferingConfigurator configurator;
    QmComponent* c = f.top("mail");
    Package* own = f.ships(c, "imap", "2.0");
    // Two packages named imap now share version 2.0, one shipped by the build and one merely
    // offered. The tie has to go to the shipped one.
    f.repo.offered("imap", "2.0");
    Package* offer = f.repo.offered("imap-offer", "3.0");
    f.repo.resolveRequires();
    Repository* r = &f.repo.repo;
    EXPECT_EQ(c->findLatest("mail/imap", r, &configurator, false), own);
    EXPECT_EQ(configurator.asked, std::vector<std::string>{"mail/imap"}) << "the whole name goes to the configurator";
    // The configurator's answer wins over the repository: 3.0 beats 2.0, even though the package
    // it returns has another name than the one asked for.
    configurator.offers["imap"] = offer;
    EXPECT_EQ(c->findLatest("imap", r, &configurator, true), offer);
    // A null configurator is allowed, and an unknown name gives a null result instead of an error.
    EXPECT_EQ(c->findLatest("nothing", r, nullptr, false), nullptr);

    OfferingConfigurator unconfigured;
    unconfigured.offers.clear();
    // A configurator asked before its configuration refuses; the refusal
    // passes through.
    struct Unset : OfferingConfigurator {
        Package* getAvailablePackage(const std::string&) override
        {
            throw error(3, 1, 1, 3) << Messages().getMessage("err_sysconf_init");
        }
    } unset;
    // The error must leave findLatest with its text unchanged. ADD_FAILURE catches the case where
    // nothing is thrown.
    try {
        c->findLatest("imap", r, &unset, false);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "Internal error: improper sequence of called functions.\n");
    }
}

TEST(ComponentInstalledState, KeySetInstalled)
{
    ComponentPackagesFixture f;
    QmComponent* c = f.top("mail");
    f.repo.installed("imap", "1.0");
    f.repo.installed("postfix", "1.0").provides("mta");
    f.repo.offered("exim", "1.0").provides("smtp");
    f.repo.resolveRequires();
    // A set holds when its keys are all installed, none of its negative keys is, and its provides
    // are met by installed packages. Each later row breaks one of these: postfix is installed,
    // dovecot is missing, nobody provides "nothing".
    struct Case {
        std::list<std::string> keys, nokeys, provides;
        bool installed;
    } cases[] = {
        {{"imap"}, {}, {"mta"}, true},
        {{"imap"}, {"postfix"}, {}, false},
        {{"imap", "dovecot"}, {}, {}, false},
        {{}, {}, {"nothing"}, false},
    };
    for (const Case& k : cases) {
        Component::KeyPackages set;
        set.keypackages = k.keys;
        set.nokeypackages = k.nokeys;
        set.keyprovides = k.provides;
        EXPECT_EQ(c->isKeySetInstalled(&f.repo.repo, set), k.installed);
    }
    // A provide known only from a package that is offered but not installed, here exim, raises an
    // error, whereas a wholly unknown provide just gives false. The expected text includes a
    // source line number, so it has to follow that number when the message changes.
    Component::KeyPackages offeredOnly;
    offeredOnly.keyprovides = {"smtp"};
    try {
        c->isKeySetInstalled(&f.repo.repo, offeredOnly);
        ADD_FAILURE();
    } catch (error& e) {
        EXPECT_NE(e.getText().find("QmComponent.cpp, line 505."), std::string::npos);
    }
}

} // namespace

#include "packages/SourceConfigLazyAddon.h"

namespace {

TEST(ComponentInstalledState, LazyAddonPackagesCountOnlyForTheirOwnComponents)
{
    ComponentPackagesFixture f;
    std::shared_ptr<Build> addon = f.build("addon");
    std::shared_ptr<Build> other = f.build("other");
    SourceConfigLazyAddon addonSource(&f.repo.repo, addon);
    // The add-on's package is deliberately the newer one, 3.0 against 2.0. When a lookup returns
    // the plain package, it was therefore the add-on filter that decided, not the version.
    Package* lazy = f.repo.add("imap", "3.0", "x86_64", Package::OFFERED, true, &addonSource);
    Package* plain = f.repo.offered("imap", "2.0");
    f.repo.resolveRequires();

    QmComponent* fromAddon = f.top("a");
    fromAddon->lazyAddonBuild = addon;
    QmComponent* fromOther = f.top("b");
    fromOther->lazyAddonBuild = other;
    QmComponent* ordinary = f.top("c");
    Repository* r = &f.repo.repo;
    EXPECT_EQ(fromAddon->findLatestLazy(r, "imap"), lazy);
    EXPECT_EQ(fromOther->findLatestLazy(r, "imap"), plain);
    EXPECT_EQ(ordinary->findLatestLazy(r, "imap"), plain);
    EXPECT_EQ(ordinary->findLatest("imap", r, nullptr, false), lazy) << "without the lazy flag every package counts";
    // This drops only the component's own link. The local pointer keeps the build alive, so the
    // lookup changes because of the missing link and not because the build is gone.
    fromAddon->lazyAddonBuild.reset();
    EXPECT_EQ(fromAddon->findLatestLazy(r, "imap"), plain) << "without an add-on build nothing of an add-on counts";
}

} // namespace
