// Runs the real APT road: list file, keyring, apt-get update, apt-cache,
// dry run, install, upgrade and removal. Inside the sandbox only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/LogCapture.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentTreeFixture.h"
#include "install/AptRepoFixture.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallDeb.h"
#include "install/auto_configurator.h"
#include "common/ErrorReportLog.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/Repository.h"
#include "packages/SourceSysDeb.h"
#include "packages/Version.h"
#include "support/ErrorText.h"

namespace {

AptProductSource productSource(const SigningKey* key, bool gpgCheck = true)
{
    AptProductSource s;
    s.apt_source = "pool/debian-12 stable main";
    s.releaseId = "tarvo-12";
    s.gpgCheck = gpgCheck;
    if (key)
        s.gpgKey = key->armored;
    return s;
}

const std::string LIST_FILE = "/etc/apt/sources.list.d/50xa_quillomat.list";
const std::string KEYRING = "/etc/apt/keyrings/50xa_quillomat-1-tarvo-12.asc";

// The run's repository over the installed system, a product whose base
// component asks for key packages, and the configurator for one source.
struct AptRun {
    LogCapture log;
    Repository repository;
    SourceSysDeb system{&repository};
    TreeFixture tree;
    DebianAPTConfigurator* apt;
    // As in a flow: the holder restores the system when the run ends.
    std::unique_ptr<auto_configurator> holder;
    std::unique_ptr<Installer> installer;

    AptRun(const std::string& location, const AptProductSource& source,
           const std::list<std::string>& keyPackages = std::list<std::string>())
    {
        // These runs change /etc/apt and dpkg's architectures.
        if (!std::getenv("TARVO_IN_SANDBOX"))
            throw std::runtime_error("APT runs are tested only inside the sandbox");
        repository.readFullInfo();
        QmComponent* base = tree.top("base", TreeFixture::I);
        base->request = REQ_INSTALL;
        Component::KeyPackages keys;
        keys.keypackages = keyPackages;
        base->keyPackages.push_back(keys);
        apt = new DebianAPTConfigurator(location, &tree.manager, nullptr, &repository);
        holder.reset(new auto_configurator(apt, true));
        apt->setSourceReader([source] { return std::vector<AptProductSource>{source}; });
    }
    ~AptRun()
    {
        if (::testing::Test::HasFailure())
            std::cerr << log.text();
        installer.reset();
    }
    cpkgs_t resolve()
    {
        cpkgs_t planned;
        EXPECT_EQ(tryResolve(planned), "(no error)");
        return planned;
    }
    // A fresh back-end's plan for the key packages; the error text, if any.
    std::string tryResolve(cpkgs_t& planned)
    {
        installer.reset(apt->createInstaller(&tree.manager));
        return errorText([&] { planned = installer->resolve(); });
    }
    void askFor(const std::list<std::string>& keyPackages)
    {
        tree.manager.getBaseComponent("")->keyPackages.front().keypackages = keyPackages;
    }
};

std::string names(const cpkgs_t& packages)
{
    std::vector<std::string> out;
    for (const Package* p : packages) {
        std::ostringstream s;
        if (p->getType() == Package::DUMMY)
            s << "-" << p->getObsolete(0)->getName();
        else
            s << p->getName() << "=" << p->getVersion()->toString();
        out.push_back(s.str());
    }
    std::sort(out.begin(), out.end());
    std::string text;
    for (const std::string& s : out)
        text += (text.empty() ? "" : " ") + s;
    return text;
}

void purge(const std::string& packages)
{
    std::system(("apt-mark unhold " + packages + " >/dev/null 2>&1; dpkg --purge " + packages + " >/dev/null 2>&1")
                    .c_str());
}

}  // namespace

// Install, upgrade and removal in one apt-get run over HTTP, with the
// repository signed by the build's own key.
TEST(AptSandboxedTest, InstallsUpgradesAndRemovesOverHttp)
{
    SigningKey key("Tarvo Build <build@tarvo.example>");
    AptRepo repo;
    std::string foo1 = repo.build({"tarvo-foo", "1.0"});
    repo.build({"tarvo-foo", "2.0"});
    std::string bar = repo.build({"tarvo-bar", "1.0"});
    repo.build({"tarvo-baz", "1.0", "all", "Conflicts: tarvo-bar\n"});
    repo.publish(&key);
    fixtures::run("dpkg -i " + fixtures::quote(foo1) + " " + fixtures::quote(bar));

    {
        AptRun run(repo.serve(), productSource(&key), {"tarvo-foo", "tarvo-baz"});
        ASSERT_EQ(errorText([&] { run.apt->configureSystem(); }), "(no error)");
        std::string list = readFile(LIST_FILE);
        EXPECT_NE(list.find("deb [signed-by=" + KEYRING + "] " + repo.server->url("/pool/debian-12") +
                            " stable main\n"),
                  std::string::npos)
            << list;
        EXPECT_EQ(readFile(KEYRING), key.armored);
        EXPECT_TRUE(run.apt->allProductReposSigned());

        std::vector<std::string> asked = {"tarvo-foo", "tarvo-nosuch"};
        run.apt->prepareAvailablePackagesList(asked.begin(), asked.end());
        Package* offered = run.apt->getAvailablePackage("tarvo-foo");
        ASSERT_TRUE(offered);
        EXPECT_EQ(offered->getVersion()->toString(), "2.0");
        EXPECT_EQ(run.apt->getAvailablePackage("tarvo-nosuch"), nullptr);

        EXPECT_EQ(names(run.resolve()), "-tarvo-bar tarvo-baz=1.0 tarvo-foo=2.0");
        run.installer->checkPackageSet({});
        ASSERT_EQ(errorText([&] { run.installer->install(false); }), "(no error)");
        EXPECT_EQ(installedVersion("tarvo-foo"), "2.0");
        EXPECT_EQ(installedVersion("tarvo-baz"), "1.0");
        EXPECT_EQ(installedVersion("tarvo-bar"), "");
        // The run's repository says the same, for the steps after the install.
        const Package* foo = run.repository.findSystemPackage(StringPool::intern("tarvo-foo"));
        ASSERT_TRUE(foo);
        EXPECT_EQ(foo->getVersion()->toString(), "2.0");
        EXPECT_TRUE(run.repository.findSystemPackage(StringPool::intern("tarvo-baz")));
        EXPECT_FALSE(run.repository.findSystemPackage(StringPool::intern("tarvo-bar")));
    }
    // The end of the run takes the list file and the keyring away.
    EXPECT_FALSE(fileops::exists(LIST_FILE));
    EXPECT_FALSE(fileops::exists(KEYRING));
    purge("tarvo-foo tarvo-bar tarvo-baz");
}

// A password in the update source's address reaches APT through its own
// login file only; the list file everybody can read holds none.
TEST(AptSandboxedTest, CredentialsOfTheSourceStayInTheLoginFile)
{
    AptRepo repo;
    repo.build({"tarvo-private", "1.0"});
    repo.publish(nullptr);
    // "user:s3cret" in base64, as a client sends it.
    std::string location = repo.serve("Basic dXNlcjpzM2NyZXQ=");
    location.insert(location.find("://") + 3, "user:s3cret@");
    const std::string auth = "/etc/apt/auth.conf.d/50xa_quillomat.conf";
    {
        AptRun run(location, productSource(nullptr, false));
        ASSERT_EQ(errorText([&] { run.apt->configureSystem(); }), "(no error)");
        Package* offered = run.apt->getAvailablePackage("tarvo-private");
        ASSERT_TRUE(offered) << run.log.text();
        EXPECT_EQ(offered->getVersion()->toString(), "1.0");
        EXPECT_EQ(std::string::npos, readFile(LIST_FILE).find("s3cret"));
        EXPECT_EQ(0600, permissionsOf(auth));
        EXPECT_FALSE(run.log.has("s3cret")) << run.log.text();
    }
    EXPECT_FALSE(fileops::exists(LIST_FILE));
    EXPECT_FALSE(fileops::exists(auth));
}

// Packages on the hold list that apt-get's plan would upgrade or remove
// stop the run before anything changes; packages held in APT itself make
// apt-get refuse the plan.
TEST(AptSandboxedTest, HeldPackagesAreProtected)
{
    SigningKey key("Tarvo Build <build@tarvo.example>");
    AptRepo repo;
    std::string held1 = repo.build({"tarvo-held", "1.0"});
    repo.build({"tarvo-held", "2.0"});
    std::string victim = repo.build({"tarvo-victim", "1.0"});
    repo.build({"tarvo-new", "1.0", "all", "Conflicts: tarvo-victim\n"});
    repo.publish(&key);
    fixtures::run("dpkg -i " + fixtures::quote(held1) + " " + fixtures::quote(victim));

    AptRun run(repo.location(), productSource(&key));
    ASSERT_EQ(errorText([&] { run.apt->configureSystem(); }), "(no error)");
    const struct {
        const char* keyPackage;
        const char* hold;
        bool aptMark;
        const char* text;
    } cases[] = {
        {"tarvo-held", "^tarvo-held$", false, "Unable to replace the package tarvo-held-1.0"},
        {"tarvo-new", "^tarvo-victim$", false, "Unable to remove the package tarvo-victim because"},
        {"tarvo-held", "", true, "The following held packages will be changed:\n  tarvo-held"},
        {"tarvo-new", "", true, "tarvo-new : Conflicts: tarvo-victim"},
    };
    for (const auto& tc : cases) {
        if (tc.aptMark)
            fixtures::run("apt-mark hold tarvo-held tarvo-victim");
        run.askFor({tc.keyPackage});
        cpkgs_t planned;
        std::string text = run.tryResolve(planned);
        if (text == "(no error)")
            text = errorText([&] { run.installer->checkPackageSet({tc.hold}); });
        EXPECT_NE(text.find(tc.text), std::string::npos) << text;
    }
    EXPECT_EQ(installedVersion("tarvo-held"), "1.0");
    EXPECT_EQ(installedVersion("tarvo-victim"), "1.0");
    purge("tarvo-held tarvo-victim tarvo-new");
}

// A repository whose Release is signed by another key than the build's
// offers nothing (here it is the only source, so not even the system's
// release is found); signed again by the right key, it does.
TEST(AptSandboxedTest, RepositorySignedByAnotherKeyIsRefused)
{
    SigningKey build("Tarvo Build <build@tarvo.example>");
    SigningKey other("Somebody Else <else@example.org>");
    AptRepo repo;
    repo.build({"tarvo-signed", "1.0"});
    repo.publish(&other);
    AptRun run(repo.location(), productSource(&build));
    std::string text = errorText([&] { run.apt->configureSystem(); });
    EXPECT_NE(text.find("Not found source for system packages"), std::string::npos) << text;
    EXPECT_EQ(run.apt->getAvailablePackage("tarvo-signed"), nullptr);

    repo.publish(&build);
    ASSERT_EQ(errorText([&] { run.apt->reconfigure(); }), "(no error)");
    Package* offered = run.apt->getAvailablePackage("tarvo-signed");
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->getVersion()->toString(), "1.0");
}

// An unsigned product source is trusted on its own line; the system's own
// sources keep their authentication.
TEST(AptSandboxedTest, UnsignedProductSourceIsTrustedOnItsOwnLine)
{
    AptRepo repo;
    repo.build({"tarvo-plain", "1.0"});
    repo.publish(nullptr);
    {
        AptRun run(repo.location(), productSource(nullptr, false), {"tarvo-plain"});
        ASSERT_EQ(errorText([&] { run.apt->configureSystem(); }), "(no error)");
        EXPECT_NE(readFile(LIST_FILE).find("deb [trusted=yes] file://" + repo.root() + " stable main"),
                  std::string::npos);
        EXPECT_FALSE(run.apt->allProductReposSigned());
        run.resolve();
        ASSERT_EQ(errorText([&] { run.installer->install(false); }), "(no error)");
        EXPECT_EQ(installedVersion("tarvo-plain"), "1.0");

        // A failing apt-get run is reported with what it printed.
        ErrorReportLog::reset();
        Package* missing = keepAptPackage(new DebPackage("tarvo-missing", new DebVersion("1.0")));
        missing->setType(Package::OFFERED);
        std::string text = errorText([&] { run.installer->installPackages(cpkgs_t{missing}, false); });
        EXPECT_NE(text.find("An error occurred on attempt to install packages."), std::string::npos) << text;
        std::string report = ErrorReportLog::collected();
        EXPECT_NE(report.find("Apt failed to install packages:\nError: "), std::string::npos) << report;
        EXPECT_NE(report.find("Return code: 100\nOutput:\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Unable to locate package tarvo-missing"), std::string::npos) << report;
    }
    EXPECT_FALSE(fileops::exists(LIST_FILE));
    purge("tarvo-plain");
}

// The plan lines of real apt-get dry runs: install, upgrade, removal and an
// architecture-qualified package.
TEST(AptSandboxedTest, DryRunOutputOfAptGet)
{
    SigningKey key("Tarvo Build <build@tarvo.example>");
    AptRepo repo;
    std::string old = repo.build({"tarvo-up", "1.0"});
    repo.build({"tarvo-up", "1:2.0~rc1-3"});
    std::string gone = repo.build({"tarvo-gone", "1.0"});
    repo.build({"tarvo-fresh", "1.0", "all", "Conflicts: tarvo-gone\n"});
    repo.build({"tarvo-lib", "0.5", "i386"});
    repo.publish(&key);
    fixtures::run("dpkg -i " + fixtures::quote(old) + " " + fixtures::quote(gone));
    AptRun run(repo.location(), productSource(&key));
    ASSERT_EQ(errorText([&] { run.apt->configureSystem(); }), "(no error)");

    std::string output =
        shellOutput("apt-get -s --purge install tarvo-up tarvo-fresh tarvo-lib:i386 tarvo-gone- 2>&1 || true");
    std::vector<AptPlanStep> steps;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        AptPlanStep step;
        if (parseAptPlanLine(line, step))
            steps.push_back(step);
    }
    auto find = [&steps](const std::string& action, const std::string& name) -> const AptPlanStep* {
        for (const AptPlanStep& s : steps)
            if (s.action == action && s.name == name)
                return &s;
        return nullptr;
    };
    const AptPlanStep* upgrade = find("Inst", "tarvo-up");
    ASSERT_TRUE(upgrade) << output;
    EXPECT_EQ(upgrade->oldVersion, "1.0");
    EXPECT_EQ(upgrade->version, "1:2.0~rc1-3");
    ASSERT_TRUE(find("Inst", "tarvo-fresh")) << output;
    EXPECT_EQ(find("Inst", "tarvo-fresh")->version, "1.0");
    const AptPlanStep* removal = find("Purg", "tarvo-gone");
    ASSERT_TRUE(removal) << output;
    EXPECT_EQ(removal->oldVersion, "1.0");
    const AptPlanStep* foreign = find("Inst", "tarvo-lib");
    ASSERT_TRUE(foreign) << output;
    EXPECT_EQ(foreign->arch, "i386");
    EXPECT_EQ(foreign->version, "0.5");
    EXPECT_TRUE(find("Conf", "tarvo-lib")) << output;
    purge("tarvo-up tarvo-gone");
}

// The licence answers reach debconf through a private file that is gone
// afterwards.
TEST(AptSandboxedTest, DebconfAnswersThroughAPrivateFile)
{
    TempDir answers;
    Repository repository;
    TreeFixture tree;
    tree.top("base", TreeFixture::I);
    DebianAPTConfigurator apt("/srv/products.inf3", nullptr, nullptr, &repository);
    InstallDeb installer(&repository, &tree.manager, &apt, "/usr/bin/apt-get", answers.path());
    ASSERT_EQ(errorText([&] { installer.writeDebconfAnswers(); }), "(no error)");
    EXPECT_EQ(shellOutput("ls -A " + fixtures::quote(answers.path())), "");
    EXPECT_NE(shellOutput("grep -h 'j2re1.4/license' /var/cache/debconf/config.dat || true").find("j2re1.4/license"),
              std::string::npos);
}
