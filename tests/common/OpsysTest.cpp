/*
 * Checks how Opsys finds out the name, vendor, version, architecture and environment of a system,
 * and how two such descriptions are matched. Detection tests build a small file tree, set the
 * static overrides and run the detection against that tree, while name and architecture come from
 * uname. Matching tests build descriptions directly and compare them in strict or lenient mode.
 * The overrides and the log are shared by the process, so the fixture clears both around a test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/Opsys.h"
#include "support/TempDir.h"

namespace {

// A file-system tree that detection reads instead of the real one.
class HostTree {
public:
    // The parent directories must exist before the write, so they are made first.
    void file(const std::string& rel, const std::string& content)
    {
        makeParents(rel);
        root.write(rel, content);
    }
    // The added "/x" turns rel itself into a parent: "dev/hdv1/x" creates dev and dev/hdv1, and x
    // is not created.
    void dir(const std::string& rel)
    {
        makeParents(rel + "/x");
    }
    // Runs a new detection at each call, so it sees the files and overrides as they are at that
    // moment.
    Opsys::opsys_detect detect() const { return Opsys::opsys_detect(Opsys::Paths(root.path())); }

private:
    void makeParents(const std::string& rel)
    {
        // Cuts the path at each slash in turn: "proc/self/status" makes proc, then proc/self. The
        // result of mkdir is ignored because a directory may be there already from an earlier
        // call.
        for (size_t pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1))
            ::mkdir((root / rel.substr(0, pos)).c_str(), 0755);
    }
    TempDir root;
};

// An empty string means that the value is not overridden. The brace lists in the tests rely on
// this order of the fields.
struct Overrides {
    std::string name, vendor, version, arch, environment;
};

// Sets all five values, also the empty ones, so nothing is left over from a previous case.
void setOverrides(const Overrides& o)
{
    Opsys::override_name = o.name;
    Opsys::override_vendor = o.vendor;
    Opsys::override_version = o.version;
    Opsys::override_arch = o.arch;
    Opsys::override_environment = o.environment;
}

class OpsysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        setOverrides(Overrides());
    }
    void TearDown() override
    {
        setOverrides(Overrides());
        Log::reset();
    }
};

// The number after envID decides about the container: 101 counts as one, 0 does not.
const char* const STATUS_101 = "Name:\tcat\nenvID:\t101\nVPid:\t1\n";
const char* const STATUS_0 = "Name:\tcat\nenvID:\t0\n";
const char* const RHEL = "Red Hat Enterprise Linux Server release 5.3 (Tikanga)\n";

// One row: the files and directories to create and the overrides to set, then the three values
// that detection must give.
struct DetectCase {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs;
    Overrides overrides;
    const char* vendor;
    const char* version;
    const char* environment;
};

TEST_F(OpsysTest, DetectionFromReleaseFilesAndContainerMarkers)
{
    // An LSB file that gives vendor and release settles both; with the vendor alone, the release
    // file replaces it. Of the two release lines in the Ubuntu case the version must come from the
    // second. A codename such as wheezy/sid yields Debian without a version. The environment is
    // korvane if proc/korvane is a directory, envID is a number other than 0 and the vendor is not
    // CloudLinux; an empty regular file dev/hdv1 gives pemrose.
    const DetectCase cases[] = {
        {"plain Debian", {{"etc/debian_version", "12.5\n"}}, {}, {}, "Debian", "12.5", ""},
        {"Debian codename only", {{"etc/debian_version", "wheezy/sid\n"}}, {}, {}, "Debian", "", ""},
        {"codename with a version override",
         {{"etc/debian_version", "wheezy/sid\n"}}, {}, {"", "", "7.0", "", ""}, "Debian", "7.0", ""},
        {"Ubuntu from the LSB file, release file not read",
         {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=9=9\nDISTRIB_RELEASE=14.04\n"
                              "DISTRIB_CODENAME=trusty\n"},
          {"etc/debian_version", "jessie/sid\n"}},
         {}, {}, "Ubuntu", "14.04", ""},
        {"LSB values kept as they stand",
         {{"etc/lsb-release", "DISTRIB_ID=\"Ubuntu\"\nDISTRIB_RELEASE= 16.04\n"}}, {}, {},
         "\"Ubuntu\"", " 16.04", ""},
        {"LSB vendor alone is replaced by the release file",
         {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"},
          {"etc/redhat-release", "CentOS release 6.5 (Final)\n"}},
         {}, {}, "CentOS", "6.5", ""},
        {"RHEL enterprise linux", {{"etc/redhat-release", RHEL}}, {}, {}, "RedHat", "el5.3", ""},
        {"SLES enterprise server",
         {{"etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\n"}}, {}, {},
         "SuSE", "es11", ""},
        {"openSUSE", {{"etc/SuSE-release", "openSUSE 13.1 (x86_64)\n"}}, {}, {}, "SuSE", "13.1", ""},
        {"CloudLinux release file",
         {{"etc/CloudLinux-release", "CloudLinux Server release 6.4\n"}, {"etc/redhat-release", RHEL}},
         {}, {}, "CloudLinux", "6.4", ""},
        {"CloudLinux named in redhat-release",
         {{"etc/redhat-release", "CloudLinux Server release 5.8\n"}}, {}, {}, "CloudLinux", "5.8", ""},
        {"CentOS wins over CloudLinux",
         {{"etc/redhat-release", "CentOS release 5.8 CloudLinux\n"}}, {}, {}, "CentOS", "5.8", ""},
        {"debian_version comes first",
         {{"etc/debian_version", "8.1\n"}, {"etc/redhat-release", RHEL}}, {}, {}, "Debian", "8.1", ""},
        {"unreadable first line is empty", {{"etc/redhat-release", ""}}, {}, {}, "RedHat", "", ""},
        {"nothing at all", {}, {}, {}, "", "", ""},
        {"container", {{"etc/debian_version", "7.1\n"}, {"proc/self/status", STATUS_101}},
         {"proc/korvane"}, {}, "Debian", "7.1", "korvane"},
        {"container number 0", {{"proc/self/status", STATUS_0}}, {"proc/korvane"}, {}, "", "", ""},
        {"container number 0 on the hosting platform",
         {{"proc/self/status", STATUS_0}, {"dev/hdv1", ""}}, {"proc/korvane"}, {}, "", "", "pemrose"},
        {"marker that is no directory",
         {{"proc/korvane", ""}, {"proc/self/status", STATUS_101}}, {}, {}, "", "", ""},
        {"status without envID", {{"proc/self/status", "Name:\tcat\nenvID: x1\n"}}, {"proc/korvane"},
         {}, "", "", ""},
        {"no container on CloudLinux",
         {{"etc/CloudLinux-release", "CloudLinux Server release 6.4\n"},
          {"proc/self/status", STATUS_101}},
         {"proc/korvane"}, {}, "CloudLinux", "6.4", ""},
        {"vendor override applies before the container test",
         {{"etc/CloudLinux-release", "CloudLinux Server release 6.4\n"},
          {"proc/self/status", STATUS_101}},
         {"proc/korvane"}, {"", "Debian", "", "", ""}, "Debian", "6.4", "korvane"},
        {"hosting platform", {{"dev/hdv1", ""}}, {}, {}, "", "", "pemrose"},
        {"non-empty hdv1 does not count", {{"dev/hdv1", "data"}}, {}, {}, "", "", ""},
        {"hdv1 as a directory does not count", {}, {"dev/hdv1"}, {}, "", "", ""},
    };
    for (const DetectCase& c : cases) {
        // Adds the name of the case to a failure message, as the checks below are the same for all
        // rows.
        SCOPED_TRACE(c.what);
        // A new tree for each case, so that a marker file of one row cannot influence the next.
        HostTree tree;
        for (const auto& f : c.files)
            tree.file(f.first, f.second);
        for (const std::string& d : c.dirs)
            tree.dir(d);
        // Has to come before detect, which reads the overrides; the vendor override even changes
        // whether the container test is made.
        setOverrides(c.overrides);
        Opsys::opsys_detect os = tree.detect();
        EXPECT_EQ(os.vendor, c.vendor);
        EXPECT_EQ(os.version, c.version);
        EXPECT_EQ(os.environment, c.environment);
    }
}

TEST_F(OpsysTest, NameAndArchFromUnameAndTheLogLine)
{
    struct utsname uts;
    ASSERT_EQ(::uname(&uts), 0);
    HostTree tree;
    tree.file("etc/debian_version", "12.5\n");
    Opsys::opsys_detect os = tree.detect();
    // The tree has no influence here: name and architecture are those of the machine that runs the
    // test.
    EXPECT_EQ(os.name, uts.sysname);
    EXPECT_EQ(os.arch, uts.machine);
    // No log file is open, so the line is still in Log::pending. An empty environment leaves just
    // the space before the newline.
    EXPECT_NE(Log::pending.str().find(std::string("Got OS name ") + uts.sysname +
                                      ", vendor Debian, version 12.5, arch " + uts.machine +
                                      ", environment \n"),
              std::string::npos)
        << Log::pending.str();
}

TEST_F(OpsysTest, EveryOverrideWins)
{
    HostTree tree;
    // Without the overrides this tree would give RedHat, el5.3 and korvane, so each of those
    // answers has to be displaced.
    tree.file("etc/redhat-release", RHEL);
    tree.file("proc/self/status", STATUS_101);
    tree.dir("proc/korvane");
    setOverrides({"Plan9", "Acme", "4e", "mips", "pemrose"});
    Opsys::opsys_detect os = tree.detect();
    EXPECT_EQ(os.name, "Plan9");
    EXPECT_EQ(os.vendor, "Acme");
    EXPECT_EQ(os.version, "4e");
    EXPECT_EQ(os.arch, "mips");
    EXPECT_EQ(os.environment, "pemrose");
}

TEST_F(OpsysTest, StatusFailureOtherThanAbsenceIsNotSwallowed)
{
    TempDir root;
    // The link points to itself, so looking up a path below etc fails with an error that says
    // nothing about whether the file exists. Detection must pass it on and not go on as if the
    // file were missing.
    ASSERT_EQ(::symlink("etc", (root / "etc").c_str()), 0);  // a loop: ELOOP, not absent
    EXPECT_THROW(Opsys::opsys_detect{Opsys::Paths(root.path())}, boost::filesystem::filesystem_error);
}

// The question is put to a about b, and the order matters, because the architecture rule is not
// symmetric.
struct MatchCase {
    Opsys a;
    Opsys b;
    bool lenient;
    bool expected;
};

// Takes the name after the architecture, unlike the constructor, so that a row can leave out the
// name and environment that most rows share.
Opsys os(const char* vendor, const char* version, const char* arch, const char* name = "Linux",
         const char* environment = "")
{
    return Opsys(name, vendor, version, arch, environment);
}

TEST_F(OpsysTest, Matches)
{
    // For CentOS, RedHat, Debian and CloudLinux the major version is enough: 5.2 fits 5.11 but not
    // 6.2. Ubuntu and SuSE need the minor version too, and for Microsoft the part after the dash
    // is left out. A lower 32-bit x86 on the left fits a higher one on the right, not the reverse,
    // and i386 does not fit x86_64. Lenient mode lets an empty field fit any value but excuses no
    // conflict between two filled ones; in strict mode empty fits just empty.
    const MatchCase cases[] = {
        {os("CentOS", "5.2", "i686"), os("CentOS", "5.2", "i686"), false, true},
        {os("CentOS", "5.2", "i686"), os("CentOS", "5.11", "i686"), false, true},
        {os("CentOS", "5.2", "i686"), os("CentOS", "6.2", "i686"), false, false},
        {os("RedHat", "el5", "i686"), os("RedHat", "el5.3", "i686"), false, true},
        {os("Debian", "7.1", "x86_64"), os("Debian", "7", "x86_64"), false, true},
        {os("CloudLinux", "6.4", "x86_64"), os("CloudLinux", "6.1", "x86_64"), false, true},
        {os("Ubuntu", "10.04", "i686"), os("Ubuntu", "10.10", "i686"), false, false},
        {os("SuSE", "11.1", "i686"), os("SuSE", "11.2", "i686"), false, false},
        {os("Microsoft", "5.2-sp2", "i686"), os("Microsoft", "5.2", "i686"), false, true},
        {os("Microsoft", "5.2-sp2", "i686"), os("Microsoft", "5.1-sp2", "i686"), false, false},
        {os("CentOS", "5.2", "i686"), os("RedHat", "5.2", "i686"), false, false},
        {os("CentOS", "5.2", "i686", "Linux"), os("CentOS", "5.2", "i686", "FreeBSD"), false, false},
        // arch: one-sided x86 rule
        {os("CentOS", "5", "i386"), os("CentOS", "5", "i686"), false, true},
        {os("CentOS", "5", "i486"), os("CentOS", "5", "i586"), false, true},
        {os("CentOS", "5", "i586"), os("CentOS", "5", "i686"), false, true},
        {os("CentOS", "5", "i686"), os("CentOS", "5", "i386"), false, false},
        {os("CentOS", "5", "i686"), os("CentOS", "5", "i586"), false, false},
        {os("CentOS", "5", "i586"), os("CentOS", "5", "i586"), false, true},
        {os("CentOS", "5", "i386"), os("CentOS", "5", "x86_64"), false, false},
        // empty fields
        {os("CentOS", "5", ""), os("CentOS", "5", "x86_64"), false, false},
        {os("CentOS", "5", ""), os("CentOS", "5", "x86_64"), true, true},
        {os("CentOS", "5", "x86_64"), os("CentOS", "5", ""), true, true},
        {os("", "", "", ""), os("Ubuntu", "14.04", "x86_64"), true, true},
        {os("", "", "", ""), os("Ubuntu", "14.04", "x86_64"), false, false},
        {os("", "", "", ""), os("", "", "", ""), false, true},
        {os("Ubuntu", "", "x86_64"), os("Ubuntu", "14.04", "x86_64"), false, false},
        {os("Ubuntu", "", "x86_64"), os("Ubuntu", "14.04", "x86_64"), true, true},
        {os("CentOS", "5", "i686"), os("CentOS", "5", "i386"), true, false},
        // environment takes no part
        {os("CentOS", "5", "i686", "Linux", "korvane"), os("CentOS", "5", "i686"), false, true},
    };
    for (const MatchCase& c : cases) {
        std::ostringstream what;
        // print returns the stream it was given, so more text can be chained to it.
        c.a->print(what) << " vs ";
        c.b->print(what) << (c.lenient ? " lenient" : " strict");
        EXPECT_EQ(c.a.matches(c.b, c.lenient), c.expected) << what.str();
    }
}

TEST_F(OpsysTest, FamiliesAndPrint)
{
    EXPECT_TRUE(os("Debian", "", "").isDebianLike());
    EXPECT_TRUE(os("Ubuntu", "", "").isDebianLike());
    // The vendor is compared with regard to case.
    EXPECT_FALSE(os("debian", "", "").isDebianLike());
    for (const char* v : {"CentOS", "RedHat", "CloudLinux"}) {
        EXPECT_TRUE(os(v, "", "").isRedHatLike()) << v;
        EXPECT_FALSE(os(v, "", "").isDebianLike()) << v;
    }
    EXPECT_FALSE(os("SuSE", "", "").isRedHatLike());

    std::ostringstream out;
    // The order is vendor, name, version, architecture, each in quotes even when empty. The
    // environment follows after "under", and is left out altogether when empty.
    os("CentOS", "5.2", "i686", "Linux", "korvane")->print(out) << '|';
    os("", "", "")->print(out);
    EXPECT_EQ(out.str(), "'CentOS' 'Linux' '5.2' 'i686' under korvane|'' 'Linux' '' ''");
}

TEST_F(OpsysTest, CopiesShareOneRecord)
{
    Opsys a = os("Debian", "7", "x86_64");
    Opsys b = a;
    // Compares addresses, not contents: a copy must refer to the same record and not to an equal
    // duplicate.
    EXPECT_EQ(&*a, &*b);
}

// The real detection of the running system, once per process.
TEST_F(OpsysTest, SandboxedCurrentIsDetectedOnceWithOverrides)
{
    // Must be set before the first call of Opsys::current in the process, because that call fixes
    // the result. A test that called it earlier in the same process would make the checks below
    // fail.
    setOverrides({"Linux", "Debian", "12", "x86_64", ""});
    Opsys first = Opsys::current();
    // These values come too late: the second call must return the record of the first and not
    // detect again.
    setOverrides({"Other", "Other", "1", "sparc", "korvane"});
    Opsys second = Opsys::current();
    EXPECT_EQ(&*first, &*second);
    EXPECT_EQ(second->vendor, "Debian");
    EXPECT_EQ(second->version, "12");
    EXPECT_EQ(second->arch, "x86_64");
    EXPECT_EQ(second->environment, "");
    EXPECT_TRUE(second.isDebianLike());
}

} // namespace
