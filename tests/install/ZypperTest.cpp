#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentTreeFixture.h"
#include "install/InstallSettings.h"
#include "install/InstallZypper.h"
#include "install/ZypperConfigurator.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"
#include "common/ErrorReportLog.h"
#include "support/ErrorText.h"
#include "support/TempDir.h"

namespace {

std::string readDirectory(const std::string& path)
{
    std::string names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (struct dirent* entry = ::readdir(dir))
            names += std::string(entry->d_name) + "\n";
        ::closedir(dir);
    }
    return names;
}

// A stand-in zypper first on PATH: every call adds one line to the trail,
// its arguments joined by "|", so a value that reached zypper as two words
// shows. Exit codes come one a call from the codes file (0 when it is
// empty); a call naming "info" or "install" prints the answer file.
class FakeZypper {
public:
    FakeZypper() : oldPath(std::getenv("PATH"))
    {
        std::string script = bin.write("zypper", "#!/bin/sh\n"
                                                 "t='" + bin / "trail" + "'\n"
                                                 "printf '%s' \"$1\" >>\"$t\"; shift\n"
                                                 "for a; do printf '|%s' \"$a\" >>\"$t\"; done; echo >>\"$t\"\n"
                                                 "case \" $* \" in *' info '*|*' install '*) cat '" +
                                                     bin / "answer" + "' 2>/dev/null;; esac\n"
                                                     "c='" + bin / "codes" + "'\n"
                                                     "[ -s \"$c\" ] || exit 0\n"
                                                     "code=$(head -n 1 \"$c\"); sed -i 1d \"$c\"; exit $code\n");
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
        paths.program = script;
        paths.vendorFile = bin / "vendors.d/quintarel.vendor";
        paths.repoRecord = bin / "state/zypper-repos";
        paths.credentialsDirectory = bin / "credentials.d";
    }
    ~FakeZypper() { ::setenv("PATH", oldPath.c_str(), 1); }

    void codes(const std::string& list) const { bin.write("codes", list); }
    void answer(const std::string& text) const { bin.write("answer", text); }
    // The calls so far, one a line; cleared for the next step.
    std::string trail()
    {
        std::string path = bin / "trail";
        std::string text = fileops::exists(path) ? readFile(path) : std::string();
        fileops::remove(path);
        return text;
    }

    TempDir bin;
    ZypperPaths paths;

private:
    std::string oldPath;
};

ZypperRepoSource repoSource(const std::string& id, const std::string& url, bool gpgCheck = false)
{
    ZypperRepoSource s;
    s.id = id;
    s.url = url;
    s.gpgCheck = gpgCheck;
    return s;
}

class Configurator : public ZypperConfigurator {
public:
    Configurator(Repository* repository, const ZypperPaths& paths)
        : ZypperConfigurator("http://updates.example/products.inf3", nullptr, repository, paths)
    {
        setSourceReader([this] { return sources; });
    }
    using ZypperConfigurator::doRestoreSystem;
    std::string ids() const
    {
        std::string out;
        for (const auto& repo : getRepos())
            out += repo->getId() + " ";
        return out;
    }
    std::vector<ZypperRepoSource> sources;
};

struct SkipGpgCheck {
    explicit SkipGpgCheck(bool value) { InstallSettings::skipGpgCheck = value; }
    ~SkipGpgCheck() { InstallSettings::skipGpgCheck = false; }
};

const char* const ADD_A = "--non-interactive|addrepo|-t|rpm-md|--no-gpgcheck|http://u.example/18/dist/|R18-dist\n";
const char* const REMOVE_A = "--non-interactive|removerepo|R18-dist\n";

}  // namespace

TEST(ZypperConfiguratorTest, RegistrationRetriesOnceAfterRemoving)
{
    const struct {
        const char* codes;
        const char* trail;
        bool fails;
    } cases[] = {
        {"", "a", false},
        // A repository of that id left behind is taken over.
        {"1\n0\n0\n", "ara", false},
        // What fails is removed again: zypper may have taken part of it.
        {"1\n0\n4\n", "arar", true},
        // A removal that fails stops the registration.
        {"1\n6\n", "arr", true},
    };
    for (const auto& tc : cases) {
        FakeZypper zypper;
        Repository repository;
        LogCapture log;
        zypper.codes(tc.codes);
        Configurator configurator(&repository, zypper.paths);
        configurator.sources = {repoSource("R18-dist", "http://u.example/18/dist/")};
        std::string text = errorText([&] { configurator.configureSystem(); });
        std::string expected;
        for (const char* step = tc.trail; *step; ++step)
            expected += *step == 'a' ? ADD_A : REMOVE_A;
        std::string trail = zypper.trail();
        if (tc.fails) {
            EXPECT_NE(std::string::npos, text.find("Unable to add repository to zypper")) << tc.codes << text;
            EXPECT_EQ("", configurator.ids()) << tc.codes;
            // A failed first configuration leaves nothing registered, nor noted.
            EXPECT_EQ(expected, trail) << tc.codes;
            EXPECT_FALSE(fileops::exists(zypper.paths.repoRecord)) << tc.codes;
        } else {
            EXPECT_EQ("(no error)", text) << tc.codes;
            EXPECT_EQ(expected, trail) << tc.codes;
            EXPECT_EQ("R18-dist ", configurator.ids()) << tc.codes;
            EXPECT_EQ("R18-dist\n", readFile(zypper.paths.repoRecord));
        }
    }
}

TEST(ZypperConfiguratorTest, FailedFirstConfigurationUnregistersWhatItRegistered)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    zypper.codes("0\n1\n0\n4\n");
    Configurator configurator(&repository, zypper.paths);
    configurator.sources = {repoSource("R18-dist", "http://u.example/18/dist/"),
                            repoSource("A2-dist", "http://u.example/a2/dist/")};
    EXPECT_NE(std::string::npos, errorText([&] { configurator.configureSystem(); }).find("Unable to add repository"));
    const std::string addA2 = "--non-interactive|addrepo|-t|rpm-md|--no-gpgcheck|http://u.example/a2/dist/|A2-dist\n";
    const std::string removeA2 = "--non-interactive|removerepo|A2-dist\n";
    EXPECT_EQ(std::string(ADD_A) + addA2 + removeA2 + addA2 + removeA2 + REMOVE_A, zypper.trail());
    EXPECT_EQ("", configurator.ids());
    EXPECT_FALSE(fileops::exists(zypper.paths.repoRecord));

    // A vendor file that cannot be written stops the run before zypper is asked.
    ZypperPaths blocked = zypper.paths;
    blocked.vendorFile = zypper.bin.write("plain-file", "") + "/quintarel.vendor";
    Configurator unwritable(&repository, blocked);
    unwritable.sources = configurator.sources;
    EXPECT_NE(std::string::npos,
              errorText([&] { unwritable.configureSystem(); }).find("Can't write the zypper vendor file"));
    EXPECT_EQ("", zypper.trail());
}

TEST(ZypperConfiguratorTest, ReconfigureRunsOnlyWhatChanged)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    Configurator configurator(&repository, zypper.paths);
    configurator.sources = {repoSource("R18-dist", "http://u.example/18/dist/"),
                            repoSource("R18-thirdparty", "http://u.example/18/thirdparty/", true)};
    configurator.configureSystem();
    EXPECT_EQ(std::string(ADD_A) +
                  "--non-interactive|addrepo|-t|rpm-md|http://u.example/18/thirdparty/|R18-thirdparty\n",
              zypper.trail());
    EXPECT_EQ("[main]\nvendors = quintarel,zentra\n", readFile(zypper.paths.vendorFile));

    configurator.reconfigure();
    EXPECT_EQ("", zypper.trail());

    configurator.sources.erase(configurator.sources.begin());
    configurator.reconfigure();
    EXPECT_EQ(REMOVE_A, zypper.trail());
    EXPECT_EQ("R18-thirdparty ", configurator.ids());
    EXPECT_EQ("R18-thirdparty\n", readFile(zypper.paths.repoRecord));

    configurator.sources.push_back(repoSource("A2-dist", "http://u.example/a2/dist/"));
    configurator.reconfigure();
    EXPECT_EQ("--non-interactive|addrepo|-t|rpm-md|--no-gpgcheck|http://u.example/a2/dist/|A2-dist\n",
              zypper.trail());

    // Two sources with one id stop the configuration.
    configurator.sources.push_back(repoSource("A2-dist", "http://u.example/a3/dist/"));
    EXPECT_EQ("Unable to configure sources to zypper: Used Release and Addons have not uniq IDs.\n",
              errorText([&] { configurator.reconfigure(); }));

    configurator.restoreSystem();
    EXPECT_EQ("--non-interactive|removerepo|R18-thirdparty\n--non-interactive|removerepo|A2-dist\n",
              zypper.trail());
    EXPECT_EQ("", configurator.ids());
    EXPECT_FALSE(fileops::exists(zypper.paths.repoRecord));
    EXPECT_TRUE(log.has("Restoring zypper sources..."));
}

TEST(ZypperConfiguratorTest, RepositoriesOfAKilledRunAreRemovedFirst)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    fileops::create_directory(zypper.bin / "state");
    zypper.bin.write("state/zypper-repos", "R17-dist\nR18-dist\n");
    Configurator configurator(&repository, zypper.paths);
    configurator.sources = {repoSource("R18-dist", "http://u.example/18/dist/")};
    configurator.configureSystem();
    EXPECT_EQ(std::string("--non-interactive|removerepo|R17-dist\n") + REMOVE_A + ADD_A, zypper.trail());
    EXPECT_EQ("R18-dist\n", readFile(zypper.paths.repoRecord));
}

TEST(ZypperConfiguratorTest, CatalogValuesReachZypperAsOneWord)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    Configurator configurator(&repository, zypper.paths);
    configurator.sources = {repoSource("R18-dist", "http://u.example/a b'c;touch x/")};
    configurator.configureSystem();
    EXPECT_EQ("--non-interactive|addrepo|-t|rpm-md|--no-gpgcheck|http://u.example/a b'c;touch x/|R18-dist\n",
              zypper.trail());

    configurator.sources.push_back(repoSource("R19-dist", "http://u.example/19\n/dist/"));
    EXPECT_NE(std::string::npos, errorText([&] { configurator.reconfigure(); }).find("control character"));
    EXPECT_EQ("", zypper.trail());
    EXPECT_EQ(nullptr, configurator.getAvailablePackage("bad\tname"));
}

TEST(ZypperConfiguratorTest, LoginGoesToAPrivateCredentialsFile)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    Configurator configurator(&repository, zypper.paths);
    configurator.sources = {repoSource("R18/../x", "http://op:s%3Acret@u.example/18/dist/")};
    configurator.configureSystem();
    EXPECT_EQ("--non-interactive|addrepo|-t|rpm-md|--no-gpgcheck|"
              "http://op@u.example/18/dist/?credentials=quintarel-R18_.._x|R18/../x\n",
              zypper.trail());
    const std::string file = zypper.paths.credentialsDirectory + "/quintarel-R18_.._x";
    EXPECT_EQ("username=op\npassword=s:cret\n", readFile(file));
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_FALSE(log.has("s%3Acret"));
    configurator.restoreSystem();
    EXPECT_FALSE(fileops::exists(file));
}

TEST(ZypperConfiguratorTest, SkipGpgCheckTurnsChecksOffForTheRun)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    SkipGpgCheck skip(true);
    Configurator configurator(&repository, zypper.paths);
    configurator.sources = {repoSource("R18-dist", "http://u.example/18/dist/", true)};
    configurator.configureSystem();
    zypper.answer("Name : a\nVersion : 1.0-1\n");
    configurator.getAvailablePackage("a");
    EXPECT_EQ(std::string(ADD_A) + "--non-interactive|--no-gpg-checks|info|a\n", zypper.trail());
}

TEST(ZypperConfiguratorTest, AvailablePackagesFromZypperInfo)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    Configurator configurator(&repository, zypper.paths);
    configurator.configureSystem();
    // A version before the first name is dropped; b has no version.
    zypper.answer("Loading repository data...\nVersion : 9.9\n\nInformation for package a:\n"
                  "Repository     : R18-dist\nName           : a\nVersion        : 1.0-1\nArch : noarch\n"
                  "Name           : b\n");
    std::vector<std::string> names = {"a", "b", "c"};
    configurator.prepareAvailablePackagesList(names.begin(), names.end());
    EXPECT_EQ("--non-interactive|info|a|b|c\n", zypper.trail());
    ASSERT_NE(nullptr, configurator.getAvailablePackage("a"));
    EXPECT_EQ("1.0-1", configurator.getAvailablePackage("a")->getVersion()->toString());
    EXPECT_EQ(Package::OFFERED, configurator.getAvailablePackage("a")->getType());
    EXPECT_EQ(nullptr, configurator.getAvailablePackage("b"));
    EXPECT_EQ(nullptr, configurator.getAvailablePackage("c"));
    EXPECT_TRUE(log.has("prepareAvailablePackagesList failed"));
    // The answers came from the cache: zypper was not asked again.
    EXPECT_EQ("", zypper.trail());

    zypper.answer("Name : d\nVersion : 2.0-1\nVersion : 2.1-1\n");
    ASSERT_NE(nullptr, configurator.getAvailablePackage("d"));
    EXPECT_EQ("2.1-1", configurator.getAvailablePackage("d")->getVersion()->toString());
    zypper.answer("Name : e\n");
    EXPECT_EQ(nullptr, configurator.getAvailablePackage("e"));
    EXPECT_TRUE(log.has("Package e is not found in zypper repos"));
}

TEST(ZypperConfiguratorTest, UsabilityCheck)
{
    FakeZypper zypper;
    Repository repository;
    LogCapture log;
    Configurator configurator(&repository, zypper.paths);
    EXPECT_EQ("(no error)", errorText([&] { configurator.checkZypperUsable(); }));
    EXPECT_TRUE(log.has("Notice: seems zypper is ready to use"));

    ZypperPaths missing = zypper.paths;
    missing.program = zypper.bin / "no-zypper";
    Configurator without(&repository, missing);
    EXPECT_EQ("The Zypper utility is not installed in your system.\n",
              errorText([&] { without.checkZypperUsable(); }));
}

namespace {

// The zypper back-end over a one-component tree and a recording zypper.
struct ZypperBackEnd {
    FakeZypper zypper;
    TreeFixture tree;
    Repository repository;
    Configurator configurator{&repository, zypper.paths};
    std::unique_ptr<InstallZypper> installer;
    ZypperBackEnd()
    {
        tree.top("base", TreeFixture::I);
        installer.reset(new InstallZypper(&repository, &tree.manager, &configurator,
                                          zypper.bin / "qm3_zypper_output.XXXXXX"));
    }
    std::string dryRun(const std::string& body)
    {
        return zypper.bin.write("answer.xml", "<?xml version='1.0'?>\n<stream>\n" + body + "</stream>\n");
    }
    std::string needed() const
    {
        std::string out;
        for (const Package* p : installer->getNeededPackages()) {
            dependency_ptr removed = p->getObsolete(0);
            out += p->getType() == Package::DUMMY && removed ? "-" + removed->getName() + " "
                                                             : p->getName() + std::string("-") +
                                                                   p->getVersion()->toString() + " ";
        }
        return out;
    }
};

Package* pkg(const std::string& name, const std::string& version, Package::type_t type)
{
    static std::vector<std::unique_ptr<Package> > kept;
    kept.emplace_back(new Package(name, version));
    kept.back()->setType(type);
    return kept.back().get();
}

}  // namespace

TEST(InstallZypperTest, DryRunSummaryExtendsTheNeededPackages)
{
    ZypperBackEnd backEnd;
    LogCapture log;
    backEnd.installer->getNeededPackages().push_back(pkg("tarvo-mail", "18.0-1", Package::BUILD));
    std::string path = backEnd.dryRun(
        "<message type=\"info\">Loading repository data...</message>\n"
        "<install-summary>\n"
        "<to-install><solvable type=\"package\" name=\"tarvo-mail\" edition=\"18.0-1\" arch=\"noarch\"/>"
        "<solvable type=\"package\" name=\"tarvo-core\" edition=\"18.0-1\"/>"
        "<solvable type=\"pattern\" name=\"mail_server\" edition=\"1\"/>"
        "<solvable name=\"untyped\" edition=\"1\"/></to-install>\n"
        "<to-remove><solvable type=\"package\" name=\"tarvo-bind\" edition=\"9.0-1\"/></to-remove>\n"
        "<to-upgrade><solvable type=\"package\" name=\"tarvo-core\" edition=\"18.0-1\"/>"
        "<solvable type=\"package\" name=\"libfoo\" edition=\"2.0-1\"/></to-upgrade>\n"
        "<to-reinstall><solvable type=\"package\" name=\"tarvo-bind\" edition=\"9.0-1\"/></to-reinstall>\n"
        "</install-summary>\n");
    backEnd.installer->readDryRun(path, 0, "zypper ...");
    EXPECT_EQ("tarvo-mail-18.0-1 tarvo-core-18.0-1 -tarvo-bind libfoo-2.0-1 tarvo-bind-9.0-1 ", backEnd.needed());
    EXPECT_TRUE(log.has("  add to install list tarvo-core-18.0-1"));
    EXPECT_TRUE(log.has("  add to remove list "));
    // The dry run's messages were read with their layout; later documents are condensed again.
    EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());

    // No summary at all in a successful answer is an internal error.
    std::string bare = backEnd.dryRun("<message type=\"info\">Nothing to do.</message>\n");
    EXPECT_NE(std::string::npos, errorText([&] { backEnd.installer->readDryRun(bare, 0, "zypper ..."); })
                                     .find("InstallZypper"));
}

TEST(InstallZypperTest, FailedDryRunReportsZyppersMessages)
{
    ZypperBackEnd backEnd;
    LogCapture log;
    ErrorReportLog::reset();
    std::string path =
        backEnd.dryRun("<message type=\"error\">Package 'tarvo-x' not found.</message>\n"
                       "<prompt id=\"1\"><description>Problem: nothing provides  libz\n  needed by tarvo-y"
                       "</description><option value=\"1\" desc=\"deinstall\"/></prompt>\n");
    std::string text = errorText([&] { backEnd.installer->readDryRun(path, 104, "zypper --xmlout ..."); });
    EXPECT_EQ("Installation will not continue\n", text);
    std::string report = ErrorReportLog::collected();
    EXPECT_NE(std::string::npos, report.find("Package 'tarvo-x' not found.\n")) << report;
    EXPECT_NE(std::string::npos, report.find("nothing provides  libz\n  needed by tarvo-y\n")) << report;
    EXPECT_NE(std::string::npos, report.find("Command line: zypper --xmlout ...\nReturn code: 104\n")) << report;
    EXPECT_TRUE(log.has("See zypper output in the file " + path));
    EXPECT_TRUE(fileops::exists(path));

    std::string broken = backEnd.zypper.bin.write("broken.xml", "<stream><message>half");
    EXPECT_NE(std::string::npos, errorText([&] { backEnd.installer->readDryRun(broken, 0, "zypper"); })
                                     .find("Installation will not continue"));
    ErrorReportLog::reset();
}

TEST(InstallZypperTest, ResolveAsksZyppersDryRun)
{
    ZypperBackEnd backEnd;
    LogCapture log;
    // Nothing to install: zypper is not asked.
    EXPECT_TRUE(backEnd.installer->resolve().empty());
    EXPECT_EQ("", backEnd.zypper.trail());

}

// Resolving writes the shared-memory progress record.
TEST(InstallZypperSandboxed, ResolveAsksZyppersDryRun)
{
    ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX"));
    LogCapture log;
    FakeZypper zypper;
    fixtures::RepoBuilder b;
    fixtures::StubSource source{&b.repo};
    TreeFixture tree;
    QmComponent* base = tree.top("base", TreeFixture::I);
    base->request = REQ_INSTALL;
    base->packages = {b.add("tarvo-base", "1.0", "noarch", Package::BUILD, true, &source)};
    Configurator configurator(&b.repo, zypper.paths);
    InstallZypper installer(&b.repo, &tree.manager, &configurator, zypper.bin / "qm3_zypper_output.XXXXXX");
    zypper.answer("<?xml version='1.0'?>\n<stream><install-summary><to-install>"
                  "<solvable type=\"package\" name=\"tarvo-lib\" edition=\"2.0-1\"/>"
                  "</to-install></install-summary></stream>\n");
    const cpkgs_t& needed = installer.resolve();
    EXPECT_EQ("--non-interactive|--xmlout|install|--dry-run|--force-resolution|--|tarvo-base\n", zypper.trail());
    ASSERT_EQ(2u, needed.size());
    EXPECT_EQ(std::string("tarvo-lib"), needed[1]->getName());
    EXPECT_EQ(Package::OFFERED, needed[1]->getType());
    // zypper's answer, once read, is gone; a failed one is kept in a
    // private file for the operator.
    EXPECT_EQ("", installer.getOutputFile());
    EXPECT_EQ(nullptr, std::strstr(readDirectory(zypper.bin.path()).c_str(), "qm3_zypper_output."));
    zypper.codes("104\n");
    installer.getNeededPackages().clear();
    EXPECT_ANY_THROW(installer.resolve());
    const std::string kept = installer.getOutputFile();
    struct stat st;
    ASSERT_EQ(0, ::stat(kept.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0u, kept.find(zypper.bin / "qm3_zypper_output."));
    // The next run's back-end removes what this one left.
    InstallZypper next(&b.repo, &tree.manager, &configurator, zypper.bin / "qm3_zypper_output.XXXXXX");
    EXPECT_FALSE(fileops::exists(kept));
}

TEST(InstallZypperTest, InstallThroughZypper)
{
    ZypperBackEnd backEnd;
    LogCapture log;

    Package* odd = pkg("tarvo-a b'c;d", "1.0-1", Package::BUILD);
    Package* remover = backEnd.repository.addRemoverFor("tarvo-old");
    EXPECT_EQ("-- 'tarvo-a b'\\''c;d' '-tarvo-old' ", backEnd.installer->makePackageArguments({odd, remover}));

    backEnd.zypper.answer("Installing: tarvo-a\nRetrieving package tarvo-a-1.0-1.noarch (1/1), 10 KiB (20 KiB unpacked)\n");
    backEnd.installer->installPackages({odd, remover}, false);
    EXPECT_EQ("--non-interactive|install|--auto-agree-with-licenses|--force-resolution|--|tarvo-a b'c;d|-tarvo-old\n",
              backEnd.zypper.trail());
    EXPECT_TRUE(log.has("Installing: tarvo-a"));
    EXPECT_FALSE(log.has("Retrieving package tarvo-a"));

    // Only the download lines: the filter's empty result is no failure.
    backEnd.zypper.answer("Retrieving package tarvo-a-1.0-1.noarch (1/1), 10 KiB (20 KiB unpacked)\n");
    EXPECT_EQ("(no error)", errorText([&] { backEnd.installer->installPackages({odd}, false); }));

    backEnd.zypper.codes("8\n");
    EXPECT_EQ("The Zypper utility failed to install the required packages.\n",
              errorText([&] { backEnd.installer->installPackages({odd}, false); }));
    EXPECT_NE(std::string::npos, ErrorReportLog::collected().find("Return code: 8\n"));
    ErrorReportLog::reset();
}

// A resumed run may find every package in place: zypper is not asked to
// install nothing, which it refuses.
TEST(InstallZypperTest, NothingToInstallCallsNoZypper)
{
    ZypperBackEnd backEnd;
    LogCapture log;
    backEnd.zypper.codes("3\n");
    EXPECT_EQ("(no error)", errorText([&] { backEnd.installer->installPackages({}, false); }));
    EXPECT_EQ("", backEnd.zypper.trail());
}

// A name in zypper's answer that cannot be a package stops the run and
// becomes no package to install or remove.
TEST(InstallZypperTest, DryRunNamesThatCannotBePackagesAreRefused)
{
    const struct {
        const char* section;
        const char* name;
    } cases[] = {
        {"to-install", ""},
        {"to-remove", ""},
        {"to-remove", "tarvo-bind&#13;"},
        {"to-remove", "tarvo bind"},
        {"to-upgrade", "tarvo-core&#13;"},
        {"to-install", " "},
    };
    for (const auto& c : cases) {
        ZypperBackEnd backEnd;
        LogCapture log;
        std::string path = backEnd.dryRun(std::string("<install-summary><") + c.section +
                                          "><solvable type=\"package\" name=\"" + c.name +
                                          "\" edition=\"1.0-1\"/></" + c.section + "></install-summary>\n");
        std::string text = errorText([&] { backEnd.installer->readDryRun(path, 0, "zypper ..."); });
        EXPECT_NE(std::string::npos, text.find("zypper's dry run names the package")) << c.section << " " << text;
        EXPECT_EQ("", backEnd.needed()) << c.section << " '" << c.name << "'";
    }
}
