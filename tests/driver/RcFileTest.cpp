#include "driver/OptionsFixture.h"

#include <sstream>

#include "driver/RcFile.h"
#include "messages/Text.h"

namespace {

struct Read {
    bool found;
    std::string key, value;
};

Read readLine(const std::string& text, bool hexEscapes = false)
{
    std::istringstream in(text);
    Read r;
    r.found = Options::readRcLine(in, r.key, r.value, hexEscapes);
    return r;
}

TEST_F(OptionsTest, RcLineSyntax)
{
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"KEY=value", "KEY", "value"},
        {"  \tPROXY_HOST  =  proxy1   # the proxy\n", "PROXY_HOST", "proxy1"},
        {"A=one  two  three  \n", "A", "one  two  three"},
        {"A=\"quoted # hash\" # comment", "A", "quoted # hash"},
        {"A=plain#comment", "A", "plain"},
        {"A=\"joined\"word", "A", "joinedword"},
        {"A=\"one\"\"two\"", "A", "onetwo"},
        {"A=in\"side\\", "A", "in\"side\\"},
        {"A=\"esc \\\" \\\\ \\n\"", "A", "esc \" \\ n"},
        {"A=\"\"", "A", ""},
        {"A=\"a b\"   c", "A", "a b   c"},
        {"k_2x=1", "k_2x", "1"},
        {"\n\n# comment\n   \nB=2\nC=3", "B", "2"},
        {"A=last line without end", "A", "last line without end"},
        {"A=cr\r\n", "A", "cr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Read r = readLine(c.text);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(c.key, r.key);
        EXPECT_EQ(c.value, r.value);
    }
    for (const char* empty : {"", "\n\n", "# only a comment\n", "   \t "}) {
        Read r = readLine(empty);
        EXPECT_FALSE(r.found) << empty;
        EXPECT_EQ("", r.key);
    }
}

TEST_F(OptionsTest, RcLineErrors)
{
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"KEY", formatText("err_rc_line", {"KEY"})},
        {"KEY # x", formatText("err_rc_line", {"KEY # x"})},
        {"KEY: v", formatText("err_rc_eqsign", {"KEY: v"})},
        {"PROXY_PASSWORD secret", formatText("err_rc_eqsign", {std::string("PROXY_PASSWORD ") + PASSWORD_MASK})},
        {" ADDITIONAL_SOURCE:a,1,u,user,pw",
         formatText("err_rc_eqsign", {std::string(" ADDITIONAL_SOURCE") + PASSWORD_MASK})},
        {"PROXY_PASSWORD=#Secret",
         formatText("err_rc_value", {std::string("PROXY_PASSWORD=") + PASSWORD_MASK})},
        {"PROXY_PASSWORD #Secret",
         formatText("err_rc_line", {std::string("PROXY_PASSWORD ") + PASSWORD_MASK})},
        {"ADDITIONAL_SOURCE= #a,1,u,user,pw",
         formatText("err_rc_value", {std::string("ADDITIONAL_SOURCE= ") + PASSWORD_MASK})},
        {"SOURCE http://u:Secret@h/",
         formatText("err_rc_eqsign", {std::string("SOURCE http://u:") + PASSWORD_MASK + "@h/"})},
        {"KEY= # comment", formatText("err_rc_value", {"KEY= # comment"})},
        {"KEY=   ", formatText("err_rc_value", {"KEY=   "})},
        {"1KEY=v", text("err_rc_param")},
        {"[tarvo]", text("err_rc_param")},
        {"_A=v", text("err_rc_param")},
        {"A=\"open", text("err_noquote_closed")},
        {"A=\"ends in backslash\\", text("err_noquote_closed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            readLine(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            EXPECT_EQ(c.expected + "\n", e.getText());
        }
    }
}

TEST_F(OptionsTest, HexEscapesOnlyWhereAsked)
{
    EXPECT_EQ("x41", readLine("A=\"\\x41\"").value);
    EXPECT_EQ("A\tb\xc3\xbc", readLine("A=\"\\x41\\x09b\\xc3\\xBC\"", true).value);
    EXPECT_EQ("xg1", readLine("A=\"\\xg1\"", true).value);
    EXPECT_EQ("\\x41", readLine("A=\\x41", true).value);  // unquoted: plain
}

TEST_F(OptionsTest, RcFileLocation)
{
    // No rc file at all: two records, no error.
    build({});
    EXPECT_NE(std::string::npos, logText().find("Try to find rcfile...\n"));
    EXPECT_NE(std::string::npos, logText().find("Quillomat rcfile not found.\n"));

    std::string inHome = home.write(".didevovuzer", "NOTIFY_EMAIL=home\n");
    EXPECT_EQ("home", build({}).notifyEmail);
    std::string inConfig = writeHomeFile(".config/.didevovuzer", "NOTIFY_EMAIL=config\n");
    EXPECT_EQ(inConfig, Options().findRcFile());
    EXPECT_EQ("config", build({}).notifyEmail);
    EXPECT_NE(std::string::npos, logText().find("Quillomat found rcfile at " + inConfig));

    ::setenv("XDG_CONFIG_HOME", "cfg", 1);
    EXPECT_EQ(inHome, Options().findRcFile());
    std::string relative = writeHomeFile("cfg/.didevovuzer", "NOTIFY_EMAIL=cfg\n");
    EXPECT_EQ(relative, Options().findRcFile());

    TempDir other;
    ::setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
    EXPECT_EQ(inHome, Options().findRcFile());
    fileops::create_directory(other / ".didevovuzer");  // a directory is no rc file
    EXPECT_EQ(inHome, Options().findRcFile());
}

TEST_F(OptionsTest, RcKeys)
{
    home.write(".didevovuzer",
               "SOURCE_TYPE=anything\n"
               "SOURCE=/srv/mirror\n"
               "USE_TARVO_UPDATES=no\n"
               "FREEBSD_PORTS_URL=fpu\nFREEBSD_PORTS_INDEX_URL=fpiu\nFREEBSD_MASTER_SITE=fms\n"
               "FREEBSD_PKG_SITES=fps\nPORTUPGRADE_ARGS=\"-a -b\"\n"
               "TARGET=/var/t\n"
               "PROXY_HOST=ph\nPROXY_PORT=8080\nPROXY_USER=pu\nPROXY_PASSWORD=\"p w\"\n"
               "ALLOW_KERNEL_INSTALL=yes\nUPGRADE_SYSTEM_PACKAGES=YES\nREMOVE_PACKAGES_TREE=yes\n"
               "SKIP_EXAMINE=yes\nDO_CVSUP=whatever\nSUPFILE_OR_URL=x\nCVSUP_HOST=ch\n"
               "NOTIFY_EMAIL=n@e\n"
               "HOLD_PACKAGES=\"a, \\\"b c\\\"\"\nHOLD_PACKAGES=d,,e,\n"
               "CLEAR_SCREEN=no\nTRUNCATE_LOG=yes\nSEPARATE_LOGS=yes\nSEND_EXECUTION_SUMMARY=?\n"
               "ALLOW_TO_USE_UP2DATE=no\nUSE_EXISTING_PORTS=yes\nDEBUG=yes\nUSE_YUM=no\n"
               "CHECK_DISK_SPACE=no\n"
               "OVERRIDE_OS_NAME=on\nOVERRIDE_OS_VENDOR=ov\nOVERRIDE_OS_VERSION=over\n"
               "OVERRIDE_OS_ARCH=oa\nOVERRIDE_ENVIRONMENT=oe\n"
               "RELEASE_TIERS_FILTER=beta,stable\nSHOW_HIDDEN_COMPONENTS=yes\n"
               "DOWNLOAD_RETRY_COUNT=+7\nSKIP_GPG_CHECK=yes\nEXT_CATALOG_URL=http://x/\n"
               "ADDITIONAL_SOURCE=repodata,5,http://r/,user,secretpw\n"
               "MYSTERY=value\n");
    Options o = build({});
    EXPECT_EQ(SourceUrl("/srv/mirror").str(), o.source.str());
    EXPECT_FALSE(o.useProductSysUpdates);
    EXPECT_EQ("fpu", o.freebsdPortsUrl);
    EXPECT_EQ("fpiu", o.freebsdPortsIndexUrl);
    EXPECT_EQ("fms", o.freebsdMasterSite);
    EXPECT_EQ("fps", o.freebsdPkgSites);
    EXPECT_EQ("-a -b", o.portupgradeArgs);
    EXPECT_EQ("/var/t", o.targetDir);
    EXPECT_EQ("ph", o.proxy.host);
    EXPECT_EQ(8080, o.proxy.port);
    EXPECT_EQ("pu", o.proxy.user);
    EXPECT_EQ("p w", o.proxy.password);
    EXPECT_TRUE(o.allowKernelInstall && o.upgradeSystemPackages && o.removePackagesTree &&
                o.skipComponentsCheck && o.truncateLog && o.separateLogs && o.useExistingPorts &&
                o.debug && o.showHiddenComponents && o.skipGpgCheck);
    EXPECT_EQ("ch", o.cvsupHost);
    EXPECT_EQ("n@e", o.notifyEmail);
    EXPECT_EQ((std::vector<std::string>{"a", "b c", "d", "e"}), o.holdPackages);
    EXPECT_TRUE(noClearScreen);
    EXPECT_FALSE(o.allowUp2date);
    EXPECT_EQ(0u, o.useYum);
    EXPECT_FALSE(o.checkDiskSpace);
    EXPECT_EQ("on", Opsys::override_name);
    EXPECT_EQ("ov", Opsys::override_vendor);
    EXPECT_EQ("over", Opsys::override_version);
    EXPECT_EQ("oa", Opsys::override_arch);
    EXPECT_EQ("oe", Opsys::override_environment);
    EXPECT_EQ((std::vector<std::string>{"beta", "stable"}), o.tiers);
    EXPECT_EQ(7, o.downloadRetryCount);
    EXPECT_EQ("http://x/", o.extCatalogUrl);
    ASSERT_EQ(1u, o.additionalSources.size());
    EXPECT_EQ("secretpw", o.additionalSources[0].password);

    std::string log = logText();
    EXPECT_NE(std::string::npos, log.find(text("err_rc_param") + "'MYSTERY' = 'value'"));
    EXPECT_NE(std::string::npos, log.find("Option from rc file:: 'PROXY_USER' = 'pu'"));
    EXPECT_NE(std::string::npos,
              log.find(std::string("Option from rc file:: 'PROXY_PASSWORD' = '") + PASSWORD_MASK));
    EXPECT_NE(std::string::npos,
              log.find(formatText("warn_deprecated_option", {"DO_CVSUP"})));
    EXPECT_EQ(std::string::npos, log.find("p w")) << log;
    EXPECT_EQ(std::string::npos, log.find("secretpw")) << log;

    // The command line wins over the rc file.
    Options later = build({"--proxy-host", "cmd", "--target", "/t2", "--tier", "x"});
    EXPECT_EQ("cmd", later.proxy.host);
    EXPECT_EQ("/t2", later.targetDir);
    EXPECT_EQ((std::vector<std::string>{"x"}), later.tiers);
}

TEST_F(OptionsTest, RcBooleansAndTierSwitches)
{
    struct Case {
        const char* line;
        bool ok;
        bool debug;
    } cases[] = {{"DEBUG=yes", true, true}, {"DEBUG=YES", true, true}, {"DEBUG=no", true, false},
                 {"DEBUG=NO", true, false}, {"DEBUG=Yes", false, false}, {"DEBUG=true", false, false},
                 {"DEBUG=1", false, false}, {"DEBUG=\"\"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        home.write(".didevovuzer", std::string(c.line) + "\n");
        if (c.ok) {
            EXPECT_EQ(c.debug, build({}).debug);
        } else {
            std::string value = std::string(c.line).substr(6);
            if (value == "\"\"")
                value.clear();
            EXPECT_EQ(text("err_rc_syntax") + "\n" +
                          formatText("err_bool_val", {value, "DEBUG"}) + "\n",
                      failure({}));
        }
    }
    home.write(".didevovuzer", "SHOW_ALL_RELEASES=no\n");
    EXPECT_TRUE(build({}).tiersAreDefault);
    for (const char* key : {"SHOW_ALL_RELEASES", "SHOW_ALL_VERSIONS", "DISABLE_RELEASE_TIERS_FILTER"}) {
        home.write(".didevovuzer", std::string(key) + "=yes\n");
        Options o = build({});
        EXPECT_TRUE(o.tiers.empty()) << key;
        EXPECT_FALSE(o.tiersAreDefault) << key;
    }
}

TEST_F(OptionsTest, RcErrorsCarryTheSyntaxLine)
{
    struct Case {
        const char* content;
        std::string detail;
    } cases[] = {
        {"GOOD=1\nBAD\n", formatText("err_rc_line", {"BAD"})},
        {"DOWNLOAD_RETRY_COUNT=0\n", text("err_retry_arg")},
        {"HOLD_PACKAGES=a b\n", text("err_csv_no_quote")},
        {"ADDITIONAL_SOURCE=a,b\n", formatText("err_src_args", {"a,b"}) + "\n" +
                                        text("err_bad_src_nargs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        home.write(".didevovuzer", c.content);
        try {
            construct({});
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            std::string text = e.getText();
            EXPECT_EQ(0u, text.find(::text("err_rc_syntax") + "\n")) << text;
            EXPECT_NE(std::string::npos, text.find(c.detail)) << text;
            EXPECT_EQ(ERR_USER, e.e_class);
        }
    }
    // HOLD_PACKAGES adds its own line before the syntax line's.
    home.write(".didevovuzer", "HOLD_PACKAGES=a b\n");
    EXPECT_EQ(text("err_rc_syntax") + "\n" + text("err_holdpkgs_list") + "\n" +
                  text("err_csv_no_quote") + "\n",
              failure({}));
}

TEST_F(OptionsTest, RcFileThatCannotBeRead)
{
    std::string path = home.write(".didevovuzer", "DEBUG=yes\n");
    ::chmod(path.c_str(), 0);
    std::string got = withoutPrivileges([] {
        try {
            construct({});
            return std::string("accepted");
        } catch (const error& e) {
            return e.getText() + "class " + std::to_string(e.e_class);
        }
    });
    EXPECT_EQ(text("err_rc_syntax") + "\n" + formatText("err_rcfile_open", {path}) +
                  "\nclass " + std::to_string(ERR_SYSTEM),
              got);
}

TEST_F(OptionsTest, EnvironmentAfterRcFile)
{
    home.write(".didevovuzer", "DEBUG=no\n");
    ::setenv("TARVO_INSTALLER_DEBUG", "", 1);
    ::setenv("QM_WEB_UI_DEFAULT_PAGE_OVERRIDE", "components", 1);
    ::setenv("QUILLOMAT_STATUS_COOKIE", "c00kie", 1);
    Options o = build({});
    EXPECT_TRUE(o.debug);
    EXPECT_EQ("components", o.webDefaultPage);
    EXPECT_EQ("c00kie", o.statusCookie);
    ::setenv("QM_WEB_UI_DEFAULT_PAGE_OVERRIDE", "", 1);
    EXPECT_EQ("", build({}).webDefaultPage);
}

TEST_F(OptionsTest, RcTraceValueMasksPasswords)
{
    EXPECT_EQ(PASSWORD_MASK, rcTraceValue("PROXY_PASSWORD", "x"));
    EXPECT_EQ(std::string("t,1,u,user,") + PASSWORD_MASK,
              rcTraceValue("ADDITIONAL_SOURCE", "t, 1, u, user, \"pw, with comma\""));
    EXPECT_EQ("t,1,u", rcTraceValue("ADDITIONAL_SOURCE", "t,1,u"));
    EXPECT_EQ(std::string("t,1,u,user,") + PASSWORD_MASK + "," + PASSWORD_MASK,
              rcTraceValue("ADDITIONAL_SOURCE", "t,1,u,user,pw,extra"));
    EXPECT_EQ(PASSWORD_MASK, rcTraceValue("ADDITIONAL_SOURCE", "t,1,u,user,pw x"));
    EXPECT_EQ("v", rcTraceValue("PROXY_USER", "v"));
}

TEST_F(OptionsTest, RcTraceMasksUrlPasswords)
{
    home.write(".didevovuzer",
               "SOURCE=http://u:srcpw@h/\n"
               "EXT_CATALOG_URL=https://u:extpw@x/feed\n"
               "ADDITIONAL_SOURCE=repodata,5,http://u:urlpw@r/,user,secretpw\n");
    build({});
    std::string log = logText();
    EXPECT_NE(std::string::npos, log.find(std::string("Option from rc file:: 'SOURCE' = 'http://u:") +
                                          PASSWORD_MASK + "@h/'"))
        << log;
    for (const char* secret : {"srcpw", "extpw", "urlpw", "secretpw"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret << "\n" << log;
}

}  // namespace
