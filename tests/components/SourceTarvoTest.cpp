/*
 * Follows product packages from a compressed headers file to a downloaded package. UpdateSource
 * lays out a small update tree with an information file, records and RPM files, and the tests
 * reach it either through an HTTP server or as a local directory. A source is made from a fetcher,
 * a build and a letter for its kind; reading it fills the repository, and only then can single
 * packages be downloaded. The failing paths matter as much: wrong checksums, broken records,
 * absent files and impossible sources. The last test covers sources whose packages come from build
 * files.
 */
#include <gtest/gtest.h>

#include <functional>

#include "packages/PackageFixtures.h"
#include "packages/SourceFixtures.h"
#include "catalog/Build.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "common/LogCapture.h"
#include "components/BuildInfFile.h"
#include "packages/RPMPackage.h"
#include "packages/SourceConfig.h"
#include "packages/SourceConfigLazyAddon.h"
#include "components/SourceDistTarvo.h"

namespace {

using fixtures::OwningRepository;

// Makes one headers record in which only path, name, checksum and size vary. The R line is the one
// that comes back as the dependency "bar >= 2".
std::string record(const std::string& file, const std::string& name, const std::string& md5,
                   const std::string& size)
{
    return "F:" + file + "\nN:" + name + "\nV:1.0\nL:1\nA:noarch\ns:" + size + "\nM:" + md5 + "\nR:bar >= 2\nX:\n";
}

// One package file for every update source of these tests.
const std::string& fooRpm()
{
    // Both statics are set up on the first call and shared by all later ones, so the package is
    // built once. The directory comes first because the initializer of rpm writes into it.
    static TempDir dir;
    static std::string rpm = [] {
        fixtures::RpmSpec foo;
        foo.name = "foo";
        return fixtures::buildRpm(dir, foo);
    }();
    return rpm;
}

// An update source with one product build: its information file and its
// build directory with a headers file and the package files.
class UpdateSource {
public:
    TempDir dir;
    std::string fooMd5;

    UpdateSource(const std::string& buildAttrs = "build_dir=\"dist\" headers_file=\"headers.gz\"",
                 const std::string& sections = "<updates updates_dir=\"upd\" headers_file=\"none.gz\"/>")
    {
        fixtures::run("mkdir -p " + fixtures::quote(dir / "prod/dist/pkgs"));
        // Each instance gets its own copy of the package, so a test may alter its tree without
        // touching another's.
        std::string rpm = dir / "prod/dist/pkgs/foo-1.0-1.noarch.rpm";
        fixtures::run("cp " + fixtures::quote(fooRpm()) + " " + fixtures::quote(rpm));
        fooMd5 = md5FileHex(rpm);
        // bar is a byte copy of foo, but its record below carries a different checksum, so the
        // file can be fetched and must then be refused.
        fixtures::run("cp " + fixtures::quote(rpm) + " " + fixtures::quote(dir / "prod/dist/pkgs/bar-1.0-1.noarch.rpm"));
        // The empty and blank lines around the first record must be tolerated. The four records
        // stand for a good package, a wrong checksum, a size of 0 and a Debian package; no files
        // are written for the last two.
        std::string headers = "\n" + record("pkgs/foo-1.0-1.noarch.rpm", "foo", fooMd5, "100") + "\n\n  \n" +
                              record("pkgs/bar-1.0-1.noarch.rpm", "bar", std::string(32, '0'), "100") +
                              record("pkgs/zero-1.0-1.noarch.rpm", "zero", fooMd5, "0") +
                              record("pkgs/deb_1.0-1_all.deb", "deb", fooMd5, "100");
        dir.write("prod/dist/headers.gz", fixtures::gzipped(headers));
        dir.write("prod/build.inf3",
                  "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" "
                  "environment=\"\" " + buildAttrs + ">"
                  "<product id=\"tarvo\"><release id=\"10.5\"/></product>" + sections +
                  "<component name=\"base\" description=\"Core\"><keypackages><keypackage name=\"foo\"/></keypackages>"
                  "</component></build>");
    }
    std::shared_ptr<Build> build() const
    {
        // Every call gives a separate Build object, so tests must keep the pointer when they
        // compare builds.
        auto b = std::make_shared<Build>(nullptr, "Linux", "CentOS", "7", "x86_64", "", "", "prod/build.inf3", "");
        try {
            b->build_info = std::make_shared<BuildInfFile>(dir / "prod/build.inf3", "prod/build.inf3",
                                                           Opsys("Linux", "CentOS", "7", "x86_64", ""));
        } catch (error& e) {
            // Changes the type, so that a mistake in the fixture's own XML is not taken for the
            // error that a test expects from a source.
            throw std::runtime_error("build file: " + e.getText());
        }
        return b;
    }
};

class SourceTarvoTest : public ::testing::Test {
protected:
    LogCapture log;
    TempDir cache;
};

TEST_F(SourceTarvoTest, ReadsTheHeadersFileAndDownloadsWithTheMd5Check)
{
    UpdateSource src;
    HttpServer server(fixtures::serveDirectory(src.dir.path()));
    OwningRepository r;
    FileFetcher fetcher(SourceUrl(server.url("/")), cache.path());
    std::shared_ptr<Build> build = src.build();
    SourceDistTarvo* dist = r.add(new SourceDistTarvo(&r.repo, fetcher, build));
    SourceTarvo* updates = r.add(new SourceTarvo(&r.repo, fetcher, build, 'u'));
    std::ostringstream names;
    dist->printName(names);
    names << " ";
    updates->printName(names);
    EXPECT_EQ("TarvoSource_b_10.5 TarvoSource_u_10.5", names.str());
    // The address is put together from the server, the directory of the build's information file
    // and the build_dir attribute.
    EXPECT_TRUE(log.has("Use package source " + server.url("/") + "prod/dist/")) << log.text();
    EXPECT_EQ(build, dist->getBuild().lock());
    // Checking is off until setParams() supplies the switch and the key.
    EXPECT_EQ(0, dist->getGpgCheck());
    dist->setParams(1, "KEY");
    EXPECT_EQ("KEY", dist->getGpgKey());

    // All four records become packages; the wrong checksum and the size of 0 matter only when
    // downloading.
    dist->ensureFullRead();
    std::vector<const Package*> packages = r.packagesOf(dist);
    ASSERT_EQ(4u, packages.size());
    for (const Package* p : packages)
        EXPECT_EQ(Package::BUILD, p->getType()) << p->getName();
    EXPECT_EQ(std::vector<std::string>{"bar >= 2"}, fixtures::dependencyTexts(r.find("foo")->requires));

    const Package* foo = r.find("foo");
    dist->download(foo);
    // A finished download replaces the relative file name with the path in the cache, which
    // repeats the directories of the server.
    EXPECT_EQ(cache / "prod/dist/pkgs/foo-1.0-1.noarch.rpm", foo->getFileName());
    EXPECT_EQ(src.fooMd5, md5FileHex(foo->getFileName()));

    const Package* bar = r.find("bar");
    try {
        dist->download(bar);
        // FAIL() returns from the test and does not throw, so the handler below sees only what
        // download() throws.
        FAIL() << "a package whose MD5 differs was taken";
    } catch (error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("The MD5 checksum of the")) << e.getText();
    }
    // The refused file must not be used, so the package keeps the relative name from its record.
    EXPECT_EQ("pkgs/bar-1.0-1.noarch.rpm", bar->getFileName());

    // Counting requests before and after proves that nothing was asked of the server, which an
    // unchanged file name alone would not show.
    size_t asked = server.requests().size();
    for (const char* name : {"zero", "deb"}) {
        const Package* p = r.find(name);
        std::string before = p->getFileName();
        dist->download(p);
        EXPECT_EQ(before, p->getFileName()) << name;
    }
    EXPECT_EQ(asked, server.requests().size()) << "a package of size 0 and a Debian package are not fetched";

    // The updates directory names a headers file the server does not have.
    try {
        updates->ensureFullRead();
        FAIL();
    } catch (error&) {
    }
    EXPECT_TRUE(r.packagesOf(updates).empty());
}

TEST_F(SourceTarvoTest, BrokenHeadersAndMissingDirectories)
{
    // The third-party section names no headers file, while the updates section names one that
    // climbs three levels up.
    UpdateSource src("build_dir=\"dist\" headers_file=\"headers.gz\"",
                     "<thirdparty thirdparty_dir=\"tp\"/><updates updates_dir=\"upd\" headers_file=\"../../../x.gz\"/>");
    // Replaces the fixture's headers file by one good record followed by a broken one.
    src.dir.write("prod/dist/headers.gz",
                  fixtures::gzipped(record("pkgs/foo-1.0-1.noarch.rpm", "foo", src.fooMd5, "1") + "N:broken\nQ\n"));
    OwningRepository r;
    // The same fetcher class works on a plain directory here, so the logged path is that of the
    // original file and not of a cached copy.
    FileFetcher fetcher(SourceUrl(src.dir.path() + "/"), cache.path());
    std::shared_ptr<Build> build = src.build();
    SourceDistTarvo* dist = r.add(new SourceDistTarvo(&r.repo, fetcher, build));
    try {
        dist->ensureFullRead();
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(ERR_REPOSITORY, e.e_class);
        // The caller gets a general message; which file failed, and why, goes to the log.
        EXPECT_EQ("Failed to read the information about the product packages.\n", e.getText());
    }
    EXPECT_TRUE(log.has("Error: Unable to process " + src.dir / "prod/dist/headers.gz" + ": ")) << log.text();
    // foo stood before the broken record and is not taken back when reading fails.
    EXPECT_EQ(1u, r.packagesOf(dist).size()) << "what was read before stays";

    SourceTarvo* thirdparty = r.add(new SourceTarvo(&r.repo, fetcher, build, 't'));
    thirdparty->ensureFullRead();
    EXPECT_TRUE(r.packagesOf(thirdparty).empty()) << "no headers file, no packages";

    SourceTarvo* updates = r.add(new SourceTarvo(&r.repo, fetcher, build, 'u'));
    try {
        updates->ensureFullRead();
        FAIL();
    } catch (error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("lies outside the source directory")) << e.getText();
    }

    // Three ways to ask for a source that cannot exist, each refused by the constructor: an
    // unknown kind letter, a kind whose section the build file lacks, and no build at all.
    const struct {
        const char* what;
        std::function<void()> make;
        std::string text;
    } internal[] = {
        {"other kind", [&] { SourceTarvo s(&r.repo, fetcher, build, 'x'); }, "SourceTarvo, line 56"},
        {"no directory", [&] {
             // The default tree has an updates section but no third-party one.
             UpdateSource plain;
             SourceTarvo s(&r.repo, fetcher, plain.build(), 't');
         }, "SourceTarvo, line 60"},
        {"no build", [&] { SourceTarvo s(&r.repo, fetcher, nullptr, 'b'); }, "SourceTarvo.cpp, line"},
    };
    for (const auto& c : internal) {
        try {
            c.make();
            // Unlike FAIL(), this records the failure and lets the remaining rows run.
            ADD_FAILURE() << c.what;
        } catch (error& e) {
            EXPECT_EQ(ERR_INTERNAL, e.e_class) << c.what;
            EXPECT_NE(std::string::npos, e.getText().find(c.text)) << c.what << ": " << e.getText();
        }
    }
}

TEST_F(SourceTarvoTest, BuildFilePackagesGiveWayToTheFullRecords)
{
    OwningRepository r;
    SourceConfig* config = r.add(new SourceConfig(&r.repo));
    auto addon = std::make_shared<Build>(nullptr, "Linux", "CentOS", "7", "x86_64", "", "", "a.inf3", "");
    SourceConfigLazyAddon* lazy = r.add(new SourceConfigLazyAddon(&r.repo, addon));
    Package* p = createPackageObject("foo", "1.0-1", "foo-1.0-1.noarch.rpm");
    Package* q = createPackageObject("ext", "1.0-1", "ext-1.0-1.noarch.rpm");
    config->addPackage(p);
    lazy->addPackage(q);
    EXPECT_EQ(config, p->getSource());
    EXPECT_EQ(addon, lazy->getAddon().lock());
    // The brief read lists the packages of both sources, p from the configuration and q from the
    // addon.
    r.repo.readBriefInfo();
    EXPECT_EQ(2u, r.repo.pkgList.size());
    // Reading this source fully drops its own package and leaves q of the other source listed. The
    // object p stays readable, only its type changes to DROPPED.
    config->ensureFullRead();
    EXPECT_EQ(Package::DROPPED, p->getType());
    EXPECT_EQ(std::vector<const Package*>{q}, std::vector<const Package*>(r.repo.pkgList.begin(), r.repo.pkgList.end()));
    EXPECT_FALSE(config->needsDownload());
}

} // namespace
