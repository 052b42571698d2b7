/*
 * Checks how packages print, store their architecture, file name and digest, hold and match
 * dependencies, and come to life from a file name or an XML element. Tests either construct a
 * package directly or take one from createPackageObject() or createFromXml(), whose raw results
 * the caller owns and wraps in a unique_ptr. Packages and dependencies are mostly compared through
 * their printed text. Failures are told apart by the class and message of the thrown error, and
 * the last test reads facts from a file on disk.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <memory>
#include <sstream>
#include <string>

#include "fetch/tinybind.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Version.h"
#include "support/TempDir.h"

namespace {

std::string printed(const Package& p)
{
    std::ostringstream out;
    out << p;
    return out.str();
}

// The pointer is dereferenced, so don't pass the empty result that a getter gives for an index out
// of range.
std::string printed(const dependency_ptr& d)
{
    std::ostringstream out;
    out << *d;
    return out.str();
}

// A parsed "package" element; the document lives as long as the object.
struct Element {
    TiXmlDocument doc;
    explicit Element(const std::string& xml) { doc.Parse(xml.c_str()); }
    const TiXmlElement* get() const { return doc.RootElement(); }
};

// Each hex digit occurs twice in a fixed order, so a digest that swaps or drops digits doesn't
// read back equal.
const char* const MD5 = "0123456789abcdef0123456789abcdef";

} // namespace

TEST(PackageTest, PrintsAndNamesItsFile)
{
    // Until an architecture is set the printed form has no suffix; setting an empty one counts as
    // noarch and adds it.
    Package p("foo", "2:1.0-1");
    EXPECT_EQ("foo-2:1.0-1", printed(p));
    p.setArch("");
    EXPECT_EQ("foo-2:1.0-1.noarch", printed(p));
    // With no file name set, the getter builds one from name, epoch and version and leaves the
    // release out: 2:1.0-1 gives foo-2:1.0. It is called again after the field check to show that
    // the result doesn't depend on a stored value.
    EXPECT_EQ("foo-2:1.0", p.getFileName());
    EXPECT_TRUE(p.fileName.empty()) << "a const getter interns nothing";
    EXPECT_EQ("foo-2:1.0", p.getFileName());
    p.setFileName("/srv/foo.rpm");
    EXPECT_EQ("/srv/foo.rpm", p.getFileName());

    // The cast selects the constructor that takes a Version pointer. Such a package still prints
    // and names itself, but asking for its version throws.
    Package noVersion("bar", static_cast<Version*>(nullptr));
    EXPECT_EQ("bar", printed(noVersion));
    EXPECT_EQ("bar-(no version)", noVersion.getFileName());
    EXPECT_THROW(noVersion.getVersion(), error);
}

// Arches compare by pointer: each must be the pool's copy of its own text,
// whatever arches came before it.
TEST(PackageTest, ArchIsThePooledCopyOfItsText)
{
    // The order matters: x86_64 returns after noarch and after x86, which is its prefix, and
    // x86_64_v2 extends it. A lookup that matched prefixes or reused the previous answer would
    // give the wrong pointer for one of these.
    const struct {
        const char* set;
        const char* read;
    } cases[] = {
        {"x86_64", "x86_64"}, {"noarch", "noarch"}, {"x86_64", "x86_64"}, {"i686", "i686"},
        {"x86", "x86"},       {"x86_64", "x86_64"}, {"", "noarch"},       {"i686", "i686"},
        {"i686", "i686"},     {"x86_64_v2", "x86_64_v2"},
    };
    for (const auto& c : cases) {
        Package p("foo", "1.0");
        p.setArch(c.set);
        // Comparing two char pointers with EXPECT_EQ compares addresses, so equal text in a
        // separate copy would fail here.
        EXPECT_EQ(StringPool::intern(c.read), p.arch) << c.set;
    }
}

TEST(PackageTest, DependencyLists)
{
    Package p("foo", "1.0-1");
    // Requirements on rpmlib( features and empty texts are dropped on adding, so they take up no
    // index and the list below starts with bar.
    p.addRequire("rpmlib(CompressedFileNames) <= 3.0.4-1");
    p.addRequire("");
    EXPECT_TRUE(p.requires.empty());

    p.addRequire("bar >= 2");
    p.addRequire("/bin/sh");
    p.addProvide("virt = 3");
    p.addConflict("old < 1");
    p.addObsolete("older");
    ASSERT_EQ(2u, p.requires.size());
    EXPECT_NE(nullptr, p.getRequire(1)->asFile()) << "paths are files";
    EXPECT_EQ("bar >= 2", printed(p.getRequire(0)));
    // A dependency points back to the package it was added to.
    EXPECT_EQ(&p, p.getRequire(0)->owner);
    EXPECT_FALSE(p.getRequire(2));
    EXPECT_FALSE(p.getProvide(1)) << "index equal to the count";
    EXPECT_EQ("old < 1", printed(p.getConflict(0)));
    EXPECT_EQ("older", printed(p.getObsolete(0)));

    // An index past the end is ignored. Removing index 0 then moves /bin/sh from 1 to 0, so
    // indexes taken before a removal are stale.
    p.removeRequire(5);
    p.removeRequire(0);
    ASSERT_EQ(1u, p.requires.size());
    EXPECT_EQ("/bin/sh", printed(p.getRequire(0)));

    Package q("baz", "1");
    // The entry x is gone after the copy, which shows that copying replaces the lists and doesn't
    // append to them.
    q.addRequire("x");
    q.copyDependenciesFrom(p);
    EXPECT_EQ(p.requires, q.requires) << "the same objects, shared";
    EXPECT_EQ(p.provides, q.provides);
    EXPECT_EQ(p.obsoletes, q.obsoletes);
    p.clearDependencies();
    EXPECT_TRUE(p.requires.empty() && p.provides.empty() && p.conflicts.empty() && p.obsoletes.empty());
}

TEST(PackageTest, SelfProvideAndSatisfaction)
{
    Package foo("foo", "1:2.0-3");
    // The self-provide carries the full version with epoch and release.
    EXPECT_EQ("foo = 1:2.0-3", printed(foo.getSelfProvide()));
    EXPECT_EQ(foo.getSelfProvide(), foo.getSelfProvide()) << "made once";

    Package plain("foo", "1.0");
    DependencyLogical wanted("foo = 1.0");
    // providesDependency() looks at the listed provides, while isSatisfiedBy() also accepts the
    // package's own name and version. That is why foo 1.0 meets "foo = 1.0" with an empty list,
    // and fails "foo > 1.0".
    EXPECT_FALSE(plain.providesDependency(&wanted)) << "the self-provide is not a provide";
    EXPECT_TRUE(wanted.isSatisfiedBy(&plain));
    EXPECT_FALSE(DependencyLogical("foo > 1.0").isSatisfiedBy(&plain));

    plain.addProvide("virt = 2");
    EXPECT_TRUE(DependencyLogical("virt >= 1").isSatisfiedBy(&plain));
    // The temporary dependency lives until the end of this statement, long enough for the raw
    // pointer passed to the call.
    EXPECT_TRUE(plain.providesDependency(&*newDependency<DependencyLogical>("virt")));

    Package kernel("kernel", "5.10");
    // A kernel is known by its name or by a provide called kernel; this one has another name and
    // counts through the provide.
    Package kernelFlavour("kernel-default", "5.10");
    kernelFlavour.addProvide("kernel = 5.10");
    EXPECT_TRUE(kernel.isKernel());
    EXPECT_TRUE(kernelFlavour.isKernel());
    EXPECT_FALSE(plain.isKernel());
}

TEST(PackageTest, RequiresPackageThroughResolvers)
{
    Package app("app", "1");
    Package lib("lib", "1");
    Package other("other", "1");
    app.addRequire("lib");
    lib.addProvide("lib = 1");
    // A matching name and provide are not enough: the requirement has to be linked to one of lib's
    // provides with addResolver() first.
    EXPECT_FALSE(app.requiresPackage(&lib));
    app.getRequire(0)->addResolver(lib.getProvide(0));
    EXPECT_TRUE(app.requiresPackage(&lib));
    EXPECT_FALSE(app.requiresPackage(&other));
}

TEST(PackageTest, EvaluatesPropertyReferences)
{
    Package p("ext", "1.0");
    p.setExtCode("abc");
    // An empty value and an unset property differ: [EMPTY] is replaced by nothing, while the unset
    // [X] stays in the text as written.
    p.setProperty("EMPTY", "");
    p.setProperty("LOOP", "[LOOP]");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"no references", "no references"},
        {"cmd [EXT_CODE] [X]", "cmd abc [X]"},
        {"open [EXT_CODE", "open [EXT_CODE"},
        {"[EMPTY][EXT_CODE]", "abc"},
        {"[[EXT_CODE]", "[[EXT_CODE]"},  // the name is "[EXT_CODE"
        {"[LOOP] once", "[LOOP] once"},  // a value is not evaluated again
        {"[EXT_CODE][EXT_CODE]", "abcabc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, p.evaluateString(c.text)) << c.text;
    EXPECT_EQ("abc", p.getExtCode());
    // Read directly, an unset property gives an empty string, so this getter can't tell it from an
    // empty one.
    EXPECT_EQ("", p.getProperty("missing"));
    p.setExtDownloadUrl("http://127.0.0.1/x");
    EXPECT_EQ("http://127.0.0.1/x", p.getExtDownloadUrl());
}

// Names that follow from the package's facts are kept as a rule: each must
// read back exactly as set, also once the arch changes or a path is set.
TEST(PackageTest, FileNamesReadBackAsSet)
{
    struct Case {
        const char* version;
        const char* arch;
        const char* file;
        // True when the name can be rebuilt from name, version and architecture, in which case
        // fileName stays empty. The epoch is left out, so 2:1.0-1 for noarch gives
        // foo-1.0-1.noarch.rpm, and an empty release drops its hyphen. Text ahead of that tail,
        // such as a directory or the a of afoo, doesn't break the rule; another release,
        // architecture or ending does.
        bool byRule;
    } cases[] = {
        {"1.0-1", "x86_64", "Packages/f/foo-1.0-1.x86_64.rpm", true},
        {"2:1.0-1", "noarch", "foo-1.0-1.noarch.rpm", true},
        {"1.0-", "x86_64", "foo-1.0.x86_64.rpm", true},
        {"2:1.0-1", "", "dummy_filename_foo-2:1.0-1.rpm", true},
        {"1.0-1", "x86_64", "foo-1.0-2.x86_64.rpm", false},
        {"1.0-1", "x86_64", "foo-1.0-1.i686.rpm", false},
        {"1.0-1", "x86_64", "afoo-1.0-1.x86_64.rpm", true},
        {"1.0-1", "x86_64", "foo-1.0-1.x86_64.rpm.sig", false},
        {"1.0-1", "x86_64", "foo_1.0-1_x86_64.rpm", false},
        {"1.0-1", "x86_64", "foo-1.0-1.x86_64.deb", false},
    };
    for (const Case& c : cases) {
        RPMPackage p("foo", c.version);
        // The architecture is set before the file name, because the name is judged against the
        // facts known at that moment.
        p.setArch(c.arch);
        p.setFileName(c.file);
        EXPECT_EQ(c.byRule, p.fileName.empty()) << c.file;
        EXPECT_EQ(c.file, p.storedFileName()) << c.file;
        EXPECT_EQ(c.file, p.getFileName()) << c.file;

        RPMPackage moved("foo", c.version);
        moved.setArch(c.arch);
        moved.setFileName(c.file);
        // The name must not follow the new architecture: foo-1.0-1.x86_64.rpm stays as it was set,
        // although the package is now s390x.
        moved.setArch("s390x");
        EXPECT_EQ(c.file, moved.storedFileName()) << c.file;

        RPMPackage downloaded("foo", c.version);
        downloaded.setArch(c.arch);
        downloaded.setFileName(c.file);
        // A path put straight into the field wins over a name kept by rule.
        downloaded.fileName = "/var/cache/x.rpm";
        EXPECT_EQ("/var/cache/x.rpm", downloaded.getFileName());
    }

    // Debian names join the parts with underscores and also omit the epoch: 1:2.3-4 for amd64
    // gives foo_2.3-4_amd64.deb. The last two rows differ in architecture and in separators, so
    // they are stored in full.
    const Case debs[] = {
        {"1:2.3-4", "amd64", "pool/main/f/foo/foo_2.3-4_amd64.deb", true},
        {"2.3+dfsg-1-2", "all", "foo_2.3+dfsg-1-2_all.deb", true},
        {"2.3", "amd64", "foo_2.3_amd64.deb", true},
        {"2.3-4", "amd64", "foo_2.3-4_i386.deb", false},
        {"2.3-4", "amd64", "foo-2.3-4.amd64.deb", false},
    };
    for (const Case& c : debs) {
        std::unique_ptr<Package> p(createPackageObject("foo", c.version, c.file, c.arch));
        EXPECT_EQ(c.byRule, p->fileName.empty()) << c.file;
        EXPECT_EQ(c.file, p->storedFileName()) << c.file;
        // Compares the text, since the row's literal is not the pooled copy.
        EXPECT_STREQ(c.arch, p->arch);
    }
}

TEST(PackageTest, MadeByFileNameEnding)
{
    std::unique_ptr<Package> rpm(createPackageObject("foo", "1.0-1", "foo-1.0-1.noarch.rpm"));
    EXPECT_NE(nullptr, dynamic_cast<RPMPackage*>(rpm.get()));
    EXPECT_EQ("foo-1.0-1.noarch.rpm", rpm->storedFileName());

    std::unique_ptr<Package> deb(createPackageObject("foo", "1.0~rc1", "foo_1.0_all.deb"));
    ASSERT_NE(nullptr, dynamic_cast<DebPackage*>(deb.get()));
    // The ending decides the kind of version as well as the kind of package; Debian ordering puts
    // 1.0~rc1 before 1.0.
    EXPECT_NE(nullptr, dynamic_cast<DebVersion*>(deb->version));

    // The ending alone is enough, with nothing in front of it.
    std::unique_ptr<Package> bare(createPackageObject("foo", "1.0", ".deb"));
    EXPECT_NE(nullptr, dynamic_cast<DebPackage*>(bare.get()));

    // The ending is matched exactly: neither case nor a neighbour counts.
    for (const char* file : {"foo.tar.gz", "rpm", "deb", "foo.RPM", "foo.Deb", "foo.rpm.sig", "foo_deb", ""}) {
        try {
            createPackageObject("foo", "1.0", file);
            ADD_FAILURE() << "accepted " << file;
        } catch (const error& e) {
            // The whole message is compared, including the file name and the closing newline.
            EXPECT_EQ(std::string("Unable to create package object from file ") + file + "\n", e.getText());
            EXPECT_EQ(0, e.e_class);
        }
    }

    Package plain("foo", "1.0");
    try {
        plain.readDetails();
        FAIL() << "a plain package read details";
    } catch (const error& e) {
        // The expected text is looked up by key, so rewording the message doesn't break the test.
        EXPECT_NE(std::string::npos, e.getText().find(Messages().getMessage("err_basepkg_noread")));
    }
}

// A digest set again replaces the first, an all-zero one reads as none.
TEST(PackageTest, DigestIsSetReplacedAndCleared)
{
    Package p("foo", "1.0");
    EXPECT_TRUE(p.md5.isZero());
    EXPECT_EQ(std::string(32, '0'), p.md5.toHex());
    p.setMd5FromHex(MD5);
    EXPECT_EQ(MD5, p.md5.toHex());
    // At each position this digit differs from the one in MD5 (0 against f, 1 against e), so any
    // digit left over from the first digest would show.
    const std::string other = "fedcba9876543210fedcba9876543210";
    p.setMd5FromHex(other.c_str());
    EXPECT_EQ(other, p.md5.toHex());
    EXPECT_TRUE(p.md5 == DependencyFile::md5rep_t::fromHex(other));
    p.setMd5FromHex("");
    EXPECT_TRUE(p.md5.isZero());
}

TEST(PackageTest, ReadsPackageElements)
{
    Element full(std::string("<package name='foo' file='foo-1.0-2.x86_64.rpm' version='1.0' release='2' "
                             "arch='x86_64' md5='") +
                 MD5 + "' buildtime='1200000000' size='4096'/>");
    std::unique_ptr<Package> p(Package::createFromXml(full.get(), Package::PLAIN));
    EXPECT_NE(nullptr, dynamic_cast<RPMPackage*>(p.get()));
    // Version and release are separate attributes and are joined with a hyphen: 1.0 and 2 print as
    // 1.0-2.
    EXPECT_EQ("foo-1.0-2.x86_64", printed(*p));
    EXPECT_EQ(MD5, DependencyFile::md5rep_t(p->md5).toHex());
    EXPECT_EQ(1200000000u, p->getBuildTime());
    EXPECT_EQ(4096, p->size);
    EXPECT_EQ(Package::PLAIN, p->type);

    // An empty number is 0.
    Element emptyNumbers(std::string("<package name='foo' file='foo-1.0-2.x86_64.rpm' version='1.0' "
                                     "release='2' arch='x86_64' md5='") +
                         MD5 + "' buildtime='' size=''/>");
    p.reset(Package::createFromXml(emptyNumbers.get(), Package::PLAIN));
    EXPECT_EQ(0u, p->getBuildTime());
    EXPECT_EQ(0, p->size);

    // Without a file the file facts are not needed; without a release none is added.
    Element bare("<package name='bar' file='' version='3' release='' arch=''/>");
    p.reset(Package::createFromXml(bare.get(), Package::EXTCATALOG));
    EXPECT_EQ("bar-3.noarch", printed(*p));
    // The same element is refused as a plain package, because there the ending of the file name
    // has to select the class.
    EXPECT_THROW(Package::createFromXml(bare.get(), Package::PLAIN), error)
        << "a file name that is neither .rpm nor .deb";

    // The first five rows lack name, file, version, release and arch in turn, besides the digest,
    // build time and size. The last has all but the digest. Each must end in the same bad-tag
    // error.
    struct Bad {
        const char* xml;
    } bad[] = {
        {"<package file='f.rpm' version='1' release='1' arch='x'/>"},
        {"<package name='f' version='1' release='1' arch='x'/>"},
        {"<package name='f' file='f.rpm' release='1' arch='x'/>"},
        {"<package name='f' file='f.rpm' version='1' arch='x'/>"},
        {"<package name='f' file='f.rpm' version='1' release='1'/>"},
        {"<package name='f' file='f.rpm' version='1' release='1' arch='x' buildtime='1' size='1'/>"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.xml);
        Element e(b.xml);
        try {
            // Should the call succeed against expectation, delete frees the package before the
            // failure is recorded.
            delete Package::createFromXml(e.get(), Package::PLAIN);
            ADD_FAILURE() << "accepted";
        } catch (const error& err) {
            EXPECT_EQ(1, err.e_class);
            EXPECT_NE(std::string::npos, err.getText().find(Messages().getMessage("err_bad_pkgtag")));
        }
    }

    Element badDigest("<package name='f' file='f.rpm' version='1' release='1' arch='x' md5='xyz' "
                      "buildtime='1' size='1'/>");
    try {
        delete Package::createFromXml(badDigest.get(), Package::PLAIN);
        ADD_FAILURE() << "accepted";
    } catch (const error& err) {
        // A digest that is present but not hexadecimal gets another error class than a missing
        // one, which gives 1 above.
        EXPECT_EQ(ERR_REPOSITORY, err.e_class);
    }

    Element badNumber(std::string("<package name='f' file='f.rpm' version='1' release='1' arch='x' md5='") +
                      MD5 + "' buildtime='12x' size='1'/>");
    try {
        delete Package::createFromXml(badNumber.get(), Package::PLAIN);
        ADD_FAILURE() << "accepted";
    } catch (const error& err) {
        // Digits followed by a letter are refused and not cut to 12, whereas an empty number reads
        // as 0.
        EXPECT_NE(std::string::npos, err.getText().find(Messages().getMessage("err_non_digit")));
    }
}

TEST(PackageTest, ReadsExtensionElements)
{
    Element withActions(
        "<package name='ext-a' file='ext-a.zip' version='1.2' release='3' arch='noarch' md5='' "
        "buildtime='0' size='0'>"
        "<requires>panel >= 12</requires><provides>feature-a</provides>"
        "<conflicts>ext-b</conflicts><obsoletes>ext-old</obsoletes><actions/><other/></package>");
    std::unique_ptr<Package> ext(Package::createFromXml(withActions.get(), Package::EXTCATALOG));
    // The requested type selects the class here, so the .zip ending doesn't matter, and the file
    // attribute is not kept as a file name.
    ASSERT_NE(nullptr, dynamic_cast<ExtCatalogPackage*>(ext.get()));
    EXPECT_EQ(Package::EXTCATALOG, ext->type);
    EXPECT_EQ("", ext->storedFileName());
    ASSERT_NE(nullptr, ext->getXmlNode());
    // Because the package holds its own copy of the element, it doesn't depend on the parsed
    // document staying alive.
    EXPECT_NE(withActions.get(), ext->getXmlNode()) << "the element is a copy";
    EXPECT_EQ("panel >= 12", printed(ext->getRequire(0)));
    EXPECT_EQ("ext-b", printed(ext->getConflict(0)));
    EXPECT_EQ("ext-old", printed(ext->getObsolete(0)));
    // Provides from the XML come first and the self-provide is appended last, so feature-a keeps
    // index 0.
    ASSERT_EQ(2u, ext->provides.size());
    EXPECT_EQ("feature-a", printed(ext->getProvide(0)));
    EXPECT_EQ("ext-a = 1.2-3", printed(ext->getProvide(1))) << "actions bring the self-provide";

    Element withoutActions(
        "<package name='ext-b' file='ext-b.zip' version='1' release='' arch='noarch' md5='' "
        "buildtime='0' size='0'><provides>feature-b</provides></package>");
    ext.reset(Package::createFromXml(withoutActions.get(), Package::EXTCATALOG));
    ASSERT_EQ(1u, ext->provides.size()) << "no self-provide without actions";

    // The comment splits the content into two text nodes, a and b, where the binding accepts a
    // single text.
    Element twoTexts("<package name='e' file='' version='1' release='' arch=''>"
                     "<requires>a<!-- c -->b</requires></package>");
    EXPECT_THROW(Package::createFromXml(twoTexts.get(), Package::EXTCATALOG), tinybind::err);

    Package plain("foo", "1");
    // Reading the XML node or parsing requirements from it needs a package made from an element;
    // the base class throws for both.
    EXPECT_THROW(plain.getXmlNode(), error);
    EXPECT_THROW(plain.parseRequires(), error);
}

TEST(PackageTest, ReadsFileFacts)
{
    TempDir dir;
    std::string path = dir.write("foo-1.0-1.noarch.rpm", "package bytes");
    Package p("foo", "1.0-1");
    p.setFileName(path);
    p.readFileFacts();
    // "package bytes" is 7 + 1 + 5 = 13 characters.
    EXPECT_EQ(13, p.size);
    EXPECT_EQ(md5FileHex(path), p.md5.toHex());
    EXPECT_GT(p.installTime, 0);

    Package missing("foo", "1.0-1");
    missing.setFileName(dir / "missing.rpm");
    // Any exception will do here, since the test fixes that a missing file fails and not how.
    EXPECT_ANY_THROW(missing.readFileFacts());
}
