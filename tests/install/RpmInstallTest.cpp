/*
 * Installs and removes real RPM packages in the sandbox through the installer's own code, then
 * compares the system with what the installer reports. Each test builds its packages, describes
 * them to a repository, resolves their requirements and hands them to an installer. The results
 * are read from rpm itself, the log, the error report, the trail and the progress figures.
 * Signature settings are static functions that a test may replace and the fixture puts back.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "catalog/Release.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "install/GpgKeyManager.h"
#include "install/InstallSettings.h"
#include "install/InstallerFixture.h"
#include "install/ProductsProgress.h"
#include "install/RpmFixture.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"
#include "common/ErrorReportLog.h"

namespace {

// Packages built with rpmbuild, known to a repository as offered, and put
// onto the sandbox's system by the installer's own code paths.
class RpmInstallSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX")) << "installs packages";
        // Test packages with scriptlets need a provider of /bin/sh in the rpm database, so this
        // comes before any of them is installed.
        builder.initDatabaseWithShell();
        // The collected report is static, so text from an earlier test could otherwise satisfy a
        // search in this one.
        ErrorReportLog::reset();
        base = tree.top("base", TreeFixture::I);
        base->request = REQ_INSTALL;
        auto& actions = tree.build()->actions;
        trail.action(actions, "prep", "prep", "execute");
        trail.action(actions, "pkgs-rollback", "pkgs", "rollback");
        trail.action(actions, "post", "post", "execute");
    }
    void TearDown() override
    {
        // Tests replace these with lambdas that capture their own locals and the fixture, so they
        // must not stay in place after the test.
        InstallSettings::sourceChecksSignatures = productSources;
        InstallSettings::sourceSigningKey = productKeys;
        InstallSettings::debug = false;
    }

    // "an offered package NAME requiring ..." built for real.
    Package* offered(RpmSpec spec)
    {
        // The same spec feeds both the real RPM file and the repository's entry, so the
        // installer's plan and rpm's own checks see the same relations.
        std::string file = builder.build(spec);
        Package* p = b.add(spec.name, spec.version + "-" + spec.release, "noarch", Package::OFFERED, true, &source);
        // The file name is what the installer passes to rpm, so it has to be the path of the file
        // just built.
        p->setFileName(file);
        for (const std::string& r : spec.requires)
            p->addRequire(r);
        for (const std::string& c : spec.conflicts)
            p->addConflict(c);
        for (const std::string& o : spec.obsoletes)
            p->addObsolete(o);
        return p;
    }
    // An installed package, on the system and in the repository.
    Package* installedAlready(const RpmSpec& spec)
    {
        sh("rpm -i '" + builder.build(spec) + "'");
        return b.installed(spec.name, spec.version + "-" + spec.release, "noarch");
    }
    // Asks the rpm database, not the repository, so it shows what really happened on the system.
    static bool installed(const std::string& name) { return shOk("rpm -q " + name); }
    // The progress object comes with the installer, so this is called while the test's installer
    // is still in scope.
    std::list<ProductsProgress::ProductProgress> progressNow()
    {
        std::list<ProductsProgress::ProductProgress> list;
        ProductsProgress::read_current(list);
        return list;
    }

    LogCapture log;
    // Member initialisers run before the test body, so these two keep the functions that were in
    // place before any replacement.
    std::function<bool(const Source*)> productSources = InstallSettings::sourceChecksSignatures;
    std::function<std::string(const Source*)> productKeys = InstallSettings::sourceSigningKey;
    RpmBuilder builder;
    fixtures::RepoBuilder b;
    // Refers to the repository inside b, so it must be declared after it.
    fixtures::StubSource source{&b.repo};
    TreeFixture tree;
    QmComponent* base = nullptr;
    Trail trail;
};

TEST_F(RpmInstallSandboxed, AChainInstallsGroupByGroupBetweenThePhases)
{
    RpmSpec app("tarvo-app"), lib("tarvo-lib"), core("tarvo-core");
    app.requires = {"tarvo-lib"};
    lib.requires = {"tarvo-core"};
    core.post = "echo core-post > /opt/tarvo-test/core-post";
    Package* a = offered(app);
    Package* l = offered(lib);
    Package* c = offered(core);
    // Comes after all packages have been added, so that each requirement can find the package that
    // meets it.
    b.resolveRequires();
    // Debug mode adds -v to the rpm command, which is why the log is searched for "rpm -U -v" here
    // and for plain "rpm -U" in other tests.
    InstallSettings::debug = true;
    GivenInstaller installer(&b.repo, &tree.manager);
    // Given in the reverse of the order needed, so a correct order must come from the installer.
    installer.give({a, l, c});
    auto release = tree.releases.front();
    for (const Package* p : {a, l, c})
        ProductsProgress::instance()->add_product_package(release, p->getName());
    installer.install(false);

    EXPECT_EQ("prep post ", trail.text());
    for (const char* name : {"tarvo-app", "tarvo-lib", "tarvo-core"})
        EXPECT_TRUE(installed(name)) << name;
    // Written by the package's %post scriptlet, which shows that scriptlets run in a real
    // installation.
    EXPECT_EQ("core-post\n", readFile("/opt/tarvo-test/core-post"));
    // The installer also updates the repository's entries, so later steps see the packages as
    // installed.
    for (const Package* p : {a, l, c})
        EXPECT_EQ(Package::INSTALLED, p->getType());
    // Dependencies first, one group each, "--test" before the real run.
    size_t core_at = log.text().find("rpm -U -v  --test '" + c->getFileName() + "'");
    size_t lib_at = log.text().find("rpm -U -v  --test '" + l->getFileName() + "'");
    size_t app_at = log.text().find("rpm -U -v '" + a->getFileName() + "'");
    EXPECT_NE(std::string::npos, core_at);
    EXPECT_LT(core_at, lib_at);
    EXPECT_LT(lib_at, app_at);
    auto figures = progressNow();
    ASSERT_EQ(1u, figures.size());
    EXPECT_EQ(2, figures.front().state);
    EXPECT_EQ(100, figures.front().percent);
}

TEST_F(RpmInstallSandboxed, AFailingPackageRollsBackAndIsReportedFailed)
{
    RpmSpec good("tarvo-good"), broken("tarvo-broken");
    // rpm does not run scriptlets in a --test run, so this package passes the trial and fails only
    // in the real one.
    broken.pre = "echo refusing; exit 1";
    // The requirement puts tarvo-good in an earlier group, so it is already installed when this
    // one fails.
    broken.requires = {"tarvo-good"};
    Package* g = offered(good);
    Package* x = offered(broken);
    b.resolveRequires();
    GivenInstaller installer(&b.repo, &tree.manager);
    installer.give({x, g});
    auto release = tree.releases.front();
    ProductsProgress::instance()->add_product_package(release, "tarvo-good");
    ProductsProgress::instance()->add_product_package(release, "tarvo-broken");
    try {
        installer.install(false);
        ADD_FAILURE() << "a failed scriptlet passed";
    } catch (const error& e) {
        EXPECT_EQ(4, e.e_class);
        EXPECT_EQ(3, e.sys);
        EXPECT_NE(std::string::npos, e.getText().find("The rpm utility failed to install the required packages."));
    }
    EXPECT_EQ("prep pkgs-rollback ", trail.text());
    // The rollback action here only notes a word, so what an earlier group installed is still on
    // the system.
    EXPECT_TRUE(installed("tarvo-good"));
    EXPECT_FALSE(installed("tarvo-broken"));
    auto figures = progressNow();
    ASSERT_EQ(1u, figures.size());
    EXPECT_EQ(ProductsProgress::STATE_FAILED, figures.front().state);
    std::string report = ErrorReportLog::collected();
    EXPECT_NE(std::string::npos, report.find("Rpm failed to install packages:\nError: "));
    // The reported command has no --test, which shows that the real run was the one that failed.
    EXPECT_NE(std::string::npos, report.find("Command line: rpm -U '" + x->getFileName() + "' \nReturn code: 1\n"));
}

TEST_F(RpmInstallSandboxed, ATestRunThatFailsInstallsNothing)
{
    installedAlready(RpmSpec("tarvo-rival"));
    RpmSpec picky("tarvo-picky");
    picky.conflicts = {"tarvo-rival"};
    Package* p = offered(picky);
    b.resolveRequires();
    GivenInstaller installer(&b.repo, &tree.manager);
    try {
        // Calls the package step directly, so neither bootstrap actions nor phases take part.
        installer.installPackages(cpkgs_t{p});
        ADD_FAILURE();
    } catch (const error& e) {
        // A failed trial run gives class 5, while a failure in the real run gives class 4 in the
        // test above.
        EXPECT_EQ(5, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("Installation will not continue"));
    }
    EXPECT_FALSE(installed("tarvo-picky"));
    EXPECT_NE(std::string::npos,
              ErrorReportLog::collected().find("Command line: rpm -U  --test '" + p->getFileName() + "' \n"));
}

TEST_F(RpmInstallSandboxed, RemoversByCommandAndByTransaction)
{
    installedAlready(RpmSpec("tarvo-old"));
    installedAlready(RpmSpec("tarvo-gone"));
    // A dummy package has no file of its own. What it obsoletes names the package to be removed.
    Package* removeGone = b.add("tarvo-remove-gone", "1", "noarch", Package::DUMMY, false).obsoletes("tarvo-gone");
    Package* removeOld = b.add("tarvo-remove-old", "1", "noarch", Package::DUMMY, false).obsoletes("tarvo-old");
    RpmSpec fresh("tarvo-new");
    // Writes 400000 characters, far more than a Linux pipe normally holds, so the child would
    // block if its output were not read while it runs.
    fresh.post = "head -c 400000 /dev/zero | tr '\\0' x; echo";
    Package* n = offered(fresh);
    b.resolveRequires();
    GivenInstaller installer(&b.repo, &tree.manager);

    // With removers alone the work is done by the rpm -e command, first as a trial.
    installer.installPackages(cpkgs_t{removeGone});
    EXPECT_FALSE(installed("tarvo-gone"));
    EXPECT_TRUE(log.has("rpm -e --allmatches  --test 'tarvo-gone'"));

    // One remover and one package: a librpm transaction in a child, whose
    // chatty scriptlet does not stall the parent.
    installer.installPackages(cpkgs_t{removeOld, n});
    EXPECT_FALSE(installed("tarvo-old"));
    EXPECT_TRUE(installed("tarvo-new"));
    EXPECT_EQ(Package::INSTALLED, n->getType());
    EXPECT_TRUE(log.has("Committing changes..."));
    EXPECT_TRUE(log.has("Installation with rpm transaction OK"));
    // The whole output has to arrive unbroken, not just its beginning or end.
    EXPECT_NE(std::string::npos, ErrorReportLog::collected().find(std::string(400000, 'x')));
}

TEST_F(RpmInstallSandboxed, SignedSourcesRefuseUnknownKeys)
{
    GpgHome unknown;
    unknown.makeKey("Stranger <stranger@example.org>");
    RpmSpec strange("tarvo-strange"), plain("tarvo-plain");
    Package* s = offered(strange);
    // Signed after the build with a key that is not imported into rpm, so the signature is there
    // but cannot be checked against a known key.
    RpmBuilder::sign(s->getFileName(), unknown, "Stranger <stranger@example.org>");
    Package* unsignedOne = offered(plain);
    installedAlready(RpmSpec("tarvo-doomed"));
    Package* remover = b.add("tarvo-remove-doomed", "1", "noarch", Package::DUMMY, false).obsoletes("tarvo-doomed");
    b.resolveRequires();
    // Asks for signatures from this test's source only, recognised by its address.
    InstallSettings::sourceChecksSignatures = [this](const Source* given) { return given == &source; };
    GivenInstaller installer(&b.repo, &tree.manager);

    EXPECT_THROW(installer.installPackages(cpkgs_t{s}), error);
    // The unsigned package is refused as well as the one with an unknown key, this time together
    // with a removal.
    EXPECT_THROW(installer.installPackages(cpkgs_t{remover, unsignedOne}), error);
    EXPECT_FALSE(installed("tarvo-strange"));
    EXPECT_FALSE(installed("tarvo-plain"));
    // The refusal comes before the removal in the same call, so the old package is still there.
    EXPECT_TRUE(installed("tarvo-doomed"));
    EXPECT_TRUE(log.has("signature could not be verified with a trusted key"));

    // --skip-gpg-check: the same packages go in.
    InstallSettings::skipGpgCheck = true;
    installer.installPackages(cpkgs_t{s});
    installer.installPackages(cpkgs_t{remover, unsignedOne});
    // The flag is static and would otherwise switch off signature checks in later tests.
    InstallSettings::skipGpgCheck = false;
    EXPECT_TRUE(installed("tarvo-strange"));
    EXPECT_TRUE(installed("tarvo-plain"));
    EXPECT_FALSE(installed("tarvo-doomed"));
}

TEST_F(RpmInstallSandboxed, TheKeyOfASignedSourceIsImportedBeforeItsPackages)
{
    GpgHome maker;
    maker.makeKey("Product Builds <builds@example.org>");
    RpmSpec signedSpec("tarvo-signed");
    Package* p = offered(signedSpec);
    RpmBuilder::sign(p->getFileName(), maker, "Product Builds <builds@example.org>");
    b.resolveRequires();
    InstallSettings::sourceChecksSignatures = [this](const Source* given) { return given == &source; };
    // The frame of an armored key around a body that is not one, so it is rpm's import that
    // rejects it.
    std::string key = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\ngarbage\n-----END PGP PUBLIC KEY BLOCK-----\n";
    // Captures key by reference, so the later assignment changes what the installer is given
    // without replacing the function.
    InstallSettings::sourceSigningKey = [&](const Source* given) { return given == &source ? key : ""; };
    GivenInstaller installer(&b.repo, &tree.manager);
    installer.give({p});

    // A key rpm does not take stops the run before anything changes.
    EXPECT_THROW(installer.install(false), error);
    // Not even the prep action has run, so the import comes before the first phase.
    EXPECT_EQ("", trail.text());
    EXPECT_FALSE(installed("tarvo-signed"));

    // gpg finds the key by part of its user id, so the address can be left out.
    key = maker.exportKey("Product Builds");
    // The same installer is run again, so a failed import does not keep it from a later success.
    installer.install(false);
    EXPECT_TRUE(installed("tarvo-signed"));
    // rpm keeps each imported key as a package named gpg-pubkey, with a version taken from the
    // key, so a query shows that the import took place.
    EXPECT_TRUE(shOk("rpm -q gpg-pubkey-" + rpmKeyVersion(key)));
}

}  // namespace
