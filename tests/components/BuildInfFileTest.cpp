/*
 * Feeds small build information files to BuildInfFile and checks the parsed model, the exact error
 * texts and the warnings. Each test puts a body together from shared pieces, writes it through the
 * fixture and constructs a BuildInfFile, which does all its parsing in the constructor and throws
 * when it refuses the file. Warnings and debug text are looked up in the static Log buffers, so
 * the fixture resets Log around each test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/BuildInfFile.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/Package.h"
#include "support/HttpServer.h"
#include "support/DeepXml.h"
#include "support/TempDir.h"

namespace {

// One system that uses deb packages and one that uses rpm packages, as a gpgcheck value can be
// meant for just one of the two.
const Opsys debian("Linux", "Debian", "12", "x86_64", "");
const Opsys centos("Linux", "CentOS", "7", "x86_64", "");

// Part of every root tag that file() writes. These 82 characters count towards the column numbers
// expected in the error texts, so changing them shifts those numbers.
const std::string osAttrs =
    R"(os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment="")";
// The smallest component that is accepted, put into most bodies so that nothing but the tested
// part can fail. It is 216 characters long, and the columns expected by RefusedFiles depend on
// that as well.
const std::string baseComponent =
    R"(<component name="base" description="Core"><package name="tarvo-core" file="tarvo-core_1.0_amd64.deb" version="1.0" release="1" md5="0123456789abcdef0123456789abcdef" buildtime="1" size="10" arch="amd64"/></component>)";

class BuildInfFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
    }
    void TearDown() override { Log::reset(); }

    // A build file with the given root attributes (after the OS ones) and body.
    std::string file(const std::string& attrs, const std::string& body, const std::string& root = "build")
    {
        // Each call overwrites the same file, so a path has to be read before file() is called
        // again.
        return dir.write("b.build.inf3", "<" + root + " " + osAttrs + " " + attrs + ">" + body + "</" + root + ">");
    }
    std::unique_ptr<BuildInfFile> read(const std::string& path, const Opsys& os = debian,
                                       const std::string& ext = "")
    {
        // The real path and the configuration name differ on purpose: some errors quote the first
        // and some the second.
        return std::unique_ptr<BuildInfFile>(new BuildInfFile(path, "dist/b.build.inf3", os, ext));
    }
    // The error text of reading, or "" when it reads.
    std::string failure(const std::string& path)
    {
        // The parsed object is dropped at once, since only the exception matters. Errors of the
        // XML binding layer get a prefix, which tells them apart from the reader's own errors.
        try {
            read(path);
        } catch (error& e) {
            EXPECT_EQ(e.e_class, 1) << e.getText();
            return e.getText();
        } catch (tinybind::err& e) {
            return "tinybind: " + e.message;
        }
        return "";
    }

    TempDir dir;
};

TEST_F(BuildInfFileTest, RefusedFiles)
{
    const std::string path = dir / "b.build.inf3";
    // Most refusals are wrapped with this ending. The wrong root element and the bad product id
    // are reported without it, and their rows spell out the whole text.
    const std::string suffix = ". Error while parse " + path + "\n";
    // Columns count from the start of the file, which is one line. "<build ", the 82 characters of
    // osAttrs, a space, build_dir="d" and ">" fill 104, so an element placed first in the body
    // stands at column 105. After the 216 characters of baseComponent the next one stands at 321,
    // and a component inside "<component_groups><group>" 25 further on, at 346. The disk space row
    // fails because its 20 digits do not fit 64 bits. The &#10; in the product id becomes a real
    // line break, and the refusal names the file without repeating the id.
    struct Case {
        std::string root, attrs, body, expected;
    } cases[] = {
        {"builds", R"(build_dir="d")", baseComponent, formatText("err_binf3_build", {path}) + "\n"},
        {"build", "", baseComponent, formatText("err_missing_attr", {"build_dir"}) + suffix},
        {"build", R"(build_dir="")", baseComponent, "The attribute build_dir is empty (line 1 column 1)" + suffix},
        {"build", R"(build_dir="d")", R"(<updates updates_dir=""/>)" + baseComponent,
         "The attribute updates_dir is empty (line 1 column 105)" + suffix},
        {"build", R"(build_dir="d")", "<updates/>" + baseComponent,
         formatText("err_missing_attr", {"updates_dir"}) + suffix},
        {"build", R"(build_dir="d")", R"(<component name="x" description=""><requires>base</requires></component>)",
         formatText("err_binf3_comps", {"dist/b.build.inf3"}) + suffix},
        {"build", R"(build_dir="d")", R"(<component name="x" description="X"><keypackages/></component>)",
         formatText("err_binf3_compkey", {"x"}) + suffix},
        {"build", R"(build_dir="d")",
         baseComponent + R"(<installation_types><type name="t"><component></component></type></installation_types>)",
         "Installation type 't' names an empty component" + suffix},
        {"build", R"(build_dir="d")", baseComponent + R"(<installation_types><type name="t"/></installation_types>)",
         "Installation type 't' has no components" + suffix},
        {"build", R"(build_dir="d")",
         baseComponent + R"(<component_groups><group><component default="true"/></group></component_groups>)",
         "There is no attribute 'name' in element component (row:1 col:346)" + suffix},
        {"build", R"(build_dir="d")", baseComponent + "<gpg_public_key></gpg_public_key>",
         "Text node not found in element 'gpg_public_key' (row:1 col:321)" + suffix},
        {"build", R"(build_dir="d")",
         baseComponent + R"(<diskspace><directory_use path="/" value="99999999999999999999M"/></diskspace>)",
         formatText("err_binf3_diskspace", {"99999999999999999999M", "/"}) + suffix},
        {"build", R"(build_dir="d")", R"(<product id="tarvo&#10;[x]"/>)" + baseComponent,
         "The product id in " + path + " holds control characters.\n"},
    };
    // The loop does its own catching instead of using failure(), because it needs root names other
    // than "build" and compares the whole text for each row.
    for (const Case& c : cases) {
        std::string got;
        try {
            read(dir.write("b.build.inf3", "<" + c.root + " " + osAttrs + " " + c.attrs + ">" + c.body + "</" +
                                               c.root + ">"));
        } catch (error& e) {
            got = e.getText();
            EXPECT_EQ(e.e_class, ERR_REPOSITORY) << got;
        } catch (tinybind::err& e) {
            got = "tinybind: " + e.message;
        }
        EXPECT_EQ(got, c.expected) << c.body;
    }
    // The root tag is never closed, so the XML parser itself gives up. Its wording is not fixed
    // here, only that there is an error.
    EXPECT_NE(failure(dir.write("b.build.inf3", "<build")), "");
    // A package with an empty "file" is a package, not a port: the package
    // model then refuses a file of no known kind.
    std::string empty = failure(file(R"(build_dir="d")",
                                     baseComponent + R"(<updates updates_dir="u"><package name="p" file="" version="1" release="1" arch="a"/></updates>)"));
    EXPECT_NE(empty.find("Unable to create package object"), std::string::npos) << empty;
    try {
        // An empty path has a message of its own. The constructor must throw, otherwise FAIL() is
        // reached.
        BuildInfFile("", "cfg", debian, "");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.getText(), text("err_inf_fname") + "\n");
    }
}

// Build files come from the update server: each deep one is refused.
TEST_F(BuildInfFileTest, DeepFilesAreRefused)
{
    // Each text starts with a valid root tag that has a build_dir, so the depth is what gets it
    // refused and not a missing attribute.
    for (const auto& deep : deepXmlTexts("<build " + osAttrs + R"( build_dir="d">)")) {
        std::string path = dir.write("b.build.inf3", deep.text);
        EXPECT_NE(failure(path).find("nest deeper than 256 levels"), std::string::npos) << deep.name;
    }
}

TEST_F(BuildInfFileTest, ComponentsAndTheirFlags)
{
    // Besides "build" the reader accepts the root name "build_1", just as it accepts "component_1"
    // next to "component".
    auto f = read(file(R"(build_dir="dist" headers_file="h" uninstall_support="yes")",
                       baseComponent + R"(
        <component_1 name="mail" description="" uninstall_support="no" hidden="true" classes="a, &quot;b c&quot;">
          <requires>base</requires><requires/><conflicts>old</conflicts>
          <keypackages><keypackage name="tarvo-mail"/><nokeypackage name="qmail"/></keypackages>
          <rmpackages><rmpackage name="x"/><rmpackage/></rmpackages>
        </component_1>
        <component name="legacy" description="L" legacy="true" uninstall_support="false"><vessiktemplate name="t"/></component>
        <component name="empty" description="E"><requires>base</requires></component>
        <include config="other.build.inf3"/>)",
                       "build_1"));
    // Five components and an include give four entries: "empty" has only a requires element, with
    // neither packages nor key packages, and is dropped with the warning checked below.
    ASSERT_EQ(f->components.size(), 4u);
    const auto& base = *f->components[0];
    EXPECT_EQ(base.name, "base");
    EXPECT_TRUE(base.uninstall_support);
    ASSERT_EQ(base.packages.size(), 1u);
    EXPECT_EQ(base.packages[0]->getType(), Package::BUILD);
    const auto& mail = *f->components[1];
    EXPECT_TRUE(mail.is_component_1);
    // An empty description is no error: the component's name is used to fill it in.
    EXPECT_EQ(mail.description, "mail (description empty)");
    EXPECT_TRUE(mail.uninstall_support) << "only \"false\" clears it";
    EXPECT_TRUE(mail.hidden);
    // The parser turns &quot; into a plain quote before the list is split, so "b c" is one class
    // although it holds a space. Without quotes a space is an error, as the last check of this
    // test shows.
    EXPECT_EQ(mail.classes, (std::vector<std::string>{"a", "b c"}));
    // The empty requires element is left out, whereas the rmpackage without a name further down
    // stays in its list as an empty string.
    EXPECT_EQ(mail.requires, (std::vector<std::string>{"base"}));
    EXPECT_EQ(mail.conflicts, (std::vector<std::string>{"old"}));
    EXPECT_EQ(mail.rmpackages, (std::vector<std::string>{"x", ""}));
    ASSERT_EQ(mail.keypackages.size(), 1u);
    EXPECT_EQ(mail.keypackages[0].nokeypackages, (std::vector<std::string>{"qmail"}));
    EXPECT_TRUE(f->components[2]->legacy);
    EXPECT_FALSE(f->components[2]->uninstall_support);
    // An include is kept as a component with a reserved name, and its description carries the
    // configuration to be included.
    EXPECT_EQ(f->components[3]->name, BuildInfFile::includeComponentName);
    EXPECT_EQ(f->components[3]->description, "other.build.inf3");
    EXPECT_NE(Log::summary.str().find("Warning: component empty have no build or keypackages, ignore."),
              std::string::npos);
    EXPECT_EQ(f->build_location.dir, "dist");
    EXPECT_TRUE(f->build.uninstall_support);

    // A file must end up with at least one component, and an include alone is enough. In
    // RefusedFiles the only component is dropped for having no packages, and the file is refused.
    auto alone = read(file(R"(build_dir="d")", R"(<include config="x"/>)"));
    EXPECT_EQ(alone->components.size(), 1u);
    std::string bad = failure(file(R"(build_dir="d")",
                                   R"(<component name="c" description="C" classes="a b"><vessiktemplate name="t"/></component>)"));
    EXPECT_NE(bad.find("Failed to parse list of classes for product component 'c'."), std::string::npos) << bad;
}

TEST_F(BuildInfFileTest, RootFlagsAndGpgForms)
{
    // The words are compared exactly, so "Yes" does not switch gpgcheck on. "deb" and "rpm" switch
    // it on only for a system of that package kind. A missing uninstall_support is false for the
    // build, whereas a component without the attribute has it set.
    struct Case {
        std::string attrs;
        const Opsys* os;
        bool gpg, uninstall, feedback;
    } cases[] = {
        {"", &debian, false, false, false},
        {R"(gpgcheck="yes" uninstall_support="true" send_feedback="yes")", &debian, true, true, true},
        {R"(gpgcheck="Yes" uninstall_support="false")", &debian, false, false, false},
        {R"(gpgcheck="deb")", &debian, true, false, false},
        {R"(gpgcheck="deb")", &centos, false, false, false},
        {R"(gpgcheck="rpm")", &centos, true, false, false},
        {R"(gpgcheck="rpm")", &debian, false, false, false},
    };
    for (const Case& c : cases) {
        // The file names Debian in every row, so the CentOS rows show that the system passed to
        // the constructor decides, not the one in the file.
        auto f = read(file(R"(build_dir="d" )" + c.attrs, baseComponent), *c.os);
        EXPECT_EQ(f->build.gpgcheck, c.gpg) << c.attrs;
        EXPECT_EQ(f->build.uninstall_support, c.uninstall) << c.attrs;
        EXPECT_EQ(f->build.send_feedback, c.feedback) << c.attrs;
    }
}

// apt and gpg read an armored key line by line: the build file's indentation
// goes, its line ends and the blank line after the armor headers stay.
TEST_F(BuildInfFileTest, ArmoredKeyKeepsItsLines)
{
    // The trailing spaces after "mQINBGV" must go, while the three spaces inside the comment line
    // stay. This shows that lines are trimmed at their ends only.
    auto f = read(file(R"(build_dir="d")", baseComponent + R"(
        <gpg_public_key>
            -----BEGIN PGP PUBLIC KEY BLOCK-----
            Comment: demo   key

            mQINBGV  
            =abcd
            -----END PGP PUBLIC KEY BLOCK-----
        </gpg_public_key>)"));
    EXPECT_EQ(f->build.gpg_public_key, "-----BEGIN PGP PUBLIC KEY BLOCK-----\nComment: demo   key\n\nmQINBGV\n"
                                       "=abcd\n-----END PGP PUBLIC KEY BLOCK-----");
    // White space condensing is a global switch of TinyXML. With it on, the line ends of the key
    // would be lost, so it has to be off while the key is read and on again afterwards, or later
    // parses would see different text.
    EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
}

TEST_F(BuildInfFileTest, SectionsOfTheBuild)
{
    // One file with nearly every optional section, so that the sections are also shown not to
    // disturb each other.
    auto f = read(file(R"(build_dir="d" repodata="yes")", baseComponent + R"(
        <yum source="http://y" minimal_version="3.2"/>
        <product id="tarvo"><keypackages><keypackage>tarvo-core</keypackage><upgrade_code>U1</upgrade_code></keypackages>
          <release id="TARVO_12" name="Tarvo 12" version="12.0.18"/></product>
        <component_groups>
          <group name="g" type="radio"><component name="base" default="true"/><switch_rules><allow from="a" to="b"/></switch_rules>
            <group name="inner"><group name="deepest"/></group></group>
        </component_groups>
        <installation_types><type name="Typical" description="T"><component>base</component></type></installation_types>
        <diskspace><directory_use path="/opt" value="100M"/><directory_use path="/opt" value="200M"/>
          <directory_use path="/usr" value="350"/><directory_use path="/var" value="lots"/></diskspace>
        <updates updates_dir="upd"><package name="u" file="u-1-1.noarch.rpm" md5="0123456789abcdef0123456789abcdef" buildtime="1" size="10" version="1" release="1" arch="noarch"/>
          <package name="port1"><option name="o" value="1"/><option name="o" value="2"/></package></updates>
        <thirdparty thirdparty_dir="tp"><package name="t" file="t-1-1.noarch.rpm" version="1" release="1" md5="0123456789abcdef0123456789abcdef" buildtime="1" size="10" arch="noarch"/></thirdparty>
        <removable_packages><package name="r"/></removable_packages>
        <force_remove_packages><package/></force_remove_packages>
        <gpg_public_key>KEY</gpg_public_key>
        <examine scope="pre_install" name="n" script="s.sh"/>)"));
    EXPECT_TRUE(f->build.repodata);
    EXPECT_EQ(f->build.yum_minimal_version, "3.2");
    EXPECT_EQ(f->product.id, "tarvo");
    // Both kinds of entry stand in the same keypackages element: the package names go into this
    // list of lists, the upgrade codes into a list of their own.
    EXPECT_EQ(f->product.keypackages, (std::vector<std::vector<std::string> >{{"tarvo-core"}}));
    EXPECT_EQ(f->product.upgrade_codes, (std::vector<std::string>{"U1"}));
    EXPECT_EQ(f->product.release_version, "12.0.18");
    ASSERT_EQ(f->groups.size(), 1u);
    EXPECT_TRUE(f->groups[0].radio);
    // The default comes from the component marked default="true", not from an attribute of the
    // group.
    EXPECT_EQ(f->groups[0].default_component, "base");
    EXPECT_TRUE(f->groups[0].has_switch_rules);
    ASSERT_EQ(f->groups[0].subgroups.size(), 1u);
    EXPECT_EQ(f->groups[0].subgroups[0].subgroups[0].name, "deepest");
    ASSERT_EQ(f->installation_types.size(), 1u);
    EXPECT_EQ(f->installation_types[0].components, (std::vector<std::string>{"base"}));
    // A path given twice keeps its last value, and M multiplies by 1024: 200M becomes 200 * 1024 =
    // 204800.
    EXPECT_EQ(f->diskspace["/opt"], 204800);
    // A number without a unit is taken as M, so 350 becomes 350 * 1024 = 358400.
    EXPECT_EQ(f->diskspace["/usr"], 358400);
    // Text that is no number counts as 0 and does not stop the reading, unlike a number that is
    // too large, which is refused.
    EXPECT_EQ(f->diskspace["/var"], 0);
    // Two package elements stand in the updates section, but "port1" has no file attribute and so
    // is a port: it goes to port_options and not into this list.
    ASSERT_EQ(f->update_packages.size(), 1u);
    EXPECT_EQ(f->update_packages[0]->getType(), Package::OFFERED);
    // The option is given twice, and the later value replaces the earlier one.
    EXPECT_EQ(f->port_options["port1"]["o"], "2");
    EXPECT_EQ(f->thirdparty_location.dir, "tp");
    EXPECT_EQ(f->thirdparty_packages[0]->getType(), Package::THIRDPARTY);
    EXPECT_EQ(f->removable_packages, (std::vector<std::string>{"r"}));
    // A package element without a name is kept as an empty string.
    EXPECT_EQ(f->force_remove_packages, (std::vector<std::string>{""}));
    EXPECT_EQ(f->build.gpg_public_key, "KEY");
    ASSERT_EQ(f->build.examines.size(), 1u);
    EXPECT_EQ(f->build.examines[0].script, "s.sh");
    EXPECT_EQ(Log::pending.str().find("DEBUG: release TARVO_12 have facilities"), std::string::npos);

    // In debug mode the yum facility is named.
    Log::reset();
    Log::stderr_level = -1;
    // With file_level at 3 debug lines are collected in Log::pending, where the check below finds
    // them. In the first part of the test the level was not raised, so the same message had to be
    // absent.
    Log::file_level = 3;
    // The message needs both parts: the yum element makes it apply, and the release gives it a
    // name.
    read(file(R"(build_dir="d")", baseComponent + R"(<yum source="http://y" minimal_version="3.2"/>
        <product id="tarvo"><release id="TARVO_12"/></product>)"));
    EXPECT_NE(Log::pending.str().find("DEBUG: release TARVO_12 have facilities for install/update and use yum."),
              std::string::npos)
        << Log::pending.str();
}

TEST_F(BuildInfFileTest, ProductWithoutReleaseIsOnlyAWarning)
{
    // The product section is optional, so a missing release turns into a warning and the file
    // still loads. What was read before the failure stays, namely the id and the key packages,
    // while release_id remains empty.
    auto f = read(file(R"(build_dir="d")", baseComponent +
                                            R"(<product id="p"><keypackages><keypackage>k</keypackage></keypackages></product>)"));
    EXPECT_EQ(f->product.id, "p");
    EXPECT_EQ(f->product.keypackages.size(), 1u);
    EXPECT_EQ(f->product.release_id, "");
    EXPECT_NE(Log::summary.str().find("Warning: There is some error during read optional config section 'product': "),
              std::string::npos);
}

} // namespace
