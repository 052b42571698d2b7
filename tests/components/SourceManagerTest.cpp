/*
 * Checks how a source manager fills and empties its list of package sources while keeping the
 * repository's list in step. Builds written as small XML files bring base, update and third-party
 * sources, and additional sources come from a list of typed entries. Static switches of the
 * manager steer both, so the fixture restores them after each test. Further tests cover the
 * settings kept for the whole run of builds, and a separate one rereads a private RPM database.
 * Errors are compared as text with their class in front.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "catalog/Build.h"
#include "fetch/FileFetcher.h"
#include "components/SourceManager.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "components/BuildInfFile.h"
#include "packages/Repository.h"
#include "packages/SourceDirectory.h"
#include "components/SourceDistTarvo.h"
#include "packages/PackageFixtures.h"
#include "packages/SourceRepodata.h"
#include "packages/SourceSysRPM.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace {

// A build of release id with the given sections beside its build directory.
std::shared_ptr<Build> makeBuild(const TempDir& dir, const std::string& id, const std::string& sections,
                                 const std::string& attrs = "")
{
    // The id names the file as well as the release, so a second build with the same id in the same
    // directory overwrites the first one's file. The extra sections are what decides whether
    // update and third-party sources appear.
    std::string path = dir.write(id + ".build.inf3",
                                 "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
                                 "environment=\"\" build_dir=\"dist\" " + attrs + "><product id=\"p\"><release id=\"" +
                                     id + "\"/></product>" + sections +
                                     "<component name=\"base\" description=\"Core\"><keypackages>"
                                     "<keypackage name=\"core\"/></keypackages></component></build>");
    auto build = std::make_shared<Build>(nullptr, "Linux", "Debian", "12", "x86_64", "bookworm", "",
                                         "prod/" + id + ".build.inf3", "");
    build->dir = "prod/";
    // These two values are set so that a test can see them arrive at the base source.
    build->gpgcheck = true;
    build->gpg_public_key = "KEY " + id;
    build->build_info = std::make_shared<BuildInfFile>(path, build->config, Opsys("Linux", "Debian", "12", "x86_64", ""));
    return build;
}

std::string names(const SourceManager& m)
{
    std::ostringstream out;
    for (const std::shared_ptr<Source>& s : m.getSources()) {
        s->printName(out);
        // Each name is followed by a space, the last one too, which is why the expected strings
        // end with one.
        out << " ";
    }
    return out.str();
}

std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (error& e) {
        // Puts the numeric error class in front, as in "2: text", so one comparison covers both.
        // The text keeps its final line feed, unlike the class prefix it is not added here.
        return std::to_string(e.e_class) + ": " + e.getText();
    }
    return "no error";
}

const std::string UPDATES = "<updates updates_dir=\"upd\"/>";
const std::string THIRDPARTY = "<thirdparty thirdparty_dir=\"tp\"/>";

class SourceManagerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Both switches are static and would otherwise carry a test's choice into the next test.
        SourceManager::productSysUpdates = true;
        SourceManager::useYum = 2;
    }
    LogCapture log;
    TempDir dir;
    // Managers made inside the tests are destroyed before this member, which matters because they
    // take their sources out of it when they go.
    Repository repo;
};

TEST_F(SourceManagerTest, BuildSourcesComeAndGo)
{
    FileFetcher fetcher(SourceUrl(dir.path() + "/"), dir / "cache");
    // With updates switched off, the third row loses its "u" source and keeps the "t" source,
    // although the build file is the same as in the second row.
    const struct {
        std::string sections;
        bool updatesOn;
        std::string sources;
    } cases[] = {
        {"", true, "TarvoSource_b_1 "},
        {UPDATES + THIRDPARTY, true, "TarvoSource_b_1 TarvoSource_u_1 TarvoSource_t_1 "},
        {UPDATES + THIRDPARTY, false, "TarvoSource_b_1 TarvoSource_t_1 "},
        {UPDATES, true, "TarvoSource_b_1 TarvoSource_u_1 "},
    };
    for (const auto& c : cases) {
        SourceManager::productSysUpdates = c.updatesOn;
        // The manager lives for one round only, so that the check after the loop can see whether
        // its sources left the repository.
        SourceManager m(&repo);
        m.addBuildSources(fetcher, makeBuild(dir, "1", c.sections));
        EXPECT_EQ(c.sources, names(m)) << c.sections;
        // The base source is expected at the front, ahead of updates and third-party packages.
        const SourceDistTarvo* dist = dynamic_cast<const SourceDistTarvo*>(m.getSources().front().get());
        ASSERT_TRUE(dist);
        EXPECT_EQ(1, dist->getGpgCheck());
        EXPECT_EQ("KEY 1", dist->getGpgKey());
    }
    EXPECT_TRUE(repo.sources.empty()) << "a destroyed manager leaves no source registered";

    SourceManager m(&repo);
    std::shared_ptr<Build> one = makeBuild(dir, "1", UPDATES + THIRDPARTY);
    std::shared_ptr<Build> two = makeBuild(dir, "2", THIRDPARTY, "apt_repository=\"r2\" apt_source=\"s2\"");
    std::shared_ptr<Build> three = makeBuild(dir, "3", "");
    m.addBuildSources(fetcher, one);
    m.addBuildSources(fetcher, two);
    m.addBuildSources(fetcher, three);
    log.clear();
    // The three builds bring 3, 2 and 1 sources. Dropping the second removes its base and
    // third-party source, so 6 - 2 = 4 remain, in the manager and in the repository alike, and the
    // others keep their order.
    m.dropBuildSources(two);
    EXPECT_EQ("TarvoSource_b_1 TarvoSource_u_1 TarvoSource_t_1 TarvoSource_b_3 ", names(m));
    EXPECT_TRUE(log.has("DEBUG: drop TarvoSource_b_2")) << log.text();
    EXPECT_TRUE(log.has("DEBUG: drop TarvoSource_t_2"));
    EXPECT_EQ(4u, repo.sources.size());
    m.dropBuildSources(std::weak_ptr<Build>());
    EXPECT_EQ(4u, m.getSources().size()) << "an expired build drops nothing";

    // Adding the build again puts it last, so its data is expected in apt.back(). The list has one
    // entry for each of the three builds, not one for each of their six sources.
    m.addBuildSources(fetcher, two);
    std::list<SourceManager::AptSource> apt = m.getAptSources();
    ASSERT_EQ(3u, apt.size());
    EXPECT_EQ("r2", apt.back().apt_repository);
    EXPECT_EQ("s2", apt.back().apt_source);
    EXPECT_EQ("prod/", apt.back().location);

    SourceManager empty(&repo);
    std::string text = errorText([&] { empty.getAptSources(); });
    // A position of 0 means that the text starts with class 3. A manager without builds reports an
    // error here and not an empty list.
    EXPECT_EQ(0u, text.find("3: ")) << text;
    EXPECT_NE(std::string::npos, text.find("SourceManager, line 214")) << text;
}

TEST_F(SourceManagerTest, AdditionalSources)
{
    // The / operator binds tighter than +, so the directory path is complete before the quotes are
    // put around it.
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir / "repo/repodata" + "'").c_str()));
    dir.write("repo/repodata/repomd.xml", "<repomd/>");
    // Only the repository index exists on this server; any other request gets a 404.
    HttpServer server([&](const HttpServer::Request& q) {
        HttpServer::Response r;
        if (q.target == "/repo/repodata/repomd.xml")
            r.body = "<repomd/>";
        else
            r.status = 404;
        return r;
    });
    std::string url = server.url("/repo/");
    const std::vector<AdditionalSource> list = {{"repomd", 500, url, "", ""},
                                                {"directory", 500, dir / "pkgs", "", ""},
                                                {"repodata", 10, dir / "repo", "", ""}};
    const char* const warning = "WARNING: additional sources from '--add-source' CLI option and ADD_SOURCE "
                                "from rc file will be ignored.";
    // With useYum at 0 the sources are used and at 1 they are ignored. At 2 the manager's repodata
    // flag decides: false uses them, true ignores them.
    const struct {
        unsigned useYum;
        bool repodata;
        bool used;
    } cases[] = {{2, false, true}, {2, true, false}, {0, true, true}, {1, false, false}};
    for (const auto& c : cases) {
        SourceManager::useYum = c.useYum;
        SourceManager m(&repo);
        m.repodata = c.repodata;
        log.clear();
        EXPECT_EQ("no error", errorText([&] { m.addAdditionalSources(list, dir / "cache"); }));
        EXPECT_EQ(c.used ? 3u : 0u, m.getSources().size()) << c.useYum << c.repodata;
        EXPECT_EQ(!c.used, log.has(warning)) << c.useYum << c.repodata;
        if (c.used) {
            // The sources must follow the order of the list: the "repomd" entry gives a
            // SourceRepodata, then "directory" gives a SourceDirectory.
            auto it = m.getSources().begin();
            EXPECT_TRUE(dynamic_cast<SourceRepodata*>(it->get()));
            EXPECT_TRUE(dynamic_cast<SourceDirectory*>((++it)->get()));
            std::string key = url;
            // Rebuilds the cache directory's name from the address: colon, slash and dot each
            // become an underscore, so "://" turns into "___".
            for (char& ch : key)
                if (ch == ':' || ch == '/' || ch == '.')
                    ch = '_';
            EXPECT_TRUE(log.has("target_dir=" + dir / "cache/" + key)) << log.text();
        }
        log.clear();
        m.addAdditionalSources({}, dir / "cache");
        EXPECT_FALSE(log.has(warning)) << "an empty list is ignored silently";
    }

    // Credentials in the address stay out of the cache directory's name.
    {
        SourceManager::useYum = 0;
        SourceManager m(&repo);
        log.clear();
        std::string withPassword = "http://user:pa55word@" + url.substr(7);
        m.addAdditionalSources({{"repodata", 1, withPassword, "", ""}}, dir / "cache");
        std::string key = url;
        for (char& ch : key)
            if (ch == ':' || ch == '/' || ch == '.')
                ch = '_';
        EXPECT_TRUE(log.has("target_dir=" + dir / "cache/" + key)) << log.text();
        EXPECT_FALSE(log.has("pa55word")) << log.text();
    }

    SourceManager::useYum = 2;
    SourceManager m(&repo);
    // Entries are taken one by one: the first directory is added, the unknown type "yum" throws,
    // and the third entry is not reached. Nothing is rolled back, hence one source at the end.
    std::vector<AdditionalSource> bad = {{"directory", 1, dir / "pkgs", "", ""}, {"yum", 1, url, "", ""},
                                         {"directory", 1, dir / "more", "", ""}};
    EXPECT_EQ("2: You specified an additional source incorrectly.\n",
              errorText([&] { m.addAdditionalSources(bad, dir / "cache"); }));
    EXPECT_TRUE(log.has("Incorrect additional source type: yum"));
    EXPECT_EQ(1u, m.getSources().size()) << "the sources before the bad one stay";
}

TEST_F(SourceManagerTest, BuildWideSettings)
{
    SourceManager m(&repo);
    m.setPortsArchive("a/2/ports.tgz", "2");
    m.setPortsArchive("a/10/ports.tgz", "10");
    EXPECT_EQ("a/2/ports.tgz", m.getPortsArchive());
    m.setPortsArchive("a/3/ports.tgz", "3");
    EXPECT_EQ("3", m.getPortsArchiveVersion());

    m.setPortOptions("php", {{"x", "1"}});
    log.clear();
    m.setPortOptions("php", {{"x", "1"}});
    // Setting identical options again is silent.
    EXPECT_EQ("", log.text());
    // Differing options cause a warning and no error, and the first ones stay in force: the port
    // still has x=1 afterwards.
    m.setPortOptions("php", {});
    EXPECT_TRUE(log.has("Warning: Options for port is differ: \"php:(x=1) from previous config and \"php:(empty) "
                        "try set now."))
        << log.text();
    EXPECT_EQ((SourceManager::options_t{{"x", "1"}}), m.getPortOptions().at("php"));

    m.setOsTemplateName("centos");
    // Repeating the same name is accepted; only a different one is an error, and its text shows
    // both names.
    m.setOsTemplateName("centos");
    EXPECT_EQ("1: OS template name is already defined as centos (try set name debian)\n",
              errorText([&] { m.setOsTemplateName("debian"); }));

    std::list<std::string> names;
    // The first occurrence fixes the place, so a, b, a, c, b comes out as a, b, c.
    for (const char* n : {"a", "b", "a", "c", "b"})
        addUnique(names, n);
    EXPECT_EQ((std::list<std::string>{"a", "b", "c"}), names);
}

} // namespace

namespace {

// Reading the installed packages reports progress into the shared-memory
// record: inside the sandbox only.
TEST(SourceManagerSandboxedTest, TheInstalledPackagesAreReadAgain)
{
    LogCapture log;
    TempDir dir;
    // Every rpm command of the test carries this database path, so the packages of the machine
    // running it are neither read nor changed.
    std::string rpm = "rpm --dbpath " + fixtures::quote(dir / "db");
    fixtures::run("mkdir -p " + fixtures::quote(dir / "db") + " && " + rpm + " --initdb");
    fixtures::RpmSpec foo;
    foo.name = "foo";
    std::string file = fixtures::buildRpm(dir, foo);

    Repository repo;
    SourceSysRPM system(&repo, rpm, dir / "cache");
    // A first read of the empty database comes before the installation, so the package can only
    // appear through the later reload.
    system.ensureBriefRead();
    ASSERT_TRUE(repo.pkgList.empty());
    // --justdb records the package without unpacking its files, and --nodeps ignores its
    // requirements.
    fixtures::run(rpm + " -i --justdb --nodeps " + fixtures::quote(file));
    SourceManager manager(&repo);
    // The manager was given only the repository; the system source is already registered there.
    manager.reloadSystemRpmSource();
    ASSERT_EQ(1u, repo.pkgList.size());
    EXPECT_STREQ("foo", repo.pkgList.front()->getName());
    EXPECT_EQ(Package::INSTALLED, repo.pkgList.front()->getType());

    Repository other;
    SourceManager without(&other);
    // Without a system source in the repository the reload does nothing and must not fail.
    without.reloadSystemRpmSource();
    EXPECT_TRUE(other.pkgList.empty());
    // The test frees the packages itself, both those dropped by the reload and those still listed.
    for (Package* p : repo.droppedPackages)
        delete p;
    for (Package* p : repo.pkgList)
        delete p;
    repo.pkgList.clear();
}

} // namespace
