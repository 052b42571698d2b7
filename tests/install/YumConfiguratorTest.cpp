#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "components/SourceManager.h"
#include "common/LogCapture.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "components/ComponentTreeFixture.h"
#include "packages/ExtCatalogPackage.h"
#include "install/GpgKeyManager.h"
#include "install/InstallSettings.h"
#include "install/InstallYum.h"
#include "install/YumConfigurator.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceSysRPM.h"
#include "packages/Version.h"
#include "support/ErrorText.h"
#include "support/TempDir.h"

namespace {

YumProductSource source(const std::string& id, char kind, const std::string& url, const std::string& subdir,
                        bool gpgCheck = false, const std::string& key = "")
{
    YumProductSource s;
    s.id = id;
    s.kind = kind;
    s.url = url;
    s.subdir = subdir;
    s.gpgCheck = gpgCheck;
    s.gpgKey = key;
    return s;
}

// Notes every key it is handed; fails when told to.
class RecordingKeys : public GpgKeyManager {
public:
    RecordingKeys(std::vector<std::string>& keys, bool fails) : keys(keys), fails(fails) {}
    void importKey(const std::string& key) override
    {
        if (fails)
            throw error(4, 1, 1, 2) << "rpm --import failed";
        keys.push_back(key);
    }

private:
    std::vector<std::string>& keys;
    bool fails;
};

// A yum configurator writing below a temporary directory, with given
// sources, a key recorder and stand-in programs.
struct YumSetup {
    TempDir dir;
    std::vector<std::unique_ptr<Package> > kept;
    Repository repository;
    SourceManager sources{&repository};
    std::vector<YumProductSource> productSources;
    std::vector<std::string> importedKeys;
    bool keysFail = false;
    std::unique_ptr<YumConfigurator> yum;

    YumSetup()
    {
        YumPaths paths;
        paths.repoFile = dir / "yum.repos.d/quillomat-sources.repo";
        paths.scriptPath = dir / "vdx/bin/yum_install";
        paths.yumProgram = dir / "yum";
        paths.infoCommand = "sh " + dir.write("yum-info", "echo \"$@\" >> '" + (dir / "asked") + "'\n"
                                                          "cat '" + (dir / "info") + "'\n") + " info ";
        paths.selfUpdateCommand = "echo update >> '" + (dir / "asked") + "'; exit $(cat '" + (dir / "update-rc") +
                                  "' 2>/dev/null || echo 0)";
        ::mkdir((dir / "yum.repos.d").c_str(), 0755);
        yum.reset(new YumConfigurator("http://updates.example/products.inf3", &sources, &repository, paths));
        yum->setSourceReader([this] { return productSources; });
        yum->setKeyManagerMaker([this] { return new RecordingKeys(importedKeys, keysFail); });
    }
    ~YumSetup() { InstallSettings::skipGpgCheck = false; }

    std::string repoFile() const { return readFile(dir / "yum.repos.d/quillomat-sources.repo"); }
    std::string asked() const { return readFile(dir / "asked"); }
    void installedYum(const std::string& version)
    {
        kept.emplace_back(new Package("yum", version));
        kept.back()->setType(Package::INSTALLED);
        repository.addPackage(kept.back().get(), nullptr);
    }
};

const char* const HEAD = "\n## This is a temporary yum configuration file added by Tarvo Installer.\n"
                         "## It specifies sources of products' packages for yum.\n";

}  // namespace

TEST(YumConfiguratorTest, RepositoryFileText)
{
    const struct {
        std::vector<YumProductSource> sources;
        bool skipGpgCheck;
        std::string expected;
        std::set<std::string> ids;
    } cases[] = {
        {{}, false, HEAD, {}},
        {{source("R1", 'b', "http://updates.example/", "18.0/dist-rpm/", true),
          source("R1", 'u', "http://updates.example/", "18.0/updates-rpm/", true),
          source("R1", 't', "http://updates.example/", "18.0/thirdparty-rpm/")},
         false,
         std::string(HEAD) +
             "[R1-dist]\nname=R1 dist\nbaseurl=http://updates.example/18.0/dist-rpm/\nenabled=0\ngpgcheck=1\n\n"
             "[R1-thirdparty]\nname=R1 thirdparty\nbaseurl=http://updates.example/18.0/thirdparty-rpm/\n"
             "enabled=0\ngpgcheck=0\n\n",
         {"R1-dist", "R1-thirdparty"}},
        // The first source of an id wins; a local base becomes a file URL.
        {{source("R2", 'b', "/srv/mirror/", "dist/", false), source("R2", 'b', "http://other.example/", "x/", true),
          source("R3", 'x', "/srv/mirror/", "odd/", true)},
         false,
         std::string(HEAD) +
             "[R2-dist]\nname=R2 dist\nbaseurl=file:///srv/mirror/dist/\nenabled=0\ngpgcheck=0\n\n"
             "[R3-unkn]\nname=R3 unkn\nbaseurl=file:///srv/mirror/odd/\nenabled=0\ngpgcheck=1\n\n",
         {"R2-dist", "R3-unkn"}},
        // --skip-gpg-check alone turns the signature check off.
        {{source("R4", 'b', "http://updates.example/", "d/", true, "KEY")},
         true,
         std::string(HEAD) + "[R4-dist]\nname=R4 dist\nbaseurl=http://updates.example/d/\nenabled=0\ngpgcheck=0\n\n",
         {"R4-dist"}},
    };
    for (const auto& tc : cases) {
        std::set<std::string> ids;
        EXPECT_EQ(yumRepositoryFileText(tc.sources, tc.skipGpgCheck, ids), tc.expected);
        EXPECT_EQ(ids, tc.ids);
    }
    // A newline in a catalog value must not add a line to the file.
    std::set<std::string> ids;
    for (const YumProductSource& bad : {source("R5\nenabled=1", 'b', "http://u/", "d/"),
                                        source("R5", 'b', "http://u/\n[evil]", "d/"),
                                        source("R5", 't', "http://u/", "d/\tx")})
        EXPECT_NE(errorText([&] { yumRepositoryFileText({bad}, false, ids); }).find("control character"),
                  std::string::npos);
}

TEST(YumConfiguratorTest, ConfigurationWritesTheRepositoryFileAndTheScript)
{
    const struct {
        const char* key;
        bool gpgCheck, skipGpgCheck;
        const char* gpgcheckLine;
        size_t imports;
        bool warned;
    } cases[] = {
        {"KEY", true, false, "gpgcheck=1", 1, false},
        {"KEY", false, false, "gpgcheck=0", 1, false},
        // No key in the build: yum still checks against the keys installed.
        {"", true, false, "gpgcheck=1", 0, true},
        {"", false, false, "gpgcheck=0", 0, true},
        {"KEY", true, true, "gpgcheck=0", 0, false},
    };
    for (const auto& tc : cases) {
        LogCapture log;
        YumSetup s;
        InstallSettings::skipGpgCheck = tc.skipGpgCheck;
        s.productSources = {source("R1", 'b', "http://updates.example/", "d/", tc.gpgCheck, tc.key),
                            source("R1", 'u', "http://updates.example/", "u/", tc.gpgCheck, "UPDATES-KEY")};
        s.yum->configureSystem();
        EXPECT_NE(s.repoFile().find(std::string("enabled=0\n") + tc.gpgcheckLine + "\n"), std::string::npos)
            << s.repoFile();
        EXPECT_EQ(s.importedKeys.size(), tc.imports) << tc.key << " " << tc.gpgCheck;
        EXPECT_EQ(log.has("Warning: gpg public key was not found"), tc.warned);
        EXPECT_EQ(s.yum->getRepoIds(), std::set<std::string>{"R1-dist"});
        std::string script = readFile(s.dir / "vdx/bin/yum_install");
        EXPECT_EQ(script.compare(0, 18, "#!/usr/bin/python\n"), 0);
        EXPECT_NE(script.find("Install/remove several packages in one transaction"), std::string::npos);
        EXPECT_EQ(permissionsOf(s.dir / "vdx/bin/yum_install"), 0700);
        s.yum->restoreSystem();
        EXPECT_EQ(permissionsOf(s.dir / "yum.repos.d/quillomat-sources.repo"), -1);
    }
}

TEST(YumConfiguratorTest, FailedConfigurationLeavesNoRepositoryFile)
{
    {
        // A failed key import stops the configuration before yum sees a
        // source; a file an earlier run left goes too.
        YumSetup s;
        s.dir.write("yum.repos.d/quillomat-sources.repo", "[left-dist]\n");
        s.keysFail = true;
        s.productSources = {source("R1", 'b', "http://u/", "d/", true, "KEY")};
        EXPECT_NE(errorText([&] { s.yum->configureSystem(); }).find("rpm --import failed"), std::string::npos);
        EXPECT_EQ(permissionsOf(s.dir / "yum.repos.d/quillomat-sources.repo"), -1);
    }
    {
        // The script's directory cannot be made (a file is in its way).
        YumSetup s;
        s.dir.write("vdx", "not a directory");
        s.productSources = {source("R1", 'b', "http://u/", "d/")};
        EXPECT_NE(errorText([&] { s.yum->configureSystem(); }), "(no error)");
        EXPECT_EQ(permissionsOf(s.dir / "yum.repos.d/quillomat-sources.repo"), -1);
        EXPECT_TRUE(s.yum->getRepoIds().empty());
    }
    {
        // The repository directory is missing: an error, not a silent skip.
        YumSetup s;
        ::rmdir((s.dir / "yum.repos.d").c_str());
        EXPECT_NE(errorText([&] { s.yum->configureSystem(); }), "(no error)");
    }
}

TEST(YumConfiguratorTest, CheckTextOfTheScriptStatus)
{
    const struct {
        int status;
        const char* expected;
    } cases[] = {
        {0, "script said"},
        {2 << 8, "There are no enabled Yum repositories. Installation is not possible."},
        {1 << 8, "Failed to check system configuration - Yum utility finished with errors. Installation may fail.\n"
                 "script said"},
        {SIGKILL, "Failed to check system configuration - Yum utility was terminated by signal 9.\nscript said"},
        {0x7f | (SIGSTOP << 8),
         "Failed to check system configuration - Yum utility didn't exit cleanly. Installation may fail.\n"
         "script said"},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(yumCheckText(tc.status, "script said"), tc.expected) << tc.status;
}

TEST(YumConfiguratorTest, YumInfoRows)
{
    std::vector<YumInfoEntry> entries = parseYumInfo({
        "Loaded plugins: fastestmirror",
        "Available Packages",
        "Name        : yum",
        "Arch        : noarch",
        "Version     : 3.2.29",
        "Release     : 1.el6",
        "Name:tarvo-ignored",
        "Name        : tarvo-core",
        "Epoch       : 1",
        "Version     : 18.0",
        "Release     : 2",
        "Description : the core: of it",
        "Name        : bare",
        "Version     : 2",
    });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(yumVersionText(entries[0].version, entries[0].release, entries[0].epoch), "3.2.29-1.el6");
    EXPECT_EQ(entries[1].name, "tarvo-core");
    EXPECT_EQ(yumVersionText(entries[1].version, entries[1].release, entries[1].epoch), "1:18.0-2");
    EXPECT_EQ(yumVersionText(entries[2].version, entries[2].release, entries[2].epoch), "2");
}

TEST(YumConfiguratorTest, AvailablePackagesAskedInBulkThenFromTheCache)
{
    YumSetup s;
    s.dir.write("info", "Name : tarvo-core\nVersion : 17.0\nRelease : 1\n"
                        "Name : tarvo-core\nVersion : 18.0\nRelease : 1\n");
    s.productSources = {source("R1", 'b', "http://u/", "d/"), source("R1", 'b', "http://u/", "d/"),
                        source("R1", 'u', "http://u/", "u/")};
    s.yum->configureSystem();
    std::vector<std::string> names = {"tarvo-core", "tarvo-absent"};
    s.yum->prepareAvailablePackagesList(names.begin(), names.end());
    EXPECT_EQ(s.asked(), "info --enablerepo=R1-dist --enablerepo=R1-dist tarvo-core tarvo-absent\n");
    Package* core = s.yum->getAvailablePackage("tarvo-core");
    ASSERT_TRUE(core);
    EXPECT_EQ(core->getVersion()->toString(), "18.0-1");
    EXPECT_EQ(core->getType(), Package::OFFERED);
    // Asked in bulk and not offered: no second question to yum.
    EXPECT_EQ(s.yum->getAvailablePackage("tarvo-absent"), nullptr);
    EXPECT_EQ(s.asked(), "info --enablerepo=R1-dist --enablerepo=R1-dist tarvo-core tarvo-absent\n");
    // A name not asked before costs one question of its own, without the
    // product repositories; a miss is not kept.
    s.dir.write("info", "");
    EXPECT_EQ(s.yum->getAvailablePackage("other"), nullptr);
    EXPECT_EQ(s.yum->getAvailablePackage("other"), nullptr);
    EXPECT_EQ(s.asked(), "info --enablerepo=R1-dist --enablerepo=R1-dist tarvo-core tarvo-absent\n"
                         "info other\ninfo other\n");
}

TEST(YumConfiguratorTest, UsabilityCheckBranches)
{
    const struct {
        const char* vendor;
        const char* version;
        bool yumThere;
        const char* installed;  // "" for none
        const char* minimal;    // "" for none
        const char* expectedAsked;
        const char* expectedError;
        const char* afterUpdate = "";  // what rpm then says is installed
        int updateRc = 0;
    } cases[] = {
        {"RedHat", "el6", true, "3.0", "", "", ""},
        {"RedHat", "el6", false, "3.0", "", "", "The Yum utility is not installed in your system."},
        {"CentOS", "6.4", true, "3.0", "", "", ""},
        {"CentOS", "5", true, "3.0", "", "", ""},
        {"CentOS", "5.8", true, "3.2.22", "", "", ""},
        {"CentOS", "5.8", true, "", "", "", ""},
        // Too old a yum: yum updates itself, and what it then reads decides.
        {"CentOS", "5.8", true, "3.2.19", "", "update\n", "An unsupported version of Yum detected"},
        {"CentOS", "5.8", true, "3.2.19", "", "update\n", "An unsupported version of Yum detected", "3.2.21"},
        {"CentOS", "5.8", true, "3.2.19", "", "update\n", "", "3.2.22"},
        // A failed update is only a warning: the version read after it decides.
        {"CentOS", "5.8", true, "3.2.19", "", "update\n", "", "3.2.29", 1},
        // The builds name a minimal yum: the catalog's yum is installed,
        // whether yum is there or not.
        {"CentOS", "6.4", false, "", "3.4", "catalog http://yum.example/yum.inf3\n", ""},
        {"CentOS", "6.4", true, "3.2.29", "3.4", "catalog http://yum.example/yum.inf3\n", ""},
        {"CentOS", "6.4", false, "3.4", "3.4", "", ""},
    };
    for (const auto& tc : cases) {
        YumSetup s;
        s.yum->setSystem(Opsys("Linux", tc.vendor, tc.version, "x86_64", ""));
        if (tc.yumThere)
            s.dir.write("yum", "");
        if (*tc.installed)
            s.installedYum(tc.installed);
        std::unique_ptr<SourceSysRPM> rpm;
        if (*tc.afterUpdate)
            rpm.reset(new SourceSysRPM(&s.repository, "sh " + s.dir.write("rpm", std::string("echo ") + tc.afterUpdate),
                                       s.dir / "rpm-cache"));
        s.dir.write("update-rc", std::to_string(tc.updateRc));
        s.sources.yumMinimalVersion = tc.minimal;
        s.sources.yumSource = "http://yum.example/yum.inf3";
        s.yum->setCatalogInstaller([&s](const std::string& location) {
            writeFile(s.dir / "asked", readFile(s.dir / "asked") + "catalog " + location + "\n");
        });
        std::string text = errorText([&] { s.yum->checkYumUsable(); });
        EXPECT_EQ(s.asked(), tc.expectedAsked) << tc.vendor << " " << tc.version << " " << tc.installed;
        if (*tc.expectedError)
            EXPECT_NE(text.find(tc.expectedError), std::string::npos) << text;
        else
            EXPECT_EQ(text, "(no error)") << tc.vendor << " " << tc.version << " " << tc.installed;
    }
}

TEST(YumConfiguratorTest, BackEndCommandLines)
{
    YumSetup s;
    s.productSources = {source("R1", 'b', "http://u/", "d/"), source("R 2;x", 't', "http://u/", "t/")};
    s.yum->configureSystem();
    std::unique_ptr<Installer> made(s.yum->createInstaller(nullptr));
    InstallYum* installer = dynamic_cast<InstallYum*>(made.get());
    ASSERT_TRUE(installer);
    InstallSettings::debug = true;
    std::string cmd = installer->makeCommand("-s", {"a", "it's"}, {"old"});
    InstallSettings::debug = false;
    EXPECT_EQ(cmd, "'" + (s.dir / "vdx/bin/yum_install") + "' -e 'R 2;x-thirdparty' -e 'R1-dist' -s -l '' -v"
                   " -i 'a' -i 'it'\\''s' -r 'old' --tries=3");
}

namespace {

// The yum back-end over a configured yum configurator whose script is a
// stand-in: it notes its arguments, prints the dry run's lines and ends
// with the exit code the test sets.
struct YumBackEnd {
    YumSetup s;
    TreeFixture tree;
    std::unique_ptr<InstallYum> installer;
    YumBackEnd()
    {
        tree.top("base", TreeFixture::I);
        s.productSources = {source("R1", 'b', "http://u/", "d/")};
        s.yum->configureSystem();
        writeFile(s.dir / "vdx/bin/yum_install",
                  "#!/bin/sh\necho \"$@\" >> '" + (s.dir / "asked") + "'\n"
                  "printf '+ tarvo-core\\n- gone\\n-nob\\n- gone\\n'\n"
                  "echo oops >&2\nexit $(cat '" + (s.dir / "rc") + "' 2>/dev/null || echo 0)\n");
        installer.reset(new InstallYum(&s.repository, &tree.manager, s.yum.get()));
    }
    void exitCode(int rc) { s.dir.write("rc", std::to_string(rc)); }
};

}  // namespace

TEST(YumConfiguratorTest, BackEndDryRunAddsRemoversForWhatYumRemoves)
{
    YumBackEnd b;
    cpkgs_t& needed = b.installer->resolve();
    EXPECT_EQ(b.s.asked(), "-e R1-dist -s -l  --tries=3\n");
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_TRUE(isRemover(needed[0]));
    EXPECT_EQ(needed[0]->getObsolete(0)->getName(), "gone");

    const struct {
        int rc;
        const char* message;
    } failures[] = {
        {2, "There are no enabled Yum repositories. Installation is not possible."},
        {1, "The Yum utility failed to install the required packages."},
    };
    for (const auto& tc : failures) {
        YumBackEnd f;
        f.exitCode(tc.rc);
        EXPECT_NE(errorText([&] { f.installer->resolve(); }).find(tc.message), std::string::npos) << tc.rc;
    }
}

TEST(YumConfiguratorTest, BackEndDryRunRefusesWhatCannotBeAPackageName)
{
    const struct {
        const char* line;  // printf format of the dry run's line
        const char* shown;
    } cases[] = {
        {"- \\n", "''"},
        {"- a b\\n", "'a b'"},
        {"- gone\\r\\n", "'gone\\r'"},
        {"- a\\tb\\n", "'a\\x09b'"},
    };
    for (const auto& c : cases) {
        YumBackEnd b;
        writeFile(b.s.dir / "vdx/bin/yum_install", std::string("#!/bin/sh\nprintf '+ tarvo-core\\n") + c.line + "'\n");
        std::string text = errorText([&] { b.installer->resolve(); });
        EXPECT_EQ(std::string("The output of yum (yum_install -s) names the package ") + c.shown +
                      ", which cannot be a package name.\n",
                  text)
            << c.line;
    }
}

TEST(YumConfiguratorTest, BackEndInstallsInOneScriptRun)
{
    YumBackEnd b;
    // An extension-catalog package is not yum's, nor is the removal of an
    // installed extension; names come once each.
    std::vector<std::unique_ptr<Package> > kept;
    auto make = [&](Package* p, Package::type_t type) {
        kept.emplace_back(p);
        p->setType(type);
        return p;
    };
    Package* installedExt = make(new ExtCatalogPackage("ext-tool", "1.0"), Package::INSTALLED);
    b.s.repository.addPackage(installedExt, nullptr);
    cpkgs_t list = {make(new Package("tarvo-mail", "18.0-1"), Package::BUILD),
                    make(new Package("tarvo-mail", "18.0-2"), Package::BUILD),
                    make(new ExtCatalogPackage("ext-new", "2.0"), Package::OFFERED),
                    b.s.repository.addRemoverFor("ext-tool"), b.s.repository.addRemoverFor("tarvo-bind")};
    b.installer->installPackages(list, false);
    EXPECT_EQ(b.s.asked(), "-e R1-dist -p -l  -i tarvo-mail -r tarvo-bind --tries=3\n");
    // Nothing for yum: no run at all.
    b.installer->installPackages({list[2], list[3]}, false);
    EXPECT_EQ(b.s.asked(), "-e R1-dist -p -l  -i tarvo-mail -r tarvo-bind --tries=3\n");
    b.exitCode(1);
    EXPECT_NE(errorText([&] { b.installer->installPackages(list, false); })
                  .find("The Yum utility failed to install the required packages."),
              std::string::npos);
}
