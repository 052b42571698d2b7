// The installed-system readers against real package databases: a private rpm
// database filled with RPMs built here, a dpkg status file written here, and
// the machine's own dpkg database (read only). Their reads record progress
// steps in the shared-memory record, so they run in the sandbox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Repository.h"
#include "packages/SourceSysDeb.h"
#include "packages/SourceSysRPM.h"
#include "packages/Version.h"
#include "PackageFixtures.h"

namespace {

// Each findSystemPackage call in this file passes its name through the string pool here first, so
// what it hands over is the pool's pointer and not that of a literal.
const char* interned(const std::string& text)
{
    return StringPool::intern(text);
}

// Needs an error with at least one line, since back() on an empty container is undefined. The
// reader's own message is expected in this last line, while getText() also carries what came
// before it.
std::string lastLine(const error& e)
{
    return e.lines.back();
}

std::vector<std::string> names(const std::vector<Package*>& list)
{
    // Keeps the order of the list; a caller that does not care about order has to sort the result.
    std::vector<std::string> out;
    for (const Package* p : list)
        out.push_back(p->name);
    return out;
}

// The directory is 13 + 120 + 1 + 120 = 254 characters long, so the paths of the 150 files come to
// more than 38,000 characters in one package's file list.
const std::string LONG_DIR = "/opt/fixture/" + std::string(120, 'd') + "/" + std::string(120, 'e');
const int LONG_FILES = 150;

} // namespace

TEST(SourceSysDebTest, UpstreamVersionDropsTheRevisionAfterTheLastHyphen)
{
    // Only the part after the last hyphen goes: 1.2-3-4 keeps its first hyphen and becomes 1.2-3.
    // The epoch and a tilde stay, and a text without a hyphen, or an empty one, comes back
    // unchanged.
    const struct {
        const char* full;
        const char* upstream;
    } cases[] = {
        {"1:2.4.7-1ubuntu2", "1:2.4.7"},
        {"2.6", "2.6"},
        {"1.2-3-4", "1.2-3"},
        {"2:1.0~rc1-2+deb12u1", "2:1.0~rc1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debianUpstreamVersion(c.full), c.upstream) << c.full;
}

// rpm keeps its database in a directory of the test; packages go in with
// --justdb, so nothing lands on the file system.
class SourceSysRPMSandboxedTest : public ::testing::Test {
protected:
    // Shared by all tests of the suite. The paths in rpms point into dir, so they are usable only
    // between SetUpTestSuite and TearDownTestSuite.
    static TempDir* dir;
    static std::map<std::string, std::string> rpms;

    // Builds the packages once for the suite. foo carries one dependency of each kind, so that a
    // full read can be checked list by list, and its requirement on bar is met by the bar package
    // built next.
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        fixtures::RpmSpec foo;
        foo.name = "foo";
        foo.requires = {"bar >= 1"};
        foo.provides = {"foocap = 1.5"};
        foo.conflicts = {"baz"};
        foo.obsoletes = {"oldfoo < 2"};
        rpms["foo"] = fixtures::buildRpm(*dir, foo);
        fixtures::RpmSpec bar;
        bar.name = "bar";
        bar.version = "2.0";
        bar.epoch = "1";
        rpms["bar"] = fixtures::buildRpm(*dir, bar);
        // A copy of bar with the same name and epoch, so that installing both leaves two versions
        // under one name.
        fixtures::RpmSpec bar3 = bar;
        bar3.version = "3.0";
        rpms["bar3"] = fixtures::buildRpm(*dir, bar3);
        fixtures::RpmSpec many;
        many.name = "manyfiles";
        // Shell text run while the package is built: file number i contains i, and the link is
        // made with a relative target, which the full read has to report just as written here.
        many.install = "mkdir -p %{buildroot}" + LONG_DIR + "\nfor i in $(seq 1 " +
                       std::to_string(LONG_FILES) + "); do echo $i > %{buildroot}" + LONG_DIR +
                       "/file-with-a-rather-long-name-$i; done\nln -s file-with-a-rather-long-name-1 "
                       "%{buildroot}" + LONG_DIR + "/link";
        // Naming the top directory is enough, because rpm packages everything below a listed
        // directory.
        many.files = {"/opt/fixture"};
        rpms["many"] = fixtures::buildRpm(*dir, many);
    }
    static void TearDownTestSuite() { delete dir; }

    // gtest makes a new fixture object for each test, so each one starts with its own empty
    // database directory and its own place for the cache.
    TempDir db;
    TempDir tmp;
    // The common start of the commands: the installs below and the SourceSysRPM under test both
    // use it, so they work on the same private database.
    std::string rpm() const { return "rpm --dbpath " + fixtures::quote(db.path()); }
    std::string cache() const { return tmp / "system_packages.cache"; }

    // The database has to exist before a test installs into it or queries it; one test reads it
    // while it is still empty.
    void SetUp() override { fixtures::run(rpm() + " --initdb"); }

    // Installs all the named packages in one rpm call. With -i instead of an upgrade, bar 2.0 and
    // bar 3.0 stay side by side, and --nodeps lets foo go in without bar. A key that
    // SetUpTestSuite did not build makes at() throw.
    void install(const std::vector<std::string>& which)
    {
        std::string cmd = rpm() + " -i --justdb --nodeps --noscripts --nosignature";
        for (const std::string& w : which)
            cmd += " " + fixtures::quote(rpms.at(w));
        fixtures::run(cmd);
    }
};

TempDir* SourceSysRPMSandboxedTest::dir = nullptr;
std::map<std::string, std::string> SourceSysRPMSandboxedTest::rpms;

TEST_F(SourceSysRPMSandboxedTest, BriefThenFullRead)
{
    install({"foo", "bar", "many"});
    Repository repo;
    SourceSysRPM source(&repo, rpm(), cache());
    repo.readBriefInfo();
    ASSERT_EQ(repo.pkgList.size(), 3u);
    // A copy of the pointers, taken before the full read puts other objects into pkgList. The
    // brief objects are used again after that read, so they must stay alive through it.
    std::vector<Package*> brief = repo.pkgList;
    Package* foo = repo.findSystemPackage(interned("foo"));
    Package* bar = repo.findSystemPackage(interned("bar"));
    ASSERT_TRUE(foo && bar);
    EXPECT_EQ(foo->source, &source);
    // The two kinds of record differ in their file names: the brief one has the word brief and no
    // architecture, the full one further down ends in .noarch.rpm.
    EXPECT_EQ(foo->getFileName(), "system_installed_brief_foo-1.0-1.rpm");
    EXPECT_EQ(bar->getVersion()->toString(), "1:2.0-1");
    EXPECT_EQ(std::string(foo->arch), "noarch");
    // A brief read brings the provides but not the requires, so foocap can be found already while
    // the requires list is still empty.
    EXPECT_TRUE(foo->requires.empty());
    EXPECT_NE(repo.findNewestProvider("foocap"), nullptr);

    repo.readFullInfo();
    // Each package once, as its full record; the brief objects see the
    // full lists too.
    ASSERT_EQ(repo.pkgList.size(), 3u);
    // The full records come in the same order as the brief ones, with the same names, but as new
    // objects.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(repo.pkgList[i], brief[i]);
        EXPECT_EQ(repo.pkgList[i]->name, brief[i]->name);
        EXPECT_EQ(repo.pkgList[i]->type, Package::INSTALLED);
    }
    Package* fullFoo = repo.findSystemPackage(interned("foo"));
    EXPECT_EQ(fullFoo->getFileName(), "system_installed_foo-1.0-1.noarch.rpm");
    // foo still points to the brief record, whose requires list was empty before the full read.
    ASSERT_FALSE(foo->requires.empty());
    EXPECT_EQ(foo->requires[0]->getName(), "bar");
    EXPECT_EQ(foo->conflicts.at(0)->getName(), "baz");
    EXPECT_EQ(foo->obsoletes.at(0)->getName(), "oldfoo");
    // Collects only the providers. foo's requirement "bar >= 1" must lead to the installed
    // 1:2.0-1, and nothing else may be listed.
    std::vector<const Package*> required;
    for (const auto& entry : repo.findRequiredPackages(fullFoo))
        required.push_back(entry.second);
    // bar is looked up anew, because the earlier pointer is the brief record and the full read put
    // another object into pkgList.
    EXPECT_EQ(required, std::vector<const Package*>{repo.findSystemPackage(interned("bar"))});

    Package* many = repo.findSystemPackage(interned("manyfiles"));
    // Files are among the provides, as dependencies for which asFile() is not null. Comparing
    // rfind(text, 0) with 0 tests for a prefix, so the link and any directory entries are not
    // counted and the sum must be exactly 150.
    int files = 0;
    bool link = false;
    for (const dependency_ptr& d : many->provides)
        if (const DependencyFile* f = d->asFile()) {
            if (std::string(f->basename()).rfind("file-with-a-rather-long-name-", 0) == 0) {
                ++files;
                EXPECT_EQ(std::string(f->directory()), LONG_DIR + "/");
                EXPECT_FALSE(f->getDigestText().empty());
            }
            if (std::string(f->basename()) == "link")
                link = std::string(f->linkTarget()) == "file-with-a-rather-long-name-1";
        }
    EXPECT_EQ(files, LONG_FILES);
    EXPECT_TRUE(link);

    struct stat st;
    // lstat does not follow links, so a symbolic link at the cache path would fail the
    // regular-file check. The owner must be uid 0, which means the test has to run as root.
    ASSERT_EQ(::lstat(cache().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(SourceSysRPMSandboxedTest, PlantedFilesAtTheCachePathAreNotTrusted)
{
    install({"foo"});
    std::string target = tmp.write("target", "keep me\n");
    std::string others = tmp.write("others", "X:\n");
    // Gives the file to another user, which needs root; a failure here ends the test, since the
    // checks below depend on that owner.
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);

    // Refused to read: a link, another's file, a directory.
    EXPECT_EQ(SourceSysRPM::openTrustedCache(others), nullptr);
    std::string link = tmp / "link";
    // The link leads to a file that is accepted under its own name a few lines down, so it is the
    // link itself that is refused.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(SourceSysRPM::openTrustedCache(link), nullptr);
    EXPECT_EQ(SourceSysRPM::openTrustedCache(tmp.path()), nullptr);
    // A regular file of the test's own user opens, and the caller has to close the stream.
    FILE* own = SourceSysRPM::openTrustedCache(target);
    ASSERT_NE(own, nullptr);
    std::fclose(own);

    // A full read over a planted link or another's file replaces it.
    for (const std::string& planted : {link, others}) {
        Repository repo;
        SourceSysRPM source(&repo, rpm(), planted);
        repo.readFullInfo();
        // One package with its requires means that the data came from the database and not from
        // the text lying at the cache path.
        ASSERT_EQ(repo.pkgList.size(), 1u) << planted;
        EXPECT_FALSE(repo.pkgList[0]->requires.empty());
        struct stat st;
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << planted;
        EXPECT_EQ(st.st_uid, 0u) << planted;
    }
    // The link was replaced and not written through, so the file it pointed to still has its old
    // text.
    EXPECT_EQ(readFile(target), "keep me\n");
}

TEST_F(SourceSysRPMSandboxedTest, FailuresCarryTheirTexts)
{
    Messages messages;
    {
        // An empty database: nothing, and no error.
        Repository repo;
        SourceSysRPM source(&repo, rpm(), cache());
        repo.readBriefInfo();
        EXPECT_TRUE(repo.pkgList.empty());
    }
    // sh -c takes the words after its script as $0, $1 and so on, so whatever the reader appends
    // is ignored and the command exits with 3. In the last case rpm itself works, but the cache's
    // directory does not exist, which has a message of its own.
    const struct {
        std::string command;
        std::string cache;
        bool full;
        const char* message;
    } cases[] = {
        {"sh -c 'exit 3' rpm", cache(), false, "err_rpm_info_brief"},
        {"sh -c 'exit 3' rpm", cache(), true, "err_rpm_info_full"},
        {rpm(), tmp / "missing/dir/cache", true, "err_rpm_info_full_read"},
    };
    for (const auto& c : cases) {
        Repository repo;
        SourceSysRPM source(&repo, c.command, c.cache);
        try {
            // Called on the source itself, so the error arrives straight from the reader and not
            // by way of the repository.
            c.full ? source.readFull() : source.readBrief();
            ADD_FAILURE() << c.message << ": no error";
        } catch (const error& e) {
            EXPECT_NE(lastLine(e).find(messages.getMessage(c.message)), std::string::npos)
                << c.message << ": " << e.getText();
            EXPECT_EQ(e.e_class, ERR_SYSTEM) << c.message;
        }
        EXPECT_FALSE(source.isFullRead());
    }
}

TEST_F(SourceSysRPMSandboxedTest, VersionQuestion)
{
    install({"foo", "bar", "bar3"});
    Repository repo;
    SourceSysRPM source(&repo, rpm(), cache());
    std::string marker = tmp / "marker";
    // The answer is the version without its release: foo is installed as 1.0-1. This question goes
    // through the repository, the others straight to the source.
    EXPECT_EQ(repo.getSystemPkgVersionDirectly("foo"), "1.0");
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("bar"), ""); // two versions
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("missing"), "");
    // If a shell ran the name as part of its command, touch would create the marker. The next name
    // brings its own single quotes, which would end a plain pair of quotes around it; access()
    // must then fail to find the file.
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("foo; touch " + marker), "");
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("'$(touch " + marker + ")'"), "");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

// dpkg's own database, read only.
TEST(SourceSysDebSandboxedTest, ReadsTheMachinesDpkgDatabase)
{
    Repository repo;
    SourceSysDeb source(&repo);
    repo.readFullInfo();
    ASSERT_TRUE(source.isFullRead());
    Package* dpkg = repo.findSystemPackage(interned("dpkg"));
    ASSERT_NE(dpkg, nullptr);
    EXPECT_EQ(dpkg->source, &source);
    EXPECT_EQ(dpkg->getFileName(), "dpkg_installed.deb");
    // The version differs from machine to machine, so dpkg-query is asked for the expected value.
    // The package record has to hold all of it, the repository's answer only the upstream part.
    std::string version = getNonEmptyCommandOutput("dpkg-query --show --showformat='${Version}' dpkg");
    EXPECT_EQ(dpkg->getVersion()->toString(), version);
    EXPECT_EQ(repo.getSystemPkgVersionDirectly("dpkg"), debianUpstreamVersion(version));
}

TEST(SourceSysDebSandboxedTest, InstalledIsDecidedByTheStateWord)
{
    TempDir admin;
    // Lays out a dpkg admin directory with the subdirectories dpkg expects, so that --admindir can
    // point to it.
    fixtures::run("mkdir -p " + fixtures::quote(admin / "info") + " " + fixtures::quote(admin / "updates"));
    // The third word decides, not the first: "deinstall ok installed" counts as installed, while
    // "install ok unpacked" and "deinstall ok config-files" do not.
    const struct {
        const char* name;
        const char* status;
        bool installed;
    } cases[] = {
        {"plain", "install ok installed", true},
        {"held", "hold ok installed", true},
        {"deinstalled", "deinstall ok installed", true},
        {"halfconf", "install ok half-configured", false},
        {"unpacked", "install ok unpacked", false},
        {"awaiting", "install ok triggers-awaited", false},
        {"pending", "install ok triggers-pending", false},
        {"configs", "deinstall ok config-files", false},
        {"configs2", "install ok config-files", false},
        {"halfinst", "install ok half-installed", false},
        {"reinst", "install reinstreq half-installed", false},
        {"notinst", "install ok not-installed", false},
    };
    std::string status;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        status += std::string("Package: ") + c.name + "\nStatus: " + c.status +
                  "\nMaintainer: nobody <nobody@example.org>\nArchitecture: amd64\nVersion: 1:2.4.7-1ubuntu2\n";
        if (std::string(c.name) == "plain")
            status += "Provides: a, b (= 2)\n";
        // dpkg-query stops with an error when a triggers state lacks its field, and that would
        // fail the whole read, not just this entry.
        if (std::string(c.status).find("triggers-awaited") != std::string::npos)
            status += "Triggers-Awaited: pending\n";
        if (std::string(c.status).find("triggers-pending") != std::string::npos)
            status += "Triggers-Pending: some-trigger\n";
        // The blank line ends the entry; without it the next Package field would run into this
        // one.
        status += "Description: fixture\n\n";
        if (c.installed)
            expected.push_back(c.name);
    }
    admin.write("status", status);

    Repository repo;
    SourceSysDeb source(&repo, "dpkg-query --admindir=" + fixtures::quote(admin.path()));
    repo.readBriefInfo();
    std::vector<std::string> got = names(repo.pkgList);
    // Both sides are sorted, so the test does not depend on the order in which dpkg-query lists
    // packages. Three names remain: deinstalled, held and plain.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);

    Package* plain = repo.findSystemPackage(interned("plain"));
    ASSERT_NE(plain, nullptr);
    std::vector<std::string> provides;
    for (const dependency_ptr& d : plain->provides)
        provides.push_back(d->getName());
    // "b (= 2)" must give the bare name b.
    EXPECT_EQ(provides, (std::vector<std::string>{"a", "b"}));
    Package* held = repo.findSystemPackage(interned("held"));
    ASSERT_NE(held, nullptr);
    // held has no Provides field, so nothing of plain's list may show up here.
    EXPECT_TRUE(held->provides.empty());
    EXPECT_EQ(std::string(held->arch), "amd64");

    // The version question: installed state only, any selection.
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("plain"), "1:2.4.7");
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("held"), "1:2.4.7");
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("unpacked"), "");
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("configs"), "");
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("missing"), "");
    std::string marker = admin / "marker";
    EXPECT_EQ(source.getPkgVersionFromSystemDirectly("plain; touch " + marker), "");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(SourceSysDebSandboxedTest, AFailingQueryIsAnError)
{
    TempDir admin;
    fixtures::run("mkdir -p " + fixtures::quote(admin / "info") + " " + fixtures::quote(admin / "updates"));
    // A state that needs a field it lacks: dpkg-query stops with an error.
    admin.write("status", "Package: broken\nStatus: install ok triggers-awaited\nArchitecture: all\n"
                          "Maintainer: nobody <nobody@example.org>\nVersion: 1\nDescription: x\n\n");
    Repository repo;
    SourceSysDeb source(&repo, "dpkg-query --admindir=" + fixtures::quote(admin.path()));
    try {
        repo.readBriefInfo();
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        // The last line is exactly the reader's message, and the failure of the command itself
        // stays readable in the full text.
        EXPECT_EQ(lastLine(e), Messages().getMessage("err_deb_info_brief"));
        EXPECT_NE(e.getText().find("dpkg-query command failed"), std::string::npos);
        EXPECT_EQ(e.e_class, ERR_SYSTEM);
        EXPECT_EQ(e.rep, 2);
    }
    // A failed read must not count as done, or a later request would take the empty list for the
    // result.
    EXPECT_FALSE(source.isBriefRead());
}
