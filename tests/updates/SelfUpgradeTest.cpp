/*
 * Checks how the version element of a catalog sets the static fields of SelfUpgrade and when it
 * asks for an upgrade, and how the default file name follows from the system. The check helper
 * hands the root of a parsed document to check_required_QM_version and turns a thrown
 * NeedSelfUpgrade into true; an error passes through to the test. The fields are shared by the
 * whole process, so each run starts from known values.
 */
#include <gtest/gtest.h>

#include "fetch/tinybind.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "updates/SelfUpgrade.h"

namespace {

class RequiredVersionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SelfUpgrade::allowed = true;
        // No document here carries this value, so a field that the check leaves alone can be told
        // from one it writes.
        SelfUpgrade::requiredVersion = "old";
        SelfUpgrade::binaryDirectory = SelfUpgrade::binaryName = SelfUpgrade::binaryMd5 = "old";
    }
    void TearDown() override
    {
        SelfUpgrade::allowed = true;
        SelfUpgrade::requiredVersion.clear();
    }
    // Runs the check on the root of the document; true when it asks for an upgrade.
    bool check(const std::string& xml)
    {
        TiXmlDocument doc;
        doc.Parse(xml.c_str());
        try {
            SelfUpgrade::check_required_QM_version(doc.RootElement());
        } catch (SelfUpgrade::NeedSelfUpgrade&) {
            return true;
        }
        return false;
    }
};

TEST_F(RequiredVersionTest, VersionTable)
{
    // Versions compare by number: 3.9 passes although it sorts after 3.17.25 as text, and that one
    // asks for an upgrade. An element without a version stores an empty one and asks for nothing.
    const struct {
        const char* xml;
        bool upgrade;
        const char* required;
    } cases[] = {
        {"<vendors/>", false, "old"},
        {"<vendors><required_quillomat version=\"3.17.24\"/></vendors>", false, "3.17.24"},
        {"<vendors><required_quillomat version=\"3.17.25\"/></vendors>", true, "3.17.25"},
        {"<vendors><required_quillomat version=\"3.9\"/></vendors>", false, "3.9"},
        {"<product><required_installer version=\"4.0\"/></product>", true, "4.0"},
        // The first of the two names wins even when the other comes first.
        {"<product><required_installer version=\"4.0\"/><required_quillomat version=\"1.0\"/></product>",
         false, "1.0"},
        {"<vendors><required_quillomat/></vendors>", false, ""},
    };
    for (const auto& c : cases) {
        // gtest calls SetUp once per test, so the "old" values are put back by hand for each row.
        SetUp();
        EXPECT_EQ(c.upgrade, check(c.xml)) << c.xml;
        EXPECT_EQ(c.required, SelfUpgrade::requiredVersion) << c.xml;
    }
}

TEST_F(RequiredVersionTest, StateFromTheElement)
{
    EXPECT_TRUE(check("<vendors><required_quillomat version=\"9\" binary_directory=\"bin\" "
                      "binary_name=\"qi\" md5=\"0123456789abcdef0123456789abcdef\"/></vendors>"));
    EXPECT_EQ("bin", SelfUpgrade::binaryDirectory);
    EXPECT_EQ("qi", SelfUpgrade::binaryName);
    EXPECT_EQ("0123456789abcdef0123456789abcdef", SelfUpgrade::binaryMd5);

    // Nothing of the first element may remain: the empty directory and the absent name get
    // defaults, the absent md5 empties the digest.
    EXPECT_FALSE(check("<vendors><required_quillomat version=\"1\" binary_directory=\"\"/></vendors>"));
    EXPECT_EQ("Quintarel_Installer", SelfUpgrade::binaryDirectory);
    EXPECT_EQ(SelfUpgrade::defaultBinaryName(), SelfUpgrade::binaryName);
    EXPECT_EQ("", SelfUpgrade::binaryMd5);
}

TEST_F(RequiredVersionTest, DisabledUpgradeOnlyLogs)
{
    SelfUpgrade::allowed = false;
    EXPECT_FALSE(check("<vendors><required_quillomat version=\"99\"/></vendors>"));
    EXPECT_EQ("99", SelfUpgrade::requiredVersion);
}

TEST_F(RequiredVersionTest, UnparsableVersionGetsTheFailureLine)
{
    try {
        check("<vendors><required_quillomat version=\"-1\"/></vendors>");
        FAIL();
    } catch (error& e) {
        // Position 0: the general failure line comes first, then the cause.
        EXPECT_EQ(0u, e.getText().find(Messages().getMessage("err_self_upgrade_failed") + "\n"));
        EXPECT_NE(std::string::npos, e.getText().find(Messages().getMessage("err_empty_version")));
    }
}

TEST(DefaultBinaryNameTest, Table)
{
    // The vendor decides how much of the version stays: 6.5 becomes 6 for CentOS, 6.0.10 becomes
    // 6.0 for Debian, 15.1.2 stays whole for SuSE. i486, i586 and i686 become i386.
    const struct {
        Opsys os;
        const char* name;
    } cases[] = {
        {Opsys("Linux", "CentOS", "6.5", "i686", ""), "quintarel_installer_CentOS_6_i386"},
        {Opsys("Linux", "Debian", "6.0.10", "x86_64", ""), "quintarel_installer_Debian_6.0_x86_64"},
        {Opsys("Linux", "Ubuntu", "12.04", "i586", ""), "quintarel_installer_Ubuntu_12.04_i386"},
        {Opsys("Linux", "CloudLinux", "7", "x86_64", ""), "quintarel_installer_CloudLinux_7_x86_64"},
        {Opsys("Linux", "SuSE", "15.1.2", "x86_64", ""), "quintarel_installer_SuSE_15.1.2_x86_64"},
        {Opsys("Windows-server", "Microsoft", "5.2", "i486", ""), "quintarel_installer_Microsoft_5.2_i386"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, SelfUpgrade::defaultBinaryName(c.os));
}

} // namespace
