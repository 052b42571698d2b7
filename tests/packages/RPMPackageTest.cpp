/*
 * Builds real packages with rpmbuild, reads them back through RPMPackage and compares identity,
 * dependencies, files and epoch with what went in. The suite setup builds three packages once and
 * keeps their paths in static members; the tests read them, each into a new object made by
 * readRpm(). Two tests add files of their own to the same temporary directory: one that is no
 * package, and a signed copy. The machine therefore needs rpmbuild, gpg and rpmsign.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>

#include "common/error.h"
#include "common/md5rep.h"
#include "messages/Text.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Version.h"
#include "support/TempDir.h"
#include "PackageFixtures.h"

namespace {

// Dependencies are compared by their printed form, so one check serves file and logical
// dependencies alike.
std::string printed(const Dependency& d)
{
    std::ostringstream out;
    out << d;
    return out.str();
}

// Skips provides that aren't files and compares the full path. The result belongs to p and is null
// when no path matches, so callers assert before using it.
const DependencyFile* fileProvide(const Package& p, const std::string& path)
{
    for (const dependency_ptr& d : p.provides)
        if (auto* f = d->asFile())
            if (f->getName() == path)
                return f;
    return nullptr;
}

bool hasText(const dependencies_t& list, const std::string& text)
{
    for (const dependency_ptr& d : list)
        if (printed(*d) == text)
            return true;
    return false;
}

// The name and version given here are placeholders that readDetails() replaces from the file. Its
// errors pass through to the caller, which the test of unreadable files relies on.
std::unique_ptr<RPMPackage> readRpm(const std::string& path)
{
    std::unique_ptr<RPMPackage> p(new RPMPackage("unread", "0"));
    p->setFileName(path);
    p->readDetails();
    return p;
}

// A capability whose requirement text is longer than 127 characters.
std::string longName()
{
    // 11 + 130 = 141 characters, before the version is even added.
    return "capability-" + std::string(130, 'n');
}

// Built once for the whole suite: rpmbuild takes a moment.
class RPMPackageTest : public testing::Test {
protected:
    // Static because the framework makes a new fixture object for each test, while the directory
    // and the packages must last for the whole suite.
    static TempDir* dir;
    // 13 + 150 = 163 characters, so the names "one" and "two" lie well beyond the first 127.
    static std::string longDir;
    static std::string plainRpm;
    static std::string epochRpm;
    static std::string zeroEpochRpm;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        // Two files whose paths agree in their first 127 characters.
        longDir = "/opt/fixture/" + std::string(150, 'l');
        fixtures::RpmSpec spec;
        spec.requires = {"bar >= 2.1", "/bin/sh", "baz <= 2.5", "qux", longName() + " >= 4.2"};
        spec.provides = {"virt = 3"};
        spec.conflicts = {"old < 1"};
        spec.obsoletes = {"older <= 0.9"};
        // Makes one entry of each kind: a regular file, a relative link and an empty directory.
        // The two long paths get different content, so their digests differ.
        spec.install = "mkdir -p %{buildroot}/opt/fixture/dir %{buildroot}" + longDir +
                       "\necho hello > %{buildroot}/opt/fixture/file"
                       "\nln -s file %{buildroot}/opt/fixture/link"
                       "\necho one > %{buildroot}" + longDir + "/one"
                       "\necho two > %{buildroot}" + longDir + "/two";
        // Naming the directory packs everything below it.
        spec.files = {"/opt/fixture"};
        plainRpm = fixtures::buildRpm(*dir, spec);

        fixtures::RpmSpec withEpoch;
        withEpoch.name = "epoched";
        withEpoch.version = "2.0";
        withEpoch.release = "3";
        withEpoch.epoch = "7";
        epochRpm = fixtures::buildRpm(*dir, withEpoch);

        // The spec is reused, so the version and release 2.0-3 carry over and only the name and
        // epoch change.
        withEpoch.name = "zeroepoch";
        withEpoch.epoch = "0";
        zeroEpochRpm = fixtures::buildRpm(*dir, withEpoch);
    }

    static void TearDownTestSuite() { delete dir; }
};

TempDir* RPMPackageTest::dir = nullptr;
std::string RPMPackageTest::longDir;
std::string RPMPackageTest::plainRpm;
std::string RPMPackageTest::epochRpm;
std::string RPMPackageTest::zeroEpochRpm;

} // namespace

TEST_F(RPMPackageTest, ReadsIdentityAndDependencies)
{
    auto p = readRpm(plainRpm);
    EXPECT_STREQ("fixture", p->name);
    EXPECT_EQ("1.0-1", p->getVersion()->toString());
    EXPECT_FALSE(p->getVersion()->hasEpoch);
    EXPECT_STREQ("noarch", p->arch);
    // The bound lies in September 2001, so a zero or unread time fails while any real build
    // passes.
    EXPECT_GT(p->buildTime, 1000000000u);

    EXPECT_TRUE(hasText(p->requires, "bar >= 2.1"));
    EXPECT_TRUE(hasText(p->requires, "baz <= 2.5"));
    EXPECT_TRUE(hasText(p->requires, "qux"));
    EXPECT_TRUE(hasText(p->requires, "/bin/sh"));
    EXPECT_TRUE(hasText(p->requires, longName() + " >= 4.2")) << "long texts keep their version";
    // rpmbuild adds rpmlib requirements of its own, so their absence means the reader filtered
    // them out.
    for (const dependency_ptr& r : p->requires)
        EXPECT_FALSE(isRpmlibName(printed(*r).c_str())) << "rpmlib requirements are dropped";
    for (const dependency_ptr& r : p->requires) {
        auto* logical = r->asLogical();
        // Checks the stored relation apart from the text. The check of "baz <= 2.5" above ensures
        // that the loop finds it.
        if (logical && std::string(logical->name()) == "baz") {
            EXPECT_EQ(DependencyLogical::REL_LE, logical->relation);
        }
    }

    EXPECT_TRUE(hasText(p->provides, "virt = 3"));
    // The spec lists only virt; rpmbuild adds the package's own name and version.
    EXPECT_TRUE(hasText(p->provides, "fixture = 1.0-1"));
    EXPECT_TRUE(hasText(p->conflicts, "old < 1"));
    EXPECT_TRUE(hasText(p->obsoletes, "older <= 0.9"));

    // 2.5 satisfies bar >= 2.1. The position of bar in the header isn't assumed, so each of the
    // first four requirements may be the one that matches.
    DependencyLogical wanted("bar = 2.5");
    EXPECT_TRUE(p->getRequire(0)->matches(&wanted) || p->getRequire(1)->matches(&wanted) ||
                p->getRequire(2)->matches(&wanted) || p->getRequire(3)->matches(&wanted));
}

TEST_F(RPMPackageTest, ReadsEveryFileWithItsFacts)
{
    auto p = readRpm(plainRpm);
    const DependencyFile* file = fileProvide(*p, "/opt/fixture/file");
    ASSERT_NE(nullptr, file);
    EXPECT_TRUE(S_ISREG(file->mode));
    ASSERT_NE(nullptr, file->digest());
    EXPECT_STREQ("", file->linkTarget());

    const DependencyFile* link = fileProvide(*p, "/opt/fixture/link");
    ASSERT_NE(nullptr, link);
    // Links and directories have no digest, which is null and not an empty string. The link target
    // is kept as written, relative.
    EXPECT_EQ(nullptr, link->digest());
    EXPECT_STREQ("file", link->linkTarget());

    const DependencyFile* dirEntry = fileProvide(*p, "/opt/fixture/dir");
    ASSERT_NE(nullptr, dirEntry);
    EXPECT_TRUE(dirEntry->isDirectory());
    EXPECT_EQ(nullptr, dirEntry->digest());
    EXPECT_STREQ("", dirEntry->linkTarget());

    // Long paths stay whole, so the two files stay apart.
    const DependencyFile* one = fileProvide(*p, longDir + "/one");
    const DependencyFile* two = fileProvide(*p, longDir + "/two");
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, two);
    // If paths were cut at 127 characters, both would be the same path and could match.
    EXPECT_FALSE(one->matches(two));
    EXPECT_NE(one->getDigestText(), two->getDigestText());

    // Digest and size describe the package file as a whole, not its header or contents.
    EXPECT_EQ(md5FileHex(plainRpm), p->md5.toHex());
    EXPECT_EQ(static_cast<int32_t>(readFile(plainRpm).size()), p->size);
}

TEST_F(RPMPackageTest, EpochIsPresentOnlyWhenTheHeaderHasOne)
{
    auto seven = readRpm(epochRpm);
    EXPECT_TRUE(seven->getVersion()->hasEpoch);
    EXPECT_EQ("7:2.0-3", seven->getVersion()->toString());
    // An epoch of 0 that is written in the header must be kept and printed; it isn't the same as
    // having none.
    auto zero = readRpm(zeroEpochRpm);
    EXPECT_TRUE(zero->getVersion()->hasEpoch);
    EXPECT_EQ("0:2.0-3", zero->getVersion()->toString());
    EXPECT_EQ("zeroepoch = 0:2.0-3", printed(*zero->getSelfProvide()));
}

TEST_F(RPMPackageTest, UnreadableFilesFailWithTheFileName)
{
    std::string notRpm = dir->write("broken.rpm", "this is not an rpm file");
    // Covers a file that doesn't exist and one that exists but has the wrong format. Both must
    // give the same error class and name the path.
    for (const std::string& path : {dir->path() + "/missing.rpm", notRpm}) {
        SCOPED_TRACE(path);
        try {
            readRpm(path);
            ADD_FAILURE() << "read";
        } catch (const error& e) {
            EXPECT_EQ(4, e.e_class);
            EXPECT_NE(std::string::npos,
                      e.getText().find(formatText("err_pkgread", {path})))
                << e.getText();
        }
    }
}

TEST_F(RPMPackageTest, SignedByAnUnknownKeyIsReadNormally)
{
    std::string gnupg = dir->path() + "/gnupg";
    // gpg expects its home directory to be closed to other users. The separate home also keeps the
    // new key out of the user's own keyring.
    fixtures::run("mkdir -m 700 " + fixtures::quote(gnupg));
    std::string env = "GNUPGHOME=" + fixtures::quote(gnupg) + " ";
    fixtures::run(env + "gpg --batch --passphrase '' --quick-gen-key 'Fixture Signer <fixture@example.invalid>' "
                        "rsa2048 sign never");
    std::string signedRpm = dir->path() + "/signed.rpm";
    // Signing rewrites the file, so a copy is signed and the shared package stays as it was for
    // the other tests.
    fixtures::run("cp " + fixtures::quote(epochRpm) + " " + fixtures::quote(signedRpm));
    fixtures::run(env + "rpmsign --define '__gpg /usr/bin/gpg' --define " +
                  fixtures::quote("_gpg_name fixture@example.invalid") +
                  " --define " + fixtures::quote("_gpg_path " + gnupg) + " --addsign " +
                  fixtures::quote(signedRpm) + " </dev/null");
    // The key was never imported into rpm, so the signature can't be verified. Reading must still
    // give the same name and version as the unsigned package.
    auto p = readRpm(signedRpm);
    EXPECT_STREQ("epoched", p->name);
    EXPECT_EQ("7:2.0-3", p->getVersion()->toString());
}
