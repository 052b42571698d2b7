#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fetch/Downloader.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallSettings.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "support/ErrorText.h"
#include "support/TempDir.h"

namespace {

const char* const KEY_A = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBGAAAAA=\n-----END PGP PUBLIC KEY BLOCK-----";

// The configurator's file steps over a temporary APT tree.
class FileSteps : public DebianAPTConfigurator {
public:
    FileSteps(const AptPaths& paths, const std::string& location = "http://updates.example/products.inf3")
        : DebianAPTConfigurator(location, nullptr, nullptr, nullptr, paths)
    {
    }
    using DebianAPTConfigurator::checkSignedRepositories;
    using DebianAPTConfigurator::setProxyVariable;
    using DebianAPTConfigurator::doRestoreSystem;
    using DebianAPTConfigurator::writeSourcesList;
};

struct AptTree {
    TempDir dir;
    AptPaths paths;
    AptTree()
    {
        fileops::create_directory(dir / "sources.list.d");
        paths.listDirectory = dir / "sources.list.d";
        paths.mainList = dir / "sources.list";
        paths.mainListBackup = dir / "sources.list.qm_back";
        paths.keyringDirectory = dir / "keyrings";
    }
    std::string list() const { return readFile(paths.listFile()); }
    std::string keyring(const std::string& name) const { return paths.keyringDirectory + "/" + name; }
};

AptProductSource source(const std::string& releaseId, const std::string& aptSource, bool gpgCheck,
                        const std::string& key = std::string())
{
    AptProductSource s;
    s.apt_source = aptSource;
    s.releaseId = releaseId;
    s.gpgCheck = gpgCheck;
    s.gpgKey = key;
    return s;
}

struct SkipGpgCheck {
    explicit SkipGpgCheck(bool value) { InstallSettings::skipGpgCheck = value; }
    ~SkipGpgCheck() { InstallSettings::skipGpgCheck = false; }
};

std::string header(const std::string& what)
{
    return "## This is temporary appended by Quillomat for " + what + ", to\n"
           "## specify source of product's packages for APT.\n";
}
const std::string HEADER = header("r");

}  // namespace

TEST(AptConfiguratorTest, SourceLines)
{
    const struct {
        const char* location;
        const char* repository;
        const char* source;
        const char* directory;
        const char* vendor;
        const char* line;
    } cases[] = {
        // The stop text is not in the base: nothing is cut.
        {"/srv/mirror/products.inf3", "", "pkg/debian-7 stable main", "", "Debian",
         "deb file:///srv/mirror/pkg/debian-7 stable main"},
        // The base is cut before the stop text.
        {"/srv/mirror/debian-7/products.inf3", "", "pkg/debian-7 stable main", "", "Debian",
         "deb file:///srv/mirror/pkg/debian-7 stable main"},
        // The stop text cuts at a whole path component only.
        {"http://updates.example/products.inf3", "", "pkg/a stable main", "", "Debian",
         "deb http://updates.example/pkg/a stable main"},
        {"/srv/debian-7-old/debian-7/c.inf3", "", "pkg/debian-7 stable main", "", "Debian",
         "deb file:///srv/debian-7-old/pkg/debian-7 stable main"},
        // A URL ending in "/" has no last component.
        {"http://updates.example/debian-7/", "", "pkg/debian-7 stable main", "p/1.0", "Debian",
         "deb http://updates.example/debian-7/p/1.0/pkg/debian-7 stable main"},
        {"http://updates.example/cat", "R1", "", "", "Ubuntu", "deb http://updates.example/cat/ubuntu R1/"},
        {"http://updates.example/cat", "R1", "", "", "Debian", "deb http://updates.example/cat/debian R1/"},
        {"http://updates.example/cat/", "R1", "", "", "CentOS", "deb http://updates.example/cat/debian R1/"},
        {"/srv/mirror/products.inf3", "R1", "", "", "Ubuntu", "deb file:///srv/mirror/ubuntu R1/"},
        // Neither attribute: no usable source.
        {"/srv/mirror/products.inf3", "", "", "", "Debian", ""},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(aptSourceLine(tc.location, tc.repository, tc.source, tc.directory, tc.vendor), tc.line)
            << tc.location << " | " << tc.repository << " | " << tc.source;
}

TEST(AptConfiguratorTest, PolicyAnswersWithArchitecturesAndWithoutCandidates)
{
    std::map<std::string, Package*> found = parseAptCachePolicy({
        "libfoo:i386:",
        "  Installed: (none)",
        "  Candidate: 1:1.2-3",
        "  Version table:",
        "     1:1.2-3 500",
        "        500 http://deb.example bookworm/main i386 Packages",
        "bar:",
        "  Installed: (none)",
        "  Candidate: (none)",
        "baz:",
        "  Installed: 2.0-1",
        "  Candidate: 2.1-1",
    });
    ASSERT_EQ(found.size(), 3u);
    ASSERT_TRUE(found["libfoo"]);
    EXPECT_EQ(found["libfoo:i386"], found["libfoo"]);
    EXPECT_STREQ(found["libfoo"]->getName(), "libfoo");
    EXPECT_EQ(found["libfoo"]->getVersion()->toString(), "1:1.2-3");
    EXPECT_EQ(found["libfoo"]->getType(), Package::OFFERED);
    EXPECT_EQ(found["libfoo"]->getFileName(), "package_from_apt_cache");
    EXPECT_EQ(found["baz"]->getVersion()->toString(), "2.1-1");
    EXPECT_EQ(found.count("bar"), 0u);
}

TEST(AptConfiguratorTest, ReleaseCheckOfThePolicyOutput)
{
    const std::vector<std::string> lines = {
        "Package files:\n",
        " 100 /var/lib/dpkg/status\n",
        "     release a=now\n",
        " 500 cdrom://[Debian 12] bookworm/main amd64 Packages\n",
        "     release v=12.15,o=Debian,a=oldstable,n=bookworm,l=Debian,c=main,b=amd64\n",
        " 500 http://deb.debian.org/debian bookworm/contrib amd64 Packages\n",
        "     release v=12.15,o=Debian,a=oldstable,n=bookworm,l=Debian,c=contrib,b=amd64\n",
        "     release v=11.9,o=Debian,a=oldoldstable,n=bullseye,l=Debian,c=non-free\n",
    };
    AptReleaseCheck twelve = parseAptPolicyReleases(lines, Opsys("Linux", "Debian", "12", "x86_64", ""));
    EXPECT_TRUE(twelve.compatibleFound);
    EXPECT_TRUE(twelve.cdromSeen);
    EXPECT_EQ(twelve.sections, (std::vector<std::string>{"main", "contrib", "non-free"}));
    EXPECT_FALSE(parseAptPolicyReleases(lines, Opsys("Linux", "Debian", "13", "x86_64", "")).compatibleFound);
    AptReleaseCheck none = parseAptPolicyReleases({" 100 /var/lib/dpkg/status\n", "     release a=now\n"},
                                                  Opsys("Linux", "Debian", "12", "x86_64", ""));
    EXPECT_FALSE(none.compatibleFound);
    EXPECT_FALSE(none.cdromSeen);
}

// Product lines only: a signed source through its own keyring, an unsigned
// one trusted on its own line, one whose key the system has already.
TEST(AptConfiguratorTest, ListLinesCarryTheirOwnTrust)
{
    AptTree tree;
    FileSteps apt(tree.paths);
    apt.setSourceReader([] {
        return std::vector<AptProductSource>{source("rel/1", "pkg/a stable main", true, KEY_A),
                                             source("rel2", "pkg/b stable main", false),
                                             source("rel3", "pkg/c stable main", true)};
    });
    apt.writeSourcesList();
    apt.checkSignedRepositories();
    std::string keyring = tree.keyring("50xa_quillomat-1-rel_1.asc");
    EXPECT_EQ(tree.list(), header("rel/1, rel2, rel3") +
                               "deb [signed-by=" + keyring + "] http://updates.example/pkg/a stable main\n"
                                    "deb [trusted=yes] http://updates.example/pkg/b stable main\n"
                                    "deb http://updates.example/pkg/c stable main\n");
    EXPECT_EQ(readFile(keyring), std::string(KEY_A) + "\n");
    EXPECT_FALSE(apt.allProductReposSigned());

    apt.doRestoreSystem();
    EXPECT_FALSE(fileops::exists(tree.paths.listFile()));
    EXPECT_FALSE(fileops::exists(keyring));
}

TEST(AptConfiguratorTest, SkippedGpgCheckTrustsTheProductLinesOnly)
{
    SkipGpgCheck skip(true);
    AptTree tree;
    FileSteps apt(tree.paths);
    apt.setSourceReader([] { return std::vector<AptProductSource>{source("r", "pkg/a stable main", true, KEY_A)}; });
    apt.writeSourcesList();
    apt.checkSignedRepositories();
    EXPECT_EQ(tree.list(), HEADER + "deb [trusted=yes] http://updates.example/pkg/a stable main\n");
    EXPECT_FALSE(fileops::exists(tree.paths.keyringDirectory) &&
                 fileops::exists(tree.keyring("50xa_quillomat-1-r.asc")));
    EXPECT_FALSE(apt.allProductReposSigned());
}

// The first line says whom the lines are for: each release once, by the
// name the operator chose it by, never a line break from the catalog.
TEST(AptConfiguratorTest, TheHeadLineNamesTheReleases)
{
    auto named = [](const std::string& id, const std::string& name) {
        AptProductSource s = source(id, "pkg/a stable main", false);
        s.releaseName = name;
        return s;
    };
    const struct {
        std::vector<AptProductSource> sources;
        const char* line;
    } cases[] = {
        {{named("TARVO_18", "Tarvo 18.0")}, "Tarvo 18.0"},
        {{named("TARVO_18", "Tarvo 18.0"), named("TARVO_18", "Tarvo 18.0"), named("MAIL_2", "Mail 2.1")},
         "Tarvo 18.0, Mail 2.1"},
        {{named("TARVO_18", "")}, "TARVO_18"},
        {{named("X", "Evil\ndeb http://evil.example/ x main")}, "Evil deb http://evil.example/ x main"},
        {{}, "the product"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aptListHeadLine(c.sources), "## This is temporary appended by Quillomat for " +
                                                  std::string(c.line) + ", to\n");
    AptTree tree;
    FileSteps apt(tree.paths);
    apt.setSourceReader([&] { return cases[0].sources; });
    apt.writeSourcesList();
    EXPECT_EQ(tree.list(), header("Tarvo 18.0") + "deb [trusted=yes] http://updates.example/pkg/a stable main\n");
}

// A run killed before its restore left its list file and keyring behind.
TEST(AptConfiguratorTest, StaleFilesOfAnEarlierRunAreRemovedFirst)
{
    AptTree tree;
    fileops::create_directory(tree.paths.keyringDirectory);
    std::ofstream(tree.paths.listFile()) << "deb http://gone.example/old stable main\n";
    std::ofstream(tree.keyring("50xa_quillomat-4-old.asc")) << KEY_A;
    std::ofstream(tree.keyring("someone-else.asc")) << KEY_A;
    std::ofstream(tree.paths.mainListBackup) << "deb http://deb.example bookworm main\n";
    FileSteps apt(tree.paths);
    apt.setSourceReader([] { return std::vector<AptProductSource>{source("r", "pkg/a stable main", true)}; });
    apt.writeSourcesList();
    EXPECT_EQ(tree.list(), HEADER + "deb http://updates.example/pkg/a stable main\n");
    EXPECT_FALSE(fileops::exists(tree.keyring("50xa_quillomat-4-old.asc")));
    EXPECT_TRUE(fileops::exists(tree.keyring("someone-else.asc")));
    // The old backup of the main list went back into place.
    EXPECT_EQ(readFile(tree.paths.mainList), "deb http://deb.example bookworm main\n");
    EXPECT_FALSE(fileops::exists(tree.paths.mainListBackup));
}

TEST(AptConfiguratorTest, AListThatCannotBeWrittenIsAnErrorAndLeavesNothing)
{
    AptTree tree;
    AptPaths paths = tree.paths;
    // Nothing can be created in /proc, not even by root.
    paths.listDirectory = "/proc";
    FileSteps apt(paths);
    apt.setSourceReader([] { return std::vector<AptProductSource>{source("r", "pkg/a stable main", true, KEY_A)}; });
    std::string text = errorText([&] { apt.writeSourcesList(); });
    EXPECT_NE(text.find("Can't write /proc/50xa_quillomat.list"), std::string::npos) << text;
    EXPECT_FALSE(fileops::exists(tree.keyring("50xa_quillomat-1-r.asc")));
}

TEST(AptConfiguratorTest, RefusedSourcesWriteNothing)
{
    AptTree tree;
    const struct {
        bool missingDirectory;
        const char* key;
        const char* text;
    } cases[] = {
        {true, "", "Can't configure APT sources: "},
        {false, "not a key at all", "is not an ASCII-armored public key"},
    };
    for (const auto& tc : cases) {
        AptPaths paths = tree.paths;
        if (tc.missingDirectory)
            paths.listDirectory = tree.dir / "missing";
        FileSteps apt(paths);
        std::string key = tc.key;
        apt.setSourceReader([key] { return std::vector<AptProductSource>{source("r", "pkg/a s main", true, key)}; });
        std::string text = errorText([&] { apt.writeSourcesList(); });
        EXPECT_NE(text.find(tc.text), std::string::npos) << text;
        EXPECT_FALSE(fileops::exists(paths.listFile()));
    }
}

TEST(AptConfiguratorTest, ForeignArchitectureOnNewerX86_64Releases)
{
    const struct {
        const char* vendor;
        const char* version;
        const char* arch;
        bool registers;
    } cases[] = {
        {"Ubuntu", "12.04", "x86_64", false}, {"Ubuntu", "14.04", "x86_64", true},
        {"Debian", "6.0.10", "x86_64", false}, {"Debian", "7", "x86_64", true},
        {"Debian", "12.11", "x86_64", true},   {"Debian", "12", "i686", false},
        {"Debian", "trixie/sid", "x86_64", false}, {"CentOS", "7", "x86_64", false},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(registersI386(Opsys("Linux", tc.vendor, tc.version, tc.arch, "")), tc.registers)
            << tc.vendor << " " << tc.version << " " << tc.arch;
}

TEST(AptConfiguratorTest, ProxyReachesAptThroughTheEnvironment)
{
    AptTree tree;
    FileSteps apt(tree.paths);
    Downloader::Proxy saved = Downloader::proxy;
    const char* before = std::getenv("http_proxy");
    std::string old = before ? before : "";
    Downloader::proxy = Downloader::Proxy{"proxy.example", 3128, "user", "secret"};
    apt.setProxyVariable();
    std::string withUser = std::getenv("http_proxy");
    Downloader::proxy = Downloader::Proxy{"proxy.example", 8080, "", ""};
    apt.setProxyVariable();
    std::string plain = std::getenv("http_proxy");
    Downloader::proxy = saved;
    if (before)
        ::setenv("http_proxy", old.c_str(), 1);
    else
        ::unsetenv("http_proxy");
    EXPECT_EQ(withUser, "http://user:secret@proxy.example:3128");
    EXPECT_EQ(plain, "http://proxy.example:8080");
}

TEST(AptConfiguratorTest, CredentialsGoToALoginFileOfTheirOwn)
{
    LogCapture log;
    AptTree tree;
    tree.paths.authDirectory = tree.dir / "auth.conf.d";
    FileSteps apt(tree.paths, "https://user:s%40cret@updates.example:8443/tarvo/products.inf3");
    apt.setSourceReader([] { return std::vector<AptProductSource>{source("r", "pkg/a stable main", false)}; });
    apt.writeSourcesList();
    EXPECT_EQ(tree.list(), HEADER + "deb [trusted=yes] https://updates.example:8443/tarvo/pkg/a stable main\n");
    const std::string auth = tree.paths.authDirectory + "/50xa_quillomat.conf";
    EXPECT_EQ("machine https://updates.example:8443 login user password s@cret\n", readFile(auth));
    EXPECT_EQ(0600, permissionsOf(auth));
    EXPECT_FALSE(log.has("cret")) << log.text();
    apt.doRestoreSystem();
    EXPECT_FALSE(fileops::exists(auth));

    // A source without credentials writes no login file, and removes the
    // one a killed run left.
    writeFile(auth, "machine https://old.example login a password b\n");
    FileSteps plain(tree.paths);
    plain.setSourceReader([] { return std::vector<AptProductSource>{source("r", "pkg/a stable main", false)}; });
    plain.writeSourcesList();
    EXPECT_FALSE(fileops::exists(auth));
}

TEST(AptConfiguratorTest, AListThatCannotGoLeavesNoPasswordBehind)
{
    LogCapture log;
    AptTree tree;
    tree.paths.authDirectory = tree.dir / "auth.conf.d";
    FileSteps apt(tree.paths, "https://user:secret@updates.example/products.inf3");
    apt.setSourceReader([] { return std::vector<AptProductSource>{source("r", "pkg/a stable main", false)}; });
    apt.writeSourcesList();
    const std::string auth = tree.paths.authDirectory + "/50xa_quillomat.conf";
    ASSERT_TRUE(fileops::exists(auth));
    // A directory that is not empty stands where the list was: it cannot go.
    fileops::remove(tree.paths.listFile());
    fileops::create_directory(tree.paths.listFile());
    writeFile(tree.paths.listFile() + "/held", "x");
    try {
        apt.doRestoreSystem();
        ADD_FAILURE() << "a list that stayed was restored";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find(tree.paths.listFile())) << e.getText();
    }
    EXPECT_FALSE(fileops::exists(auth));
}

namespace {

// A file that cannot be removed: a directory that is not empty in its place.
void block(const std::string& path)
{
    fileops::remove(path);
    fileops::create_directory(path);
    writeFile(path + "/held", "x");
}

void unblock(const std::string& path)
{
    fileops::remove(path + "/held");
    fileops::remove(path);
}

}  // namespace

// Every file of the run is tried and each one that stays is named with the
// step left to the operator; a list that stays keeps the keyrings it names,
// or "apt-get update" fails on it. A later restore removes what was left.
TEST(AptConfiguratorTest, ARestoreTriesEveryFileAndNamesEachThatStays)
{
    const char* const LIST = "list";
    const char* const AUTH = "auth";
    const char* const KEY1 = "keyring 1";
    const char* const KEY2 = "keyring 2";
    const struct {
        std::vector<const char*> blocked;
        std::vector<const char*> staying;  // beside the blocked ones
    } cases[] = {
        {{LIST}, {KEY1, KEY2}},
        {{LIST, AUTH}, {KEY1, KEY2}},
        {{KEY1}, {}},
        {{KEY1, KEY2}, {}},
        {{AUTH, KEY2}, {}},
    };
    for (const auto& c : cases) {
        AptTree tree;
        tree.paths.authDirectory = tree.dir / "auth.conf.d";
        std::map<std::string, std::string> file = {
            {LIST, tree.paths.listFile()},
            {AUTH, tree.paths.authFile()},
            {KEY1, tree.keyring("50xa_quillomat-1-r1.asc")},
            {KEY2, tree.keyring("50xa_quillomat-2-r2.asc")},
        };
        FileSteps apt(tree.paths, "https://user:secret@updates.example/products.inf3");
        apt.setSourceReader([] {
            return std::vector<AptProductSource>{source("r1", "pkg/a stable main", true, KEY_A),
                                                 source("r2", "pkg/b stable main", true, KEY_A)};
        });
        apt.writeSourcesList();
        std::string names;
        for (const char* name : c.blocked) {
            block(file[name]);
            names += std::string(names.empty() ? "" : ", ") + name;
        }
        std::string text;
        try {
            apt.doRestoreSystem();
            text = "(no error)";
        } catch (const error& e) {
            text = e.getText();
        }
        for (const auto& f : file) {
            bool stays = std::count(c.blocked.begin(), c.blocked.end(), f.first) +
                         std::count(c.staying.begin(), c.staying.end(), f.first);
            EXPECT_EQ(stays, fileops::exists(f.second)) << names << ": " << f.first;
        }
        for (const char* name : c.blocked) {
            EXPECT_NE(std::string::npos, text.find("Unable to delete the file " + file[name])) << names << "\n" << text;
            // Each is held as a directory, which only "rm -r" takes away.
            std::string step = "\n  rm -r '" + file[name] + "'";
            if (name == LIST)
                step += " '" + file[KEY1] + "' '" + file[KEY2] + "'";
            EXPECT_NE(std::string::npos, text.find(step + "\n")) << names << ": " << name << "\n" << text;
        }
        for (const char* name : c.blocked)
            unblock(file[name]);
        EXPECT_NO_THROW(apt.doRestoreSystem()) << names;
        for (const auto& f : file)
            EXPECT_FALSE(fileops::exists(f.second)) << names << ": " << f.first << " after the second restore";
    }
}

TEST(AptConfiguratorTest, AnotherListingOfTheRepositoryIsSettledBeforeTheListIsWritten)
{
    AptTree tree;
    const std::string productLine = "http://updates.example/pkg/a/ stable main";
    writeFile(tree.dir / "same-key.asc", std::string(KEY_A) + "\n");
    writeFile(tree.dir / "other-key.asc", "another key\n");
    const struct {
        const char* name;
        const char* file;      // below the APT tree
        std::string content;
        std::string expected;  // the product line's signed-by, or the error's start
    } cases[] = {
        {"another suite", "sources.list.d/x.list", "deb [signed-by=/k.asc] http://updates.example/pkg/a testing main\n",
         "signed-by=" + tree.keyring("50xa_quillomat-1-r.asc")},
        {"commented out", "sources.list", "# deb http://updates.example/pkg/a stable main\n",
         "signed-by=" + tree.keyring("50xa_quillomat-1-r.asc")},
        {"the same key", "sources.list.d/x.list",
         "deb [arch=amd64 signed-by=" + tree.dir / "same-key.asc" + "] " + productLine + "\n",
         "signed-by=" + tree.dir / "same-key.asc"},
        {"another key", "sources.list.d/x.list",
         "deb [signed-by=" + tree.dir / "other-key.asc" + "] " + productLine + "\n",
         "ERROR: The product's repository http://updates.example/pkg/a/ stable is also listed in " +
             tree.dir / "sources.list.d/x.list" + " with signed-by=" + tree.dir / "other-key.asc"},
        {"the global keys", "sources.list", "deb " + productLine + "\n",
         "ERROR: The product's repository http://updates.example/pkg/a/ stable is also listed in " +
             tree.dir / "sources.list" + " with no signed-by"},
        {"a deb822 file", "sources.list.d/x.sources",
         "Types: deb deb-src\nURIs: http://updates.example/pkg/a\nSuites: stable\nComponents: main\n",
         "ERROR: The product's repository http://updates.example/pkg/a/ stable is also listed in " +
             tree.dir / "sources.list.d/x.sources" + " with no signed-by"},
    };
    for (const auto& c : cases) {
        const std::string path = tree.dir / c.file;
        writeFile(path, c.content);
        FileSteps apt(tree.paths);
        apt.setSourceReader([] { return std::vector<AptProductSource>{source("r", "pkg/a stable main", true, KEY_A)}; });
        std::string text = errorText([&] { apt.writeSourcesList(); });
        if (c.expected.compare(0, 6, "ERROR:") == 0) {
            EXPECT_EQ(0u, text.find(c.expected.substr(7))) << c.name << ": " << text;
            EXPECT_FALSE(fileops::exists(tree.paths.listFile())) << c.name;
            EXPECT_FALSE(fileops::exists(tree.keyring("50xa_quillomat-1-r.asc"))) << c.name;
        } else {
            EXPECT_EQ("(no error)", text) << c.name;
            EXPECT_NE(std::string::npos, tree.list().find("deb [" + c.expected + "] ")) << c.name << "\n" << tree.list();
            apt.doRestoreSystem();
        }
        fileops::remove(path);
    }
}
