/*
 * Checks the Debian back-end where it meets apt-get: parsing the lines of a dry run, building the
 * package arguments and the command prefix, and failing with a clear message when a needed part is
 * missing. DebBackEnd ties together the repository, component tree and configurator an InstallDeb
 * works on, with /bin/sh in the place of an existing apt-get path. Argument strings are compared
 * whole, so quoting, order and the closing space count. The command test changes static settings
 * and sets them back before its text checks, because other tests in the process share them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "fetch/Downloader.h"
#include "common/error.h"
#include "components/ComponentTreeFixture.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallDeb.h"
#include "install/InstallSettings.h"
#include "install/auto_configurator.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"
#include "support/ErrorText.h"

namespace {

Package* deb(const std::string& name, const std::string& version, Package::type_t type)
{
    // The new object is handed to keepAptPackage, and the tests never delete the pointer they get
    // back.
    Package* p = keepAptPackage(new DebPackage(name, new DebVersion(version)));
    p->setType(type);
    return p;
}

class StepsApt : public DebianAPTConfigurator {
public:
    explicit StepsApt(Repository* repository)
        : DebianAPTConfigurator("http://updates.example/products.inf3", nullptr, nullptr, repository)
    {
        // With a reader that returns no sources, the outcome does not depend on the APT sources of
        // the machine running the tests.
        setSourceReader([] { return std::vector<AptProductSource>(); });
    }
    using DebianAPTConfigurator::checkSignedRepositories;
};

// A back-end over an unconfigured APT configurator and a one-component tree.
struct DebBackEnd {
    TreeFixture tree;
    // The configurator takes this repository's address, so the repository is declared first. The
    // installer is declared last and therefore destroyed before everything it points to.
    Repository repository;
    StepsApt apt{&repository};
    std::unique_ptr<InstallDeb> installer;
    DebBackEnd()
    {
        tree.top("base", TreeFixture::I);
        installer.reset(new InstallDeb(&repository, &tree.manager, &apt, "/bin/sh"));
    }
};

}  // namespace

// The version in parentheses is the new one and the version in brackets after the name is the
// installed one, so "Inst tarvo-foo [1.0] (2.0 ...)" gives version 2.0 and oldVersion 1.0. Removal
// lines carry only the installed version. The architecture is taken from a suffix such as ":i386"
// on the name, so "[amd64]" inside the parentheses leaves arch empty.
TEST(InstallDebTest, DryRunLines)
{
    const struct {
        const char* line;
        bool parsed;
        const char* action;
        const char* name;
        const char* arch;
        const char* version;
        const char* oldVersion;
    } cases[] = {
        {"Inst libfoo (1.2-3 Debian:7.0/stable [amd64])", true, "Inst", "libfoo", "", "1.2-3", ""},
        {"Conf libfoo (1.2-3 Debian:7.0/stable [amd64])", true, "Conf", "libfoo", "", "1.2-3", ""},
        // An upgrade names the installed version in brackets.
        {"Inst tarvo-foo [1.0] (2.0 local:12/stable [all])", true, "Inst", "tarvo-foo", "", "2.0", "1.0"},
        {"Inst libc6 [2.36-9] (2.36-9+deb12u4 Debian:12.5/stable [amd64]) [libc-bin:amd64 ]", true, "Inst",
         "libc6", "", "2.36-9+deb12u4", "2.36-9"},
        {"Remv tarvo-bar [1.0]", true, "Remv", "tarvo-bar", "", "", "1.0"},
        {"Purg tarvo-bar [1.0]", true, "Purg", "tarvo-bar", "", "", "1.0"},
        {"Purg tarvo-bar:i386 [1:1.0]", true, "Purg", "tarvo-bar", "i386", "", "1:1.0"},
        {"Inst libbaz:i386 (1:0.9~rc1 local:12/stable [i386])", true, "Inst", "libbaz", "i386", "1:0.9~rc1", ""},
        {"  Inst g++-12 (12.2.0-14 Debian:12.5/stable [amd64])  ", true, "Inst", "g++-12", "", "12.2.0-14", ""},
        {"Inst libfoo", false, "", "", "", "", ""},
        {"Remv", false, "", "", "", "", ""},
        {"Inst Capital (1.0 x [all])", false, "", "", "", "", ""},
        {"The following NEW packages will be installed:", false, "", "", "", "", ""},
        {"0 upgraded, 1 newly installed, 0 to remove and 0 not upgraded.", false, "", "", "", "", ""},
    };
    // The refused rows mark the limits: a step without any version, a name with a capital letter,
    // and apt-get's ordinary messages. Spaces around a valid line do no harm.
    for (const auto& tc : cases) {
        AptPlanStep step;
        // An assertion that ends the test, because the fields of a step mean nothing once the
        // parse result is not the expected one.
        ASSERT_EQ(parseAptPlanLine(tc.line, step), tc.parsed) << tc.line;
        if (!tc.parsed)
            continue;
        EXPECT_EQ(step.action, tc.action) << tc.line;
        EXPECT_EQ(step.name, tc.name) << tc.line;
        EXPECT_EQ(step.arch, tc.arch) << tc.line;
        EXPECT_EQ(step.version, tc.version) << tc.line;
        EXPECT_EQ(step.oldVersion, tc.oldVersion) << tc.line;
    }
}

TEST(InstallDebTest, MadeOnlyForTheAptConfiguratorWithAptGet)
{
    TreeFixture tree;
    Repository repository;
    auto_configurator::DummyConfigurator dummy;
    // The constructor itself does the refusing, so making a temporary is enough. errorText turns
    // the exception into its text and gives "(no error)" when none was thrown.
    std::string wrongKind = errorText([&] { InstallDeb(&repository, &tree.manager, &dummy, "/bin/sh"); });
    EXPECT_NE(wrongKind.find("Failed to prepare the installation of Debian packages."), std::string::npos)
        << wrongKind;
    // For a null configurator only the fact of an error is fixed, not its wording.
    EXPECT_NE(errorText([&] { InstallDeb(&repository, &tree.manager, nullptr, "/bin/sh"); }), "(no error)");
    DebianAPTConfigurator apt("/srv/products.inf3", nullptr, nullptr, &repository);
    // The configurator is of the right kind here, so the apt-get path is what fails, and it does
    // so at construction instead of at the first run.
    std::string noApt = errorText([&] { InstallDeb(&repository, &tree.manager, &apt, "/nonexistent/apt-get"); });
    EXPECT_NE(noApt.find("The 'apt' utility was not found in the system."), std::string::npos) << noApt;
}

TEST(InstallDebTest, PackageArguments)
{
    DebBackEnd b;
    // An extension installed on the system: its remover is not apt-get's.
    Package* installedExt = keepAptPackage(new ExtCatalogPackage("ext-tool", "1.0"));
    installedExt->setType(Package::INSTALLED);
    b.repository.addPackage(installedExt, nullptr);

    Package* offeredForeign = deb("libbaz", "0.9", Package::OFFERED);
    // An architecture set on the package is written after its name, giving 'libbaz:i386'.
    offeredForeign->setArch("i386");
    Package* requirer = deb("dummy_requirer", "0.0", Package::DUMMY);
    // A dummy package is no argument itself; its requirements take its place. This one yields
    // 'libreq', and the dummy without requirements yields nothing.
    requirer->addRequire("libreq");
    Package* bareDummy = deb("dummy_bare", "0.0", Package::DUMMY);
    Package* buildNoVersion = keepAptPackage(new DebPackage("tarvo-doc", new DebVersion("0")));
    buildNoVersion->setType(Package::BUILD);
    // Build packages are pinned as name=version. With the version text emptied, the name must
    // stand alone, without a dangling equals sign.
    buildNoVersion->getVersion()->version.clear();
    const cpkgs_t list = {
        keepAptPackage(new ExtCatalogPackage("ext-new", "2.0")),
        deb("tarvo-core", "1:2.0-3", Package::BUILD),
        deb("libplain", "1.0", Package::OFFERED),
        offeredForeign,
        b.repository.addRemoverFor("tarvo-old"),
        b.repository.addRemoverFor("ext-tool"),
        requirer,
        bareDummy,
        buildNoVersion,
    };
    // Offered packages go by name, which leaves the version to apt-get, and a minus after the name
    // is its syntax for a removal. Both extension entries, the new package and the remover of the
    // installed one, are left out.
    EXPECT_EQ(b.installer->packageArguments(list, false),
              "'tarvo-core=1:2.0-3' 'libplain' 'libbaz:i386' 'tarvo-old-' 'libreq' 'tarvo-doc' ");
    // A system-only run leaves the build packages out.
    EXPECT_EQ(b.installer->packageArguments(list, true), "'libplain' 'libbaz:i386' 'tarvo-old-' 'libreq' ");
    // With nothing for apt-get to do the result is an empty string, not a pair of quotes.
    EXPECT_EQ(b.installer->packageArguments({list[0]}, false), "");
}

TEST(InstallDebTest, CommandKeepsAuthenticationAndTargetsTheBuildsRelease)
{
    DebBackEnd b;
    // The setting is needed only while the repositories are checked. The configurator remembers
    // the outcome, as allProductReposSigned is still false after the setting is cleared.
    InstallSettings::skipGpgCheck = true;
    b.apt.checkSignedRepositories();
    InstallSettings::skipGpgCheck = false;
    ASSERT_FALSE(b.apt.allProductReposSigned());
    int retries = Downloader::retryCount;
    // The value 7 must come out as Acquire::Retries=7, which shows that the command reads the
    // setting when it is built.
    Downloader::retryCount = 7;
    std::string plain = b.installer->aptGetCommand();
    // The release name is set between the two calls on one installer, so the target must be worked
    // out anew each time: '*' without a name, 'bookworm*' with it.
    b.tree.build()->os_release_name = "bookworm";
    std::string named = b.installer->aptGetCommand();
    Downloader::retryCount = retries;
    // Position 0 means the command starts with the environment settings. LANG=C keeps apt-get's
    // messages untranslated, and the noninteractive frontend keeps debconf from asking questions.
    EXPECT_EQ(plain.find("DEBIAN_FRONTEND=noninteractive LANG=C apt-get --assume-yes "), 0u) << plain;
    // Product sources that are not signed are trusted on their own list
    // lines; the run as a whole never installs unauthenticated packages.
    EXPECT_NE(plain.find("--force-confold  -o APT::Get::AllowUnauthenticated=false -o Acquire::Retries=7  -t '*' "),
              std::string::npos)
        << plain;
    EXPECT_NE(named.find(" -t 'bookworm*' "), std::string::npos) << named;
}

TEST(InstallDebTest, DebconfAnswersFileThatCannotBeMadeIsAnError)
{
    DebBackEnd b;
    // Stands outside errorText on purpose of order: a missing directory must not stop
    // construction, only the later attempt to write the file.
    InstallDeb installer(&b.repository, &b.tree.manager, &b.apt, "/bin/sh", "/nonexistent/dir");
    std::string text = errorText([&] { installer.writeDebconfAnswers(); });
    EXPECT_NE(text.find("Can't create the debconf answers file in /nonexistent/dir"), std::string::npos) << text;
}
