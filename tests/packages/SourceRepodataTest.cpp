/*
 * Runs SourceRepodata against a repository indexed by createrepo_c and against small ones written
 * by hand. Constructing a source reads repomd.xml and learns where the two lists are; the brief
 * read then makes packages from the primary list, the full read adds files from the file list, and
 * download fetches a package and checks it. The tests follow this order over HTTP or from a
 * directory, then break one stage at a time and check the error, the log, the leftover files and
 * the read state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "PackageFixtures.h"
#include "SourceFixtures.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "packages/DependencyFile.h"
#include "packages/SourceRepodata.h"
#include "packages/Version.h"

namespace {

using fixtures::OwningRepository;

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Three packages built by rpmbuild, indexed by createrepo_c once for all tests.
class RepodataRepository {
public:
    TempDir dir;
    std::string root;

    // Builds two packages, foo and bar, and indexes the directory that holds them. foo brings a
    // directory, a file with two blanks in its name and a ghost entry, so that the file list has
    // one of each kind. bar brings an epoch, a conflict and an obsoletes entry.
    RepodataRepository()
    {
        root = dir / "repo";
        fixtures::RpmSpec foo;
        foo.name = "foo";
        foo.requires = {"bar >= 2.0", "/bin/sh"};
        foo.provides = {"foo-feature = 1"};
        foo.install = "mkdir -p %{buildroot}/usr/share/foo && echo x > '%{buildroot}/usr/share/foo/a  b'";
        foo.files = {"%dir /usr/share/foo", "\"/usr/share/foo/a  b\"", "%ghost /usr/share/foo/cache"};
        fixtures::RpmSpec bar;
        bar.name = "bar";
        bar.version = "2.0";
        bar.epoch = "1";
        bar.conflicts = {"foo < 0.5"};
        bar.obsoletes = {"oldbar"};
        fixtures::run("mkdir -p " + fixtures::quote(root + "/pkgs"));
        for (const fixtures::RpmSpec& spec : {foo, bar})
            fixtures::run("cp " + fixtures::quote(fixtures::buildRpm(dir, spec)) + " " +
                          fixtures::quote(root + "/pkgs/"));
        // Simple file names leave the checksum out of the list names, which makes hrefs such as
        // repodata/primary.xml.gz predictable, and gzip is requested explicitly so that the suffix
        // does not depend on the tool's default.
        fixtures::run("createrepo_c --compress-type gz --no-database --simple-md-filenames " +
                      fixtures::quote(root));
    }
};

// The static local is built at the first call and kept until the program ends, so rpmbuild and
// createrepo_c run once. Tests share the result and must not change it; one that needs damage
// works on a copy.
RepodataRepository& sharedRepository()
{
    static RepodataRepository repo;
    return repo;
}

class SourceRepodataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
    }
    void TearDown() override { Log::reset(); }

    // Holds the download targets. The test framework makes a new fixture object for each test, so
    // no test finds files fetched by another.
    TempDir cache;
};

TEST_F(SourceRepodataTest, ReadsACreaterepoRepositoryOverHttpAndFromADirectory)
{
    RepodataRepository& built = sharedRepository();
    HttpServer server(fixtures::serveDirectory(built.root));
    // The same checks run for both kinds of location. A leading slash in the url marks the
    // directory, and the later conditions on url[0] rely on that.
    for (const std::string& url : {server.url("/"), built.root + "/"}) {
        OwningRepository r;
        // r is new here, so its list of sources is empty and the name depends on the comparison
        // alone: t0 for HTTP and t1 for the directory. The second run therefore can't pass with
        // files left by the first.
        std::string target = cache / ("t" + std::to_string(r.sources.size() + (url[0] == '/')));
        SourceRepodata* source = r.add(new SourceRepodata(&r.repo, url, "", "", target));
        // Both hrefs are known before any read is asked for, because the constructor has already
        // read the index.
        EXPECT_EQ("repodata/primary.xml.gz", source->getPrimaryHref());
        EXPECT_EQ("repodata/filelists.xml.gz", source->getFilelistsHref());
        EXPECT_TRUE(source->needsDownload());
        source->ensureBriefRead();
        ASSERT_EQ(2u, r.packagesOf(source).size()) << url;
        const Package* foo = r.find("foo");
        const Package* bar = r.find("bar");
        ASSERT_TRUE(foo && bar);
        EXPECT_EQ(Package::OFFERED, foo->getType());
        EXPECT_EQ("1.0-1", foo->getVersion()->toString());
        EXPECT_EQ("1:2.0-1", bar->getVersion()->toString());
        EXPECT_STREQ("noarch", foo->getArch());
        EXPECT_EQ("pkgs/foo-1.0-1.noarch.rpm", foo->getFileName());
        EXPECT_GT(foo->size, 0);
        EXPECT_GT(foo->getBuildTime(), 0u);
        std::vector<std::string> requires = fixtures::dependencyTexts(foo->requires);
        // createrepo_c writes epoch 0 into versioned entries; it is kept.
        EXPECT_TRUE(has(requires, "bar >= 0:2.0")) << ::testing::PrintToString(requires);
        EXPECT_TRUE(has(requires, "/bin/sh"));
        // rpmbuild adds requirements on features of rpm itself, written as rpmlib(...). The source
        // must drop them, as they name no package that could be installed. Inside this loop r is
        // the text, not the repository.
        for (const std::string& r : requires)
            EXPECT_EQ(std::string::npos, r.find("rpmlib(")) << r;
        EXPECT_TRUE(has(fixtures::dependencyTexts(foo->provides), "foo-feature = 0:1"))
            << ::testing::PrintToString(fixtures::dependencyTexts(foo->provides));
        EXPECT_TRUE(has(fixtures::dependencyTexts(bar->conflicts), "foo < 0:0.5"));
        EXPECT_TRUE(has(fixtures::dependencyTexts(bar->obsoletes), "oldbar"));

        source->ensureFullRead();
        std::map<std::string, int> files;
        // File entries join the provides of the package during the full read. asFile gives null
        // for an ordinary dependency, so the map holds paths alone, each with its mode.
        for (const dependency_ptr& d : foo->provides)
            if (const DependencyFile* f = d->asFile())
                files[d->getName()] = f->mode;
        // The directory, the plain file and the ghost entry each come out with a mode of their
        // own, which is how they are told apart after the read.
        EXPECT_EQ(16384, files["/usr/share/foo"]);
        EXPECT_EQ(0, files["/usr/share/foo/a  b"]) << "white space of a path is kept";
        EXPECT_EQ(40960, files["/usr/share/foo/cache"]);
        EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());

        // Downloading changes the name that the package reports: before it is the href relative to
        // the repository, afterwards a path that can be opened. Comparing checksums shows that
        // this path leads to the same bytes.
        source->download(foo);
        EXPECT_EQ(md5FileHex(built.root + "/pkgs/foo-1.0-1.noarch.rpm"), md5FileHex(foo->getFileName()));
        if (url[0] != '/') {
            EXPECT_EQ(0u, foo->getFileName().find(target)) << foo->getFileName();
        }
    }
}

TEST_F(SourceRepodataTest, APackageChangedAfterIndexingIsRefusedByItsChecksum)
{
    RepodataRepository& built = sharedRepository();
    // The damage goes into a copy, since the built repository is shared with the other tests.
    TempDir copy;
    fixtures::run("cp -a " + fixtures::quote(built.root) + " " + fixtures::quote(copy / "repo"));
    std::string rpm = copy / "repo/pkgs/bar-2.0-1.noarch.rpm";
    std::string bytes = readFile(rpm);
    // Flips one bit of the tenth byte from the end. The length stays as indexed, so a check of the
    // size alone would let the file through.
    bytes[bytes.size() - 10] ^= 1;
    copy.write("repo/pkgs/bar-2.0-1.noarch.rpm", bytes);

    HttpServer server(fixtures::serveDirectory(copy / "repo"));
    for (const std::string& url : {server.url("/"), copy / "repo/"}) {
        OwningRepository r;
        std::string target = cache / (url[0] == '/' ? "local" : "http");
        SourceRepodata* source = r.add(new SourceRepodata(&r.repo, url, "", "", target));
        source->ensureBriefRead();
        const Package* bar = r.find("bar");
        ASSERT_TRUE(bar);
        try {
            source->download(bar);
            FAIL() << "a changed package was accepted";
        } catch (error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class);
            EXPECT_NE(std::string::npos, e.getText().find("pkgs/bar-2.0-1.noarch.rpm")) << e.getText();
            EXPECT_NE(std::string::npos, e.getText().find(url)) << e.getText();
        }
        // A refused download leaves the package with its relative name, so nothing later can
        // mistake the changed file for a fetched one.
        EXPECT_EQ("pkgs/bar-2.0-1.noarch.rpm", bar->getFileName());
        // What happens to the refused file depends on who owns it. In a directory it is the
        // repository's own file and must stay as it was, while over HTTP it is a copy below the
        // target and must be gone.
        if (url[0] == '/') {
            EXPECT_EQ(bytes, readFile(rpm)) << "a file of a local repository stays";
        } else {
            EXPECT_EQ(0u, fixtures::filesUnder(target).count("pkgs/bar-2.0-1.noarch.rpm"));
        }
        const Package* foo = r.find("foo");
        // One refusal must not spoil the source: another package of the same repository still
        // downloads.
        source->download(foo);
        EXPECT_NE("pkgs/foo-1.0-1.noarch.rpm", foo->getFileName()) << "an intact package is taken";
    }
}

// A repository written by hand: repomd.xml naming the two lists.
struct HandRepository {
    TempDir dir;
    // Writes the index and both lists. gz decides the suffix in the hrefs and the packing
    // together, so the two always match. The index starts with an entry of type "other" whose file
    // is never written, so a source that tried to open it would fail.
    void write(const std::string& primary, const std::string& filelists, bool gz = true)
    {
        std::string p = gz ? "repodata/p.xml.gz" : "repodata/p.xml";
        std::string f = gz ? "repodata/f.xml.gz" : "repodata/f.xml";
        fixtures::run("mkdir -p " + fixtures::quote(dir / "repodata"));
        dir.write("repodata/repomd.xml",
                  "<repomd><data type=\"other\"><location href=\"repodata/o.xml.gz\"/></data>"
                  "<data type=\"primary\"><location href=\"" + p + "\"/></data>"
                  "<data type=\"filelists\"><location href=\"" + f + "\"/></data></repomd>");
        dir.write(p, gz ? fixtures::gzipped(primary) : primary);
        dir.write(f, gz ? fixtures::gzipped(filelists) : filelists);
    }
    // The path is absolute and ends in a slash, so the source reads the directory itself and hrefs
    // can be appended directly.
    std::string url() const { return dir.path() + "/"; }
};

// Makes one package element on a single line. The texts go in as they are, without escaping, so a
// caller who wants "b&c" has to pass "b&amp;c", and version, format and extra must be finished XML
// or empty. The size 10 and the times 5 and 7 are fixed, and tests look for them.
std::string package(const std::string& name, const std::string& checksum, const std::string& version,
                    const std::string& format, const std::string& extra = "")
{
    return "<package type=\"rpm\"><name>" + name + "</name><arch>x86_64</arch>" + version +
           "<checksum type=\"sha256\" pkgid=\"YES\">" + checksum + "</checksum>"
           "<size package=\"10\"/><time file=\"5\" build=\"7\"/><location href=\"" + name + ".rpm\"/>" + extra +
           format + "</package>\n";
}

// The declaration and the root tag take one line each, so the first package starts on row 3 and,
// as each package ends its line, whatever follows it on row 4. The rows expected in the error
// cases count on this.
std::string primary(const std::string& packages)
{
    return "<?xml version=\"1.0\"?>\n<metadata xmlns:rpm=\"x\" packages=\"1\">\n" + packages + "</metadata>\n";
}

const std::string V1 = "<version epoch=\"0\" ver=\"1.0\" rel=\"1\"/>";

TEST_F(SourceRepodataTest, VersionsAndDependencyTexts)
{
    HandRepository h;
    // Both packages have epoch 0, and foo's release is empty. The entries of foo cover each
    // comparison, an entry with no flags, and one rpmlib entry.
    h.write(primary(package("samba", "c1", V1, "<format/>") +
                    package("foo", "c2", "<version epoch=\"0\" ver=\"1.0\" rel=\"\"/>",
                            "<format><rpm:requires>"
                            "<rpm:entry name=\"a\" flags=\"GE\" epoch=\"1\" ver=\"2.0\" rel=\"3\"/>"
                            "<rpm:entry name=\"b\" flags=\"EQ\" ver=\"2.0\" rel=\"\"/>"
                            "<rpm:entry name=\"c\" ver=\"9\" pre=\"1\"/>"
                            "<rpm:entry name=\"rpmlib(PayloadIsXz)\" flags=\"LE\" ver=\"5.2\" rel=\"1\"/>"
                            "<rpm:entry name=\"d\" flags=\"LT\" ver=\"1\" rel=\"1\"/>"
                            "<rpm:entry name=\"e\" flags=\"GT\" ver=\"1\" rel=\"1\"/>"
                            "<rpm:entry name=\"f\" flags=\"LE\" ver=\"1\" rel=\"1\"/>"
                            "</rpm:requires></format>")),
            "<filelists/>");
    // Only the first system makes the epoch 0 of samba visible, as "0:1.0-1". On the other CentOS
    // release and on Debian it is left out, and foo, with the same epoch, shows none on any of the
    // three.
    const struct {
        Opsys system;
        const char* sambaVersion;
    } systems[] = {
        {Opsys("Linux", "CentOS", "5.11", "x86_64", ""), "0:1.0-1"},
        {Opsys("Linux", "CentOS", "7.2", "x86_64", ""), "1.0-1"},
        {Opsys("Linux", "Debian", "5.0", "x86_64", ""), "1.0-1"},
    };
    for (const auto& s : systems) {
        OwningRepository r;
        SourceRepodata* source = r.add(new SourceRepodata(&r.repo, h.url(), "", "", cache / "t", s.system));
        source->ensureBriefRead();
        EXPECT_EQ(s.sambaVersion, r.find("samba")->getVersion()->toString()) << s.system->version;
        const Package* foo = r.find("foo");
        EXPECT_EQ("1.0", foo->getVersion()->toString());
        // Seven entries give six texts, because the rpmlib one is dropped. An empty release leaves
        // no dash, as in "b = 2.0", and without flags the version is ignored, so c is a bare name
        // although its entry says 9.
        EXPECT_EQ((std::vector<std::string>{"a >= 1:2.0-3", "b = 2.0", "c", "d < 1-1", "e > 1-1", "f <= 1-1"}),
                  fixtures::dependencyTexts(foo->requires));
        // The file time of the entry becomes the install time and the build time stays itself. The
        // different values 5 and 7 would reveal a swap.
        EXPECT_EQ(5u, static_cast<unsigned>(foo->installTime));
        EXPECT_EQ(7u, foo->getBuildTime());
    }
    OwningRepository r;
    SourceRepodata* source = r.add(new SourceRepodata(&r.repo, h.url(), "", "", cache / "t"));
    TiXmlDocument entry;
    entry.Parse("<rpm:entry name=\"foo\" flags=\"EQ\" ver=\"2.0\" rel=\"\"/>");
    // The text made from an entry keeps the dash of an empty release. Entry b above has the same
    // form but was printed after being read as a dependency, and there the dash is gone. No read
    // is needed before this call.
    EXPECT_EQ("foo = 2.0-", source->dependencyText(entry.RootElement()));
}

// Names in the order of provides, with dependencies that are not files left out.
std::vector<std::string> fileNames(const Package* p)
{
    std::vector<std::string> names;
    for (const dependency_ptr& d : p->provides)
        if (d->asFile())
            names.push_back(d->getName());
    return names;
}

TEST_F(SourceRepodataTest, EntitiesCommentsAndRepeatedChecksums)
{
    // "b&c" takes entities, a comment and UTF-8 in both lists; "dup" repeats
    // foo's checksum later in the list, so the file list's entry is its; "long"
    // has a checksum longer than a key block, kept apart from the others'.
    HandRepository h;
    const std::string longSum(70000, 'z');
    // The file list names its packages in another order than the primary list, so files can only
    // reach the right package through the checksum. The name has to agree as well, and for b&c it
    // does so only once the entity is decoded.
    h.write(primary(package("foo", "c1", V1, "<format/>") + package("long", longSum, V1, "<format/>") +
                    package("b&amp;c", "c2", V1,
                            "<format><!-- x --><rpm:provides><rpm:entry name=\"caf\xC3\xA9\" flags=\"EQ\" "
                            "ver=\"1\" rel=\"1\"/><rpm:entry name=\"x&gt;\"/></rpm:provides></format>") +
                    package("dup", "c1", V1, "<format/>")),
            "<filelists><package pkgid=\"c2\" name=\"b&amp;c\"><file>/a &amp;  b</file><file>/caf\xC3\xA9</file>"
            "</package>\n<package pkgid=\"c1\" name=\"dup\"><file> /d</file></package><package pkgid=\"" +
                longSum + "\" name=\"long\"><file>/l</file></package></filelists>");
    OwningRepository r;
    SourceRepodata* source = r.add(new SourceRepodata(&r.repo, h.url(), "", "", cache / "t"));
    source->ensureBriefRead();
    source->ensureFullRead();
    const Package* bc = r.find("b&c");
    ASSERT_TRUE(bc);
    EXPECT_EQ("b&c.rpm", bc->getFileName());
    // The files follow the provides of the primary list. Entities are decoded in both, but the two
    // blanks in the path survive, since condensing them would name a different file.
    EXPECT_EQ((std::vector<std::string>{"caf\xC3\xA9 = 1-1", "x>", "/a &  b", "/caf\xC3\xA9"}),
              fixtures::dependencyTexts(bc->provides));
    EXPECT_EQ((std::vector<std::string>{" /d"}), fileNames(r.find("dup")));
    EXPECT_TRUE(fileNames(r.find("foo")).empty());
    EXPECT_EQ((std::vector<std::string>{"/l"}), fileNames(r.find("long")));
}

// Runs f and names the kind of exception in front of its text: "error 4: ..." for the program's
// own errors, "parse_err 3:5: ..." with row and column for broken XML, and "err 1: ..." for XML
// that lacks something expected. Any other exception passes through and fails the test.
std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (error& e) {
        return "error " + std::to_string(e.e_class) + ": " + e.getText();
    } catch (tinybind::parse_err& e) {
        return "parse_err " + std::to_string(e.row) + ":" + std::to_string(e.col) + ": " + e.message;
    } catch (tinybind::err& e) {
        return "err " + std::to_string(e.code) + ": " + e.message;
    }
    return "no error";
}

TEST_F(SourceRepodataTest, MalformedListsEndInTheirErrorsAndLeaveNoFiles)
{
    const std::string good = package("foo", "c1", V1, "<format/>");
    const std::string goodFiles = "<filelists><package pkgid=\"c1\" name=\"foo\"><file>/a</file></package></filelists>";
    // full selects the read that has to fail. The cuts are counted in characters: the two header
    // lines of the primary list take 60, so 80 ends right after the first package's start tag on
    // row 3, and 50 characters of the file list end inside the text of its file element on row 1.
    struct Case {
        const char* what;
        std::string primary, filelists;
        bool gz;
        bool full;
        std::string expected; // the start of the error text
        std::string contains;
    } cases[] = {
        {"truncated primary gzip", "", goodFiles, true, false, "error 4: ", "Unable to extract the file "},
        {"truncated file list gzip", primary(good), "", true, true, "error 1: ", "Unable to extract the file "},
        {"primary cut mid-element", primary(good).substr(0, 80), goodFiles, true, false, "parse_err 3:", ""},
        {"no format", primary(package("foo", "c1", V1, "")), goodFiles, false, false,
         "err 1: There is no child element 'format' in tag 'package'", ""},
        {"no version", primary("<package><name>foo</name></package>"), goodFiles, false, false,
         "err 1: There is no child element 'version' in tag 'package'", ""},
        {"no location href",
         primary("<package><name>foo</name>" + V1 + "<arch/><checksum>c</checksum><size package=\"1\"/>"
                 "<time file=\"1\" build=\"1\"/><location/><format/></package>"),
         goodFiles, false, false, "err 1: There is no attribute 'href' in element location (row:3 col:", ""},
        {"bad size", primary(package("foo", "c1", V1, "<format/>").replace(
                         package("foo", "c1", V1, "<format/>").find("10"), 2, "1x")),
         goodFiles, false, false, "error 1: Invalid number format in the file ", "(line 3 column "},
        {"unknown condition",
         primary(package("foo", "c1", V1, "<format><rpm:provides><rpm:entry name=\"x\" flags=\"NE\"/>"
                                          "</rpm:provides></format>")),
         goodFiles, false, false, "error 1: Error in repodata repository '", "Unknown condition 'NE'"},
        {"a blank ending a dependency version",
         primary(package("foo", "c1", V1, "<format><rpm:provides><rpm:entry name=\"samba\" flags=\"EQ\" "
                                          "ver=\"3.0 \" rel=\"1\"/></rpm:provides></format>")),
         goodFiles, false, false, "error 1: Error in repodata repository '",
         "the version part '3.0 ' of the dependency 'samba' contains a blank."},
        {"a blank inside a dependency release",
         primary(package("foo", "c1", V1, "<format><rpm:requires><rpm:entry name=\"bar\" flags=\"GE\" "
                                          "ver=\"1\" rel=\"1 2\"/></rpm:requires></format>")),
         goodFiles, false, false, "error 1: Error in repodata repository '", "the version part '1 2' of"},
        {"dependency without a name",
         primary(package("foo", "c1", V1, "<format><rpm:requires><rpm:entry flags=\"EQ\"/></rpm:requires></format>")),
         goodFiles, false, false, "error 1: Error in repodata repository '", "A dependency name is missing."},
        {"unknown pkgid", primary(good), "<filelists><package pkgid=\"zz\" name=\"foo\"/></filelists>", false, true,
         "error 1: The repodata configuration files repodata/p.xml and repodata/f.xml", ""},
        {"other name", primary(good), "<filelists><package pkgid=\"c1\" name=\"bar\"/></filelists>", false, true,
         "error 1: The repodata configuration files repodata/p.xml and repodata/f.xml", ""},
        {"file list cut mid-element", primary(good), goodFiles.substr(0, 50), false, true, "parse_err 1:", ""},
        {"unsafe location", primary(package("../../etc/x", "c1", V1, "<format/>")), goodFiles, false, false,
         "error 1: The update source names the file ../../etc/x.rpm", ""},
        // Children that TinyXML reads as unknown nodes, not elements.
        {"primary child <1/>", primary(good + "<1/>"), goodFiles, false, false, "error 1: The repodata list ",
         "/repodata/p.xml holds markup that is not an element (line 4 column 1)."},
        {"primary child <,p/>", primary(good + "<,p/>"), goodFiles, true, false, "error 1: The repodata list ",
         " holds markup that is not an element (line 4 column 1)."},
        {"primary child < p/>", primary("  < p/>" + good), goodFiles, false, false, "error 1: The repodata list ",
         "/repodata/p.xml holds markup that is not an element (line 3 column 3)."},
        {"file list child <1/>", primary(good), "<filelists>\n<1/></filelists>", false, true,
         "error 1: The repodata list ", "/repodata/f.xml holds markup that is not an element (line 2 column 1)."},
        {"file list child <,p/>", primary(good), "<filelists><,p/>" + goodFiles.substr(11), true, true,
         "error 1: The repodata list ", " holds markup that is not an element (line 1 column 12)."},
        {"file list child < p/>", primary(good), goodFiles.substr(0, 11) + "\n < p/></filelists>", false, true,
         "error 1: The repodata list ", "/repodata/f.xml holds markup that is not an element (line 2 column 2)."},
    };
    // The cut gzip streams: real streams of real lists, cut in half.
    std::string packedPrimary = fixtures::gzipped(primary(good) + std::string(4000, ' '));
    std::string packedFiles = fixtures::gzipped(goodFiles + std::string(4000, ' '));
    for (Case& c : cases) {
        HandRepository h;
        h.write(c.primary, c.filelists, c.gz);
        // An empty list in the table asks for a gzip stream cut in half, which replaces the file
        // just written. These cases have gz set, so the name matches the href in the index.
        if (c.primary.empty())
            h.dir.write("repodata/p.xml.gz", packedPrimary.substr(0, packedPrimary.size() / 2));
        if (c.filelists.empty())
            h.dir.write("repodata/f.xml.gz", packedFiles.substr(0, packedFiles.size() / 2));
        // Taken after the last write, so any difference at the end comes from the reads, such as
        // an unpacked list left beside the packed one.
        std::set<std::string> before = fixtures::filesUnder(h.dir.path());
        OwningRepository r;
        SourceRepodata* source = r.add(new SourceRepodata(&r.repo, h.url(), "", "", cache / "t"));
        // A case about the file list needs the packages from the primary list first. This read is
        // outside errorText, so a failure here ends the test and is not taken for the expected
        // one.
        if (c.full)
            source->ensureBriefRead();
        // Starts capturing after the preparing read, directly before the one that fails.
        LogCapture log;
        std::string text = errorText([&] { c.full ? source->ensureFullRead() : source->ensureBriefRead(); });
        // These two kinds carry no file name in their text, so the log has to name the list and
        // the line. The blank in "err " matters: without it the program's own errors, which begin
        // with "error ", would match as well.
        if (text.compare(0, 4, "err ") == 0 || text.compare(0, 9, "parse_err") == 0) {
            EXPECT_TRUE(log.has("Error in the repodata list " + h.dir.path() + "/repodata/")) << c.what;
            EXPECT_TRUE(log.has(" (line ")) << c.what << ": " << log.text();
        }
        EXPECT_EQ(0u, text.find(c.expected)) << c.what << ": " << text;
        // Where a case gives nothing for this part, find returns 0 and the check passes.
        EXPECT_NE(std::string::npos, text.find(c.contains)) << c.what << ": " << text;
        EXPECT_EQ(before, fixtures::filesUnder(h.dir.path())) << c.what;
        // The lists must not stay in the target after a failure, whether they were fetched or
        // unpacked there.
        EXPECT_TRUE(fixtures::filesUnder(cache / "t").empty()) << c.what;
        EXPECT_FALSE(fixtures::fileExists("/tmp/quillomat_tmp_primary") ||
                     fixtures::fileExists("/tmp/quillomat_tmp_filelist"))
            << c.what;
        // The file list is read with condensing off for paths. An exception in the middle must
        // still restore the switch, or later XML reads in the process would behave differently.
        EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed()) << c.what;
        // The read that failed must not be recorded as done, so asking again would read again
        // instead of working with half a list.
        EXPECT_FALSE(c.full ? source->isFullRead() : source->isBriefRead()) << c.what;
    }
}

TEST_F(SourceRepodataTest, IndexFailures)
{
    HandRepository h;
    // Both lists are valid and empty, so what fails below can only be the index, which each round
    // overwrites.
    h.write(primary(""), "<filelists/>");
    const std::pair<const char*, std::string> cases[] = {
        {"<repomd><data type=\"primary\"/></repomd>", "err 1: There is no child element 'location' in tag 'data'"},
        {"<repomd><data type=\"primary\"><location/></data></repomd>", "err 1: There is no attribute 'href'"},
        {"<repodata/>", "err 1: Root element name not match"},
        {"<repomd><data type=\"primary\"><location href=\"../p.xml.gz\"/></data></repomd>",
         "error 1: The update source names the file ../p.xml.gz"},
    };
    for (const auto& c : cases) {
        h.dir.write("repodata/repomd.xml", c.first);
        OwningRepository r;
        // Constructing the source is enough to get the error. The exception leaves before add is
        // called, so the repository owns no source in these rounds.
        std::string text = errorText([&] { r.add(new SourceRepodata(&r.repo, h.url(), "", "", cache / "t")); });
        EXPECT_EQ(0u, text.find(c.second)) << text;
    }
    // An index that names neither list is accepted by the constructor. The hrefs are then empty
    // strings, which callers must be ready for.
    h.dir.write("repodata/repomd.xml", "<repomd><data type=\"other\"><location href=\"o\"/></data></repomd>");
    OwningRepository r;
    SourceRepodata* source = r.add(new SourceRepodata(&r.repo, h.url(), "", "", cache / "t"));
    EXPECT_EQ("", source->getPrimaryHref());
    EXPECT_EQ("", source->getFilelistsHref());
}

} // namespace
