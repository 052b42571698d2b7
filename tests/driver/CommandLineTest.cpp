/*
 * Builds Options from argument lists, an rc file and environment variables, then compares the
 * resulting fields or the error text with what is expected. Arguments that should parse go through
 * build(), which hands back the object; refused ones go through failure(), which hands back the
 * error's text, or through construct() where a test needs the exception itself. Parsing also
 * writes outside the object, to Downloader::retryCount, the Opsys overrides, xmlStatusPrefix and
 * the environment, so a later build in the same test can meet what an earlier one left there.
 */
#include "driver/OptionsFixture.h"

#include "fetch/Downloader.h"
#include "driver/CommandLine.h"
#include "messages/Text.h"

namespace {

// The first argument is the option that ran into the conflict, the second the one already in
// force; swapped, they give a different message. The added newline is the one that ends the
// error's text.
std::string overrideText(const std::string& given, const std::string& earlier)
{
    return formatText("err_cmd_override", {given, earlier}) + "\n";
}

TEST_F(OptionsTest, DefaultsBeforeAnySource)
{
    Options o;
    EXPECT_EQ(Options::WM_TEXT_UI, o.workMode);
    EXPECT_EQ(Options::CMD_NONE, o.command);
    EXPECT_EQ(home.path() + "/quintarel", o.targetDir);
    EXPECT_EQ(SourceUrl(DEFAULT_UPDATE_SERVER).str(), o.source.str());
    EXPECT_EQ((std::vector<std::string>{"stable", "release", "current"}), o.tiers);
    // Tells the built-in list from one the user chose, which the list's contents alone could not
    // do.
    EXPECT_TRUE(o.tiersAreDefault);
    EXPECT_EQ(3128, o.proxy.port);
    EXPECT_EQ(3, o.downloadRetryCount);
    // Neither forced nor forbidden: in ConfiguratorChoiceTest a value of 1 picks yum for a CentOS
    // 5.11 source without repodata, 0 picks nothing, and 2 lets the repodata decide.
    EXPECT_EQ(2u, o.useYum);
    EXPECT_TRUE(o.selfUpgrade && o.openBrowser && o.checkDiskSpace && o.allowUp2date &&
                o.useProductSysUpdates);
}

// A command given after an interface option moves the mode to WM_COMMAND_LINE, so --web-interface
// --show-releases is accepted, while the reverse order is a conflict. Installing and listing
// packages merge into CMD_SHOW_PACKAGES in either order. The rows that end in the web interface
// carry --without-ssl, which keeps the certificate hook out of the run.
TEST_F(OptionsTest, WorkModeAndCommandFromOptions)
{
    struct Case {
        std::vector<std::string> args;
        int mode;
        int command;
    } cases[] = {
        {{}, Options::WM_TEXT_UI, Options::CMD_NONE},
        {{"--console-interface", "--web-interface", "--without-ssl"}, Options::WM_WEB_UI, Options::CMD_NONE},
        {{"--mirror-os=a", "--select-release-id", "r"}, -1, 0},  // order error, checked below
        {{"--select-release-id", "r", "--mirror-os", "a", "--mirror-os", "b"},
         Options::WM_MIRROR, Options::CMD_NONE},
        {{"--web-interface", "--show-releases"}, Options::WM_COMMAND_LINE,
         Options::CMD_SHOW_RELEASES},
        {{"--install-component", "x", "--show-packages"}, Options::WM_COMMAND_LINE,
         Options::CMD_SHOW_PACKAGES},
        {{"--show-packages", "--install-everything"}, Options::WM_COMMAND_LINE,
         Options::CMD_SHOW_PACKAGES},
        {{"--show-comp"}, Options::WM_COMMAND_LINE, Options::CMD_SHOW_COMPONENTS},
        {{"--show-releases", "--show-releases"}, Options::WM_COMMAND_LINE,
         Options::CMD_SHOW_RELEASES},
        {{"--enable-feedback"}, Options::WM_COMMAND_LINE, Options::CMD_ENABLE_FEEDBACK},
        {{"--set-feedback-group-id", "7"}, Options::WM_COMMAND_LINE, Options::CMD_SET_FEEDBACK_GROUP},
        {{"-h"}, Options::WM_HELP, Options::CMD_NONE},
        {{"--usage"}, Options::WM_HELP, Options::CMD_NONE},
        {{"-v"}, Options::WM_VERSION, Options::CMD_NONE},
        {{"--print-version-of-this-binary"}, Options::WM_BINARY_VERSION, Options::CMD_NONE},
        {{"--query-status"}, Options::WM_QUERY_STATUS, Options::CMD_NONE},
        {{"--show-additional-sources"}, Options::WM_SOURCES, Options::CMD_NONE},
        {{"--show-additional-source-types"}, Options::WM_SOURCE_TYPES, Options::CMD_NONE},
        {{"--service-mode"}, Options::WM_SERVICE, Options::CMD_NONE},
        {{"--set-user-interaction-mode", "webUI", "--without-ssl"}, Options::WM_WEB_UI, Options::CMD_NONE},
        {{"--show-os-list", "--set-user-interaction-mode=textUI"}, Options::WM_TEXT_UI,
         Options::CMD_SHOW_OS_LIST},
    };
    for (const Case& c : cases) {
        // A negative mode marks a row that cannot be built: its --mirror-os comes before any
        // release id, which is an error and would end the loop with an exception.
        if (c.mode < 0)
            continue;
        // The rows have no names, so the joined arguments identify the failing one in the trace.
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        Options o = build(c.args);
        EXPECT_EQ(c.mode, o.workMode);
        EXPECT_EQ(c.command, o.command);
    }
}

// The message names the option being applied first and the one it collides with second, both
// without dashes and in the spelling used, so -v -h reports "h" and "v" but --version --help the
// long names. An option can collide with itself: --web-interface twice is refused, although
// --show-releases twice is accepted.
TEST_F(OptionsTest, ConflictingOptionsNameBothOptions)
{
    struct Case {
        std::vector<std::string> args;
        // Option names as the message prints them, in the order overrideText() takes them.
        std::string given, earlier;
    } cases[] = {
        {{"--web-interface", "--console-interface"}, "console-interface", "web-interface"},
        {{"--web-interface", "--web-interface"}, "web-interface", "web-interface"},
        {{"--show-releases", "--web-interface"}, "web-interface", "show-releases"},
        {{"--show-releases", "--show-os-list"}, "show-os-list", "show-releases"},
        {{"-v", "-h"}, "h", "v"},
        {{"--version", "--help"}, "help", "version"},
        {{"--installation-type", "t", "--install-component", "x"}, "install-component",
         "installation-type"},
        {{"--select-product-id", "p", "--remove-everything", "--install-everything"},
         "install-everything", "remove-everything"},
        // A mirror run takes no command, in either order.
        {{"--select-release-id", "r", "--mirror-os", "a", "--install-component", "web"}, "install-component",
         "mirror-os"},
        {{"--install-component", "web", "--select-release-id", "r", "--mirror-os", "a"}, "mirror-os",
         "install-component"},
        // The merged package listing keeps the option of the first command.
        {{"--install-everything", "--show-packages", "--show-os-list"}, "show-os-list",
         "install-everything"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(overrideText(c.given, c.earlier), failure(c.args));
    }
}

// Component options apply to the product selected last before them, so one command line can carry
// a different kind of request for each product.
TEST_F(OptionsTest, ProductRequestsFollowTheCurrentProduct)
{
    Options o = build({"--select-product-id", "A", "--install-component", "x", "--remove-component",
                       "y", "--install-component", "z", "--select-product-id", "B",
                       "--install-everything", "--select-product-id", "C",
                       "--include-components-from-class", "k", "--upgrade-installed-components",
                       "--select-product-id", "D", "--installation-type", "typical"});
    // The count is asserted before any lookup by id, so that a lookup cannot be what makes up the
    // number.
    ASSERT_EQ(4u, o.productRequests.size());
    const Options::ProductRequest& a = o.productRequests["A"];
    EXPECT_EQ(Options::PR_COMPONENT_LIST, a.kind);
    // The removal of y between the two installs neither splits nor reorders the list: x, then z.
    EXPECT_EQ((std::vector<std::string>{"x", "z"}), a.installList);
    EXPECT_EQ((std::vector<std::string>{"y"}), a.removeList);
    EXPECT_EQ(Options::PR_INSTALL_EVERYTHING, o.productRequests["B"].kind);
    // The class list given first does not fix the kind; --upgrade-installed-components after it
    // does, and the classes are kept beside it.
    EXPECT_EQ(Options::PR_UPGRADE_INSTALLED, o.productRequests["C"].kind);
    EXPECT_EQ((std::vector<std::string>{"k"}), o.productRequests["C"].classList);
    EXPECT_EQ(Options::PR_INSTALLATION_TYPE, o.productRequests["D"].kind);
    EXPECT_EQ("typical", o.productRequests["D"].installationType);
    // One --remove-component among the requests does not turn the whole run into a removal.
    EXPECT_EQ(Options::CMD_INSTALL, o.command);
    // The removal asked for the installed release of A.
    ASSERT_EQ(1u, o.releaseChoices.size());
    EXPECT_EQ("A", o.releaseChoices[0].productId);
    EXPECT_EQ(Options::RC_CURRENT, o.releaseChoices[0].kind);
}

// Choices are recorded in command line order and none replaces an earlier one for the same
// product. Before a product is selected, --select-release-latest falls to "tarvo", while a release
// id is stored with no product.
TEST_F(OptionsTest, ReleaseChoicesInOrder)
{
    Options o = build({"--select-release-latest", "--select-release-id", "r1", "--select-product-id",
                       "p", "--select-release-current", "--select-release-id", "r2",
                       "--show-releases", "--select-release-latest"});
    // Five entries come from the --select-release options. The fifth row, the current release of
    // p, comes from --show-releases, which stands between r2 and the last --select-release-latest.
    struct Expected {
        const char* product;
        int kind;
        const char* release;
    } expected[] = {
        {"tarvo", Options::RC_LATEST, ""}, {"", Options::RC_BY_ID, "r1"},
        {"p", Options::RC_CURRENT, ""},    {"p", Options::RC_BY_ID, "r2"},
        {"p", Options::RC_CURRENT, ""},    {"p", Options::RC_LATEST, ""},
    };
    // Fatal on purpose, since the loop below indexes six elements.
    ASSERT_EQ(6u, o.releaseChoices.size());
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].product, o.releaseChoices[i].productId);
        EXPECT_EQ(expected[i].kind, o.releaseChoices[i].kind);
        EXPECT_EQ(expected[i].release, o.releaseChoices[i].releaseId);
    }
    // Ids are also collected apart from the choices; the latest and current choices add nothing
    // here.
    EXPECT_EQ((std::vector<std::string>{"r1", "r2"}), o.releaseIds);
    EXPECT_TRUE(o.isProdIDSelected("p"));
    // Counts as selected although no --select-product-id names it; the first release choice was
    // recorded for it.
    EXPECT_TRUE(o.isProdIDSelected("tarvo"));
    EXPECT_FALSE(o.isProdIDSelected("q"));
    // The query logs its answer along with the id that was asked for.
    EXPECT_NE(std::string::npos, logText().find("Options::isProdIDSelected: q false"));
}

// Uses construct() instead of failure() because the error class matters as well as the text:
// ERR_USER marks a mistake of the user. The interaction mode is matched with case, so "webui" is
// refused where "webUI" is accepted elsewhere.
TEST_F(OptionsTest, MistakesOnTheCommandLineAreUserErrors)
{
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--select-release-id="}, text("err_empty_release_id")},
        {{"--select-release-id", ""}, text("err_empty_release_id")},
        {{"--set-user-interaction-mode", "webui"},
         formatText("err_interaction_mode", {"set-user-interaction-mode", "webui"})},
        {{"--show-options"}, text("err_show_options_only")},
        {{"--reinstall-patch", "--skip-patch"}, text("err_patch_options_exclusive")},
        {{"--interactive-uninstall"}, text("err_interactive_uninstall_only")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        try {
            construct(c.args);
            // Reached when nothing was thrown. ADD_FAILURE is not fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            EXPECT_EQ(ERR_USER, e.e_class);
            EXPECT_EQ(c.text + "\n", e.getText());
        }
    }
}

// Each --mirror-os takes the release id given last before it, so a and b go with R, and c with S.
// Without an earlier id there is nothing to pair with and the option is refused.
TEST_F(OptionsTest, MirrorTargetsPairWithTheLastReleaseId)
{
    EXPECT_EQ(text("err_mirror_order") + "\n", failure({"--mirror-os", "deb12"}));
    Options o = build({"--select-release-id", "R", "--mirror-os", "a", "--mirror-os", "b",
                       "--select-release-id", "S", "--mirror-os", "c"});
    std::vector<std::pair<std::string, std::string> > expected = {{"R", "a"}, {"R", "b"}, {"S", "c"}};
    // Compared as a list, so the order of the pairs counts too.
    EXPECT_EQ(expected, o.mirrorTargets);
    EXPECT_EQ(Options::WM_MIRROR, o.workMode);
}

TEST_F(OptionsTest, NumericArguments)
{
    struct Case {
        const char* arg;
        // Zero can serve as the mark for refusal because a count of 0 is itself refused. The upper
        // end is the largest 32-bit signed integer: 2147483647 passes and 2147483648 does not. One
        // leading plus is allowed before digits, but no space and no trailing text.
        int count;  // 0: refused
    } retries[] = {{"3", 3}, {"+3", 3}, {"2147483647", 2147483647}, {"0", 0}, {"-2", 0},
                   {"3x", 0}, {" 3", 0}, {"", 0}, {"2147483648", 0}, {"+", 0}};
    for (const Case& c : retries) {
        SCOPED_TRACE(c.arg);
        if (c.count) {
            EXPECT_EQ(c.count, build({std::string("--download-retry-count=") + c.arg})
                                   .downloadRetryCount);
            // The count is also stored in the downloader's static member, which outlives the
            // Options object.
            EXPECT_EQ(c.count, Downloader::retryCount);
        } else {
            // Passing the value as a separate argument shows that "-2" is taken as the option's
            // value and refused as a number, not read as another option.
            EXPECT_EQ(text("err_retry_arg") + "\n",
                      failure({"--download-retry-count", c.arg}));
        }
    }
}

// A proxy port the wizard would ask again is refused where it enters, on
// the command line and in the rc file alike, naming the value and where it
// came from.
TEST_F(OptionsTest, ProxyPortIsAWholeNumberFrom1To65535)
{
    // Leading zeros do not count against the length: "0000065535" is 65535, yet "065536" is still
    // out of range. Signs are refused even where the number would fit, so "+80" fails although the
    // retry count takes "+3".
    struct Port {
        const char* value;
        int port;  // 0: refused
    } ports[] = {{"8080", 8080}, {"1", 1}, {"65535", 65535}, {"0", 0},     {"65536", 0}, {"70000", 0},
                 {"80a", 0},     {" 81", 0}, {"+80", 0},       {"-5", 0},   {"proxy", 0}, {"", 0},
                 {"99999999999", 0}, {"000080", 80}, {"0000065535", 65535}, {"00000", 0}, {"065536", 0}};
    for (const Port& p : ports) {
        SCOPED_TRACE(std::string("'") + p.value + "'");
        // Quotes the value exactly as given, with its spaces and zeros, so the user can find it.
        const std::string refusal = std::string("Incorrect proxy port '") + p.value + "' for ";
        const std::string range = ".\nA proxy port is a whole number from 1 to 65535.\n";
        // The previous round left a PROXY_PORT in the rc file, possibly a refused one, which would
        // make this build fail before the command line value is judged.
        home.write(".didevovuzer", "");
        if (p.port)
            EXPECT_EQ(p.port, build({"--proxy-port", p.value}).proxy.port);
        else
            EXPECT_EQ(refusal + "--proxy-port" + range, failure({"--proxy-port", p.value}));
        // Quoted in the file so that a leading space, as in " 81", reaches the check as part of
        // the value. The refusal then starts with the rc syntax message and names PROXY_PORT in
        // place of --proxy-port.
        home.write(".didevovuzer", std::string("PROXY_HOST=proxy.lan\nPROXY_PORT=\"") + p.value + "\"\n");
        if (p.port)
            EXPECT_EQ(p.port, build({}).proxy.port);
        else
            EXPECT_EQ(text("err_rc_syntax") + "\n" + refusal + "PROXY_PORT" + range, failure({}));
    }
}

TEST_F(OptionsTest, ServiceModeArgumentAndSecret)
{
    // The argument is translated: "update" becomes the page name "update_components", which is
    // also exported in the environment.
    Options o = build({"--service-mode=update"});
    EXPECT_EQ(Options::WM_SERVICE, o.workMode);
    EXPECT_EQ("update_components", o.webDefaultPage);
    EXPECT_STREQ("update_components", std::getenv("QM_WEB_UI_DEFAULT_PAGE_OVERRIDE"));

    EXPECT_EQ("components", build({"--service-mode=components"}).webDefaultPage);
    ::unsetenv("QM_WEB_UI_DEFAULT_PAGE_OVERRIDE");
    // The match is case-sensitive: "Update" gives no default page, but is no error either. The
    // exported variable is removed first so that the earlier runs leave nothing behind.
    EXPECT_EQ("", build({"--service-mode=Update"}).webDefaultPage);

    // A separate argument is no argument of the option but a leftover.
    EXPECT_EQ(text("err_unkn_arg") + "update\n\n", failure({"--service-mode", "update"}));

    // The started copy: the secret is set, the mode stays the web interface.
    ::setenv("WEB_SECRET", "abcdefghijklmnopqrst", 1);
    // With WEB_SECRET set, --service-mode is dropped with a log line, so it neither sets the mode
    // nor collides with the --web-interface after it.
    Options copy = build({"--service-mode", "--web-interface", "--without-ssl"});
    EXPECT_EQ(Options::WM_WEB_UI, copy.workMode);
    EXPECT_NE(std::string::npos,
              logText().find("DEBUG: ignore option --service-mode because environment variable "
                             "WEB_SECRET is already set."));
}

TEST_F(OptionsTest, UnknownAmbiguousAndLeftoverArguments)
{
    std::string unknown = text("err_unkn_option") + "\n";
    // The option parser prints its own diagnostics to standard error while the exception carries
    // just the general text. Both are checked, and the capture keeps the test output free of them.
    testing::internal::CaptureStderr();
    EXPECT_EQ(unknown, failure({"--show"}));  // ambiguous prefix
    EXPECT_EQ(unknown, failure({"--no-such-option"}));
    EXPECT_EQ(unknown, failure({"-x"}));
    EXPECT_EQ(unknown, failure({"--source"}));            // missing argument
    EXPECT_EQ(unknown, failure({"--debug=yes"}));         // argument not allowed
    std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, diagnostics.find("show")) << diagnostics;

    // Leftovers are reported after every option has been applied.
    EXPECT_EQ(text("err_unkn_arg") + "one\ntwo\n\n",
              failure({"one", "--debug", "two", "--show-releases"}));
    // The conflict is raised while options are being applied, before leftovers are looked at, so
    // "stray" is not mentioned.
    EXPECT_EQ(overrideText("show-os-list", "show-releases"),
              failure({"stray", "--show-releases", "--show-os-list"}));
    // After a bare -- the rest are plain arguments, even when they look like options.
    EXPECT_EQ(text("err_unkn_arg") + "--debug\n\n", failure({"--", "--debug"}));
}

// Sets many independent switches in one run, which also shows that they do not exclude one
// another.
TEST_F(OptionsTest, SwitchesAndTexts)
{
    // --with-ssl follows --without-ssl and wins, so withoutSsl ends up false. --target uses the
    // joined form and --source the separate one. --source-type accepts an arbitrary word.
    Options o = build({"--source", "/srv/mirror", "--target=/var/cache/t", "--proxy-host", "px",
                       "--proxy-user", "u", "--proxy-password", "pw", "--notify-email", "a@b",
                       "--ssl-cert", "/c.pem", "--cvsup-host", "cv", "--ext-catalog-url", "http://e/",
                       "--remove-package", "pkg1", "--disable-tarvo-sys-updates", "--no-daemon",
                       "--skip-cleanup", "--disable-self-upgrade", "--debug", "--no-space-check",
                       "--truncate-log", "--separate-logs", "--skip-gpg-check", "--no-clear",
                       "--enable-xml-output", "--without-ssl", "--with-ssl", "--disable-browser",
                       "--show-hidden-components", "--install-system-only", "--allow-kernel-install",
                       "--disable-major-updates", "--upgrade-system-packages", "--use-existing-ports",
                       "--force-remove-packages-tree", "--skip-components-check", "--reinstall-patch",
                       "--source-type", "whatever"});
    // Both sides go through SourceUrl, so the comparison does not depend on how it writes out a
    // plain path.
    EXPECT_EQ(SourceUrl("/srv/mirror").str(), o.source.str());
    EXPECT_EQ("/var/cache/t", o.targetDir);
    EXPECT_EQ("px", o.proxy.host);
    EXPECT_EQ("u", o.proxy.user);
    EXPECT_EQ("pw", o.proxy.password);
    EXPECT_EQ("a@b", o.notifyEmail);
    EXPECT_EQ("/c.pem", o.sslCert);
    EXPECT_EQ("cv", o.cvsupHost);
    EXPECT_EQ("http://e/", o.extCatalogUrl);
    EXPECT_EQ((std::vector<std::string>{"pkg1"}), o.packagesToRemove);
    // Apart from withoutSsl these flags start out true and are switched off by their options. The
    // chain tells that one of them is wrong, not which.
    EXPECT_FALSE(o.useProductSysUpdates || o.selfUpgrade || o.checkDiskSpace || o.withoutSsl ||
                 o.openBrowser);
    EXPECT_TRUE(o.noDaemon && o.skipCleanup && o.debug && o.truncateLog && o.separateLogs &&
                o.skipGpgCheck && o.showHiddenComponents && o.installSystemOnly &&
                o.allowKernelInstall && o.disableMajorUpdates && o.upgradeSystemPackages &&
                o.useExistingPorts && o.removePackagesTree && o.skipComponentsCheck &&
                o.reinstallPatch);
    // This and xmlOutput are globals, not members of the object just built.
    EXPECT_TRUE(noClearScreen);
    EXPECT_TRUE(xmlOutput);
}

TEST_F(OptionsTest, StatusPrefixAndOsOverrides)
{
    // The returned object is not needed, since the prefix and the overrides are stored outside it.
    build({"--install-everything", "--override-os-name", "n", "--override-os-vendor=v",
           "--override-os-version", "12", "--override-os-arch", "x86_64", "--override-environment",
           "vserver"});
    EXPECT_EQ("install_", xmlStatusPrefix);
    EXPECT_EQ("n", Opsys::override_name);
    EXPECT_EQ("v", Opsys::override_vendor);
    EXPECT_EQ("12", Opsys::override_version);
    EXPECT_EQ("x86_64", Opsys::override_arch);
    EXPECT_EQ("vserver", Opsys::override_environment);
    // The prefix survives from one build to the next. Without clearing, the last check could not
    // tell that --show-releases sets no prefix from one left over by the query.
    xmlStatusPrefix.clear();
    build({"--query-status"});
    EXPECT_EQ("query_", xmlStatusPrefix);
    xmlStatusPrefix.clear();
    build({"--show-releases"});
    EXPECT_EQ("", xmlStatusPrefix);
}

TEST_F(OptionsTest, DeprecatedOptionsOnlyWarn)
{
    // --supfile-or-url still consumes its argument; otherwise "x" would be a leftover and the
    // build would fail.
    Options o = build({"--no-cvsup", "--supfile-or-url", "x"});
    EXPECT_EQ(Options::WM_TEXT_UI, o.workMode);
    EXPECT_NE(std::string::npos,
              logText().find(formatText("warn_deprecated_option", {"no-cvsup"})));
    EXPECT_NE(std::string::npos,
              logText().find(formatText("warn_deprecated_option", {"supfile-or-url"})));
}

TEST_F(OptionsTest, InteractionModeNeedsAKnownValue)
{
    // textUI is also the default mode, so only the flag shows that the user asked for it.
    Options o = build({"--set-user-interaction-mode", "textUI"});
    EXPECT_TRUE(o.interactionModeGiven);
}

// An explicit tier option replaces the default list instead of adding to it.
TEST_F(OptionsTest, Tiers)
{
    EXPECT_EQ((std::vector<std::string>{"beta"}), build({"--tier", "beta"}).tiers);
    // The value is split at commas and nothing is trimmed: "a, b," gives "a", " b" with its space,
    // and an empty last item.
    EXPECT_EQ((std::vector<std::string>{"a", " b", ""}), build({"--branch=a, b,"}).tiers);
    Options all = build({"--all-versions"});
    EXPECT_TRUE(all.tiers.empty());
    EXPECT_FALSE(all.tiersAreDefault);
    EXPECT_TRUE(build({"--skip-branch-filter"}).tiers.empty());

    ::setenv("WEB_SECRET", "s", 1);
    // Under a set WEB_SECRET the default list loses "current", but an explicit --tier current is
    // still honoured.
    Options service = build({});
    EXPECT_EQ((std::vector<std::string>{"stable", "release"}), service.tiers);
    EXPECT_EQ((std::vector<std::string>{"current"}), build({"--tier", "current"}).tiers);
    ::setenv("WEB_SECRET", "", 1);
    EXPECT_TRUE(build({}).tiersAreDefault);
}

// Spells the messages out, where the other tests take them from the text catalogue, so a change of
// wording shows up here. The catalogue texts end in a newline of their own and the error adds the
// second.
TEST_F(OptionsTest, ValidationOfCombinations)
{
    EXPECT_EQ("Option --show-options have effect only with --show-components\n\n",
              failure({"--show-options"}));
    // The option it depends on may come later, as the check runs on the finished combination.
    EXPECT_EQ("", failure({"--show-options", "--show-components"}));
    EXPECT_EQ("Options --reinstall-patch and --skip-patch are mutually exclusive\n\n",
              failure({"--reinstall-patch", "--skip-patch"}));
    EXPECT_EQ("Option --interactive-uninstall has effect only with --remove-everything\n\n",
              failure({"--interactive-uninstall"}));
    EXPECT_EQ("", failure({"--interactive-uninstall", "--remove-everything"}));
    // The first failed check ends the validation.
    EXPECT_EQ("Option --show-options have effect only with --show-components\n\n",
              failure({"--show-options", "--reinstall-patch", "--skip-patch"}));
}

TEST_F(OptionsTest, WebInterfaceCertificate)
{
    std::string missing = home / "none.pem";
    try {
        // A certificate the user names must exist when the web interface is chosen, or the run is
        // refused as a user error.
        construct({"--web-interface", "--ssl-cert", missing});
        FAIL() << "accepted";
    } catch (const error& e) {
        EXPECT_EQ("The file " + missing + " was not found.\n", e.getText());
        EXPECT_EQ(ERR_USER, e.e_class);
        EXPECT_EQ(2, e.rep);
    }
    // The content "x" is no certificate, yet the path is accepted: at this stage the file just has
    // to be there.
    std::string cert = home.write("cert.pem", "x");
    EXPECT_EQ(cert, build({"--web-interface", "--ssl-cert", cert}).sslCert);

    int made = 0;
    // This static hook supplies the path when no certificate was given. It holds references to a
    // local counter and to the fixture, so it must not outlive the test; the assignment further
    // down replaces it.
    Options::selfSignedCertificatePath = [&made, this] {
        ++made;
        return home / ".quillomat/quillomat.pem";
    };
    EXPECT_EQ("", build({"--web-interface", "--without-ssl"}).sslCert);
    // --without-ssl must not merely discard the path but keep the hook from running at all.
    EXPECT_EQ(0, made);
    EXPECT_EQ(home / ".quillomat/quillomat.pem", build({"--web-interface"}).sslCert);
    EXPECT_EQ(1, made);
    EXPECT_EQ("", build({"--show-releases"}).sslCert);

    // The return type is spelled out because a body that only throws would be deduced as void and
    // would not fit a hook returning a string.
    Options::selfSignedCertificatePath = []() -> std::string {
        throw error() << "no key";
    };
    try {
        construct({"--web-interface"});
        FAIL() << "accepted";
    } catch (const error& e) {
        // The hook's error is passed on as a user error, with the advice about SSL in front of its
        // own text.
        EXPECT_EQ(text("err_ssl_strong_recomended") + "\nno key\n", e.getText());
        EXPECT_EQ(ERR_USER, e.e_class);
    }
}

// Covers the shared instance: when building it from the saved arguments throws, the next call must
// return usable defaults instead of throwing again.
TEST_F(OptionsTest, FailedFirstBuildLeavesTheDefaults)
{
    std::vector<std::string> args = {"quintarel_installer", "--show-releases", "--show-os-list"};
    // The pointers refer to the strings in args, so that vector must stay unchanged while the
    // arguments are saved.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    Options::saveProgramArguments(static_cast<int>(argv.size()), argv.data());
    // Drops an instance built earlier, so that the next instance() call reads the arguments saved
    // just above.
    Options::resetInstance();
    EXPECT_THROW(Options::instance(), error);
    EXPECT_EQ(Options::CMD_NONE, Options::instance().command);
    // Leaves neither the instance nor pointers into the local strings behind for later tests.
    Options::resetInstance();
    Options::saveProgramArguments(0, nullptr);
}

TEST_F(OptionsTest, OptionTableHasEveryLongOption)
{
    // This number has to follow when a long option is added or removed, a reminder to cover the
    // change in the tests above.
    EXPECT_EQ(86u, longOptionTable().size());
}

}  // namespace
