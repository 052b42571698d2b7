/*
 * Prints a loaded component tree with ComponentsReporter and compares the text and XML forms with
 * complete expected outputs. The fixture serves a small product catalog from a local directory,
 * loads its release T18 through BuildLoader as far as components and settings, and then sets
 * modes, versions and values by hand. Each test may change this state further before it prints.
 * The output format isn't an argument but the global xmlOutput, which the fixture turns off before
 * and after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <tinyxml.h>

#include "fetch/FileFetcher.h"
#include "components/SourceManager.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "install/BuildActions.h"
#include "packages/Repository.h"
#include "reports/ComponentsReporter.h"
#include "support/TempDir.h"
#include "support/UpdateServerFixture.h"
#include "updates/MUInstalledDB.h"

namespace {

using namespace updateserver;

// The XML output starts with exactly this and goes on without a line break, so expected texts are
// this string plus the rest, with a single line end after the last tag.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// The settings of "mailer": a boolean set to "false", an unset boolean with
// a default and a sub-setting, an unset enumeration with a default whose
// branches hold a setting and a group, a password, a secure string, a
// setting without default, and a hidden one.
const char* const MAILER_SETTINGS =
    "<settings>"
    "<setting id='relay' type='boolean'><description>Relay mail</description></setting>"
    "<setting id='greylist' type='boolean' default-value='Yes'><description>Greylisting</description>"
    "  <setting id='delay' type='integer' default-value='300'><description>Delay</description></setting>"
    "</setting>"
    "<setting id='db' type='enum' default-value='pgsql'><description>Database</description>"
    "  <choice id='pgsql'><name>PostgreSQL</name>"
    "    <setting id='pghost' type='host-name'><description>PG host</description></setting></choice>"
    "  <choice id='mysql'><name>MySQL</name><group><description>MySQL access</description>"
    "    <setting id='myport' type='integer' default-value='3306'><description>Port</description></setting>"
    "  </group></choice>"
    "</setting>"
    "<setting id='adminpw' type='password'><description>Admin password</description></setting>"
    "<setting id='token' type='string' behaviour='secure' default-value='abc'><description>API token</description>"
    "</setting>"
    "<setting id='note' type='string'><description>Note</description></setting>"
    "<setting id='internal' type='hidden' default-value='x'/>"
    "</settings>";

// Tarvo 18 for Debian 12 loaded into a component tree, as the command-line
// flow has it when --show-components is served; 17 and 19 are in the catalog.
class ComponentsReporterTest : public ::testing::Test {
protected:
    // A failed load shows its error text rather than an unknown exception.
    void SetUp() override
    {
        try {
            load();
        } catch (const error& e) {
            // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test
            // works on a half-loaded tree.
            FAIL() << e.getText();
        }
    }
    void load()
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(home / "log", true);
        const Opsys here = Opsys::current();
        // Only the first two characters of the version count, so "12.5" passes. The skip returns
        // from load alone, but GoogleTest has recorded it and doesn't run the test body; TearDown
        // still runs.
        if (here->vendor != "Debian" || here->version.compare(0, 2, "12") != 0 || here->arch != "x86_64")
            GTEST_SKIP() << "the fixture's builds are for Debian 12 on x86_64";
        // These are globals, so a value left by another test would change the format of this one's
        // output.
        xmlOutput = false;
        xmlStatusPrefix.clear();

        server.product("tarvo", {{"T17", "17.0", {debian12("d12/17.build.inf3")}},
                                 {"T18", "18.0", {debian12("d12/18.build.inf3")}},
                                 {"T19", "19.0", {debian12("d12/19.build.inf3")}}});
        // Only T18 gets a build file here. The radio group takes in dns and bind, and the listings
        // show them after statistics-collector although they are declared before it. The
        // component_1 element carries an attribute of its own and a description with entities,
        // both of which have to survive into the XML output.
        server.build(
            "tarvo/d12/18.build.inf3",
            BuildFile("Debian", "12", "tarvo", "T18", "18.0")
                .component("base", {"tarvo-core"})
                .component("mailer", {"tarvo-mail"}, "", "", MAILER_SETTINGS)
                .component("webapp", {"tarvo-web"},
                           "<conflicts>iis</conflicts><requires>base</requires><hardwired_with>php</hardwired_with>"
                           "<requires>mailer</requires>",
                           "", "<settings><setting id='shared' type='string'/></settings>")
                .component("dns", {"tarvo-dns"})
                .component("bind", {"tarvo-bind"})
                .with("<component_1 name=\"statistics-collector\" description=\"Stats &lt;beta&gt; &amp; "
                      "&quot;more&quot;\" legacy=\"true\">" +
                      package("tarvo-stats", "1.0") + "</component_1>")
                .groups(radioGroup("servers", {"dns", "bind"})));

        catalog = server.catalog();
        fetcher.reset(new FileFetcher(SourceUrl(server.path()), downloads.path()));
        sources.reset(new SourceManager(&repository));
        catalog->checkReleasesState(&repository);
        // Selected before the loader goes through the catalog. A release that a test selects
        // later, as one does with T17, is listed without components.
        catalog->findRelease("T18")->selected = true;
        BuildLoader loader(&repository, &components, fetcher.get(), sources.get(), &settings,
                           [](std::weak_ptr<Build>) {}, &guards, &readBuildAction);
        catalog->accept(loader);
        // The lookups by name below need the loaded components and settings, so they have to stay
        // after this step.
        loader.commit();

        // What checking the installed state would have found.
        mode("base", QmComponent::MODE_INSTALL, 1700000000, 0, "18.0-1", "");
        mode("mailer", QmComponent::MODE_INSTALL, 1700000001, 0, "18.0-2", "");
        // Server and local values differ (5 and 4, "1.1" and "1.0"), so the XML test would notice
        // if the two were swapped.
        mode("webapp", QmComponent::MODE_UPGRADE, 5, 4, "1.1", "1.0");
        mode("dns", QmComponent::MODE_INSTALL, 0, 0, "", "");
        mode("bind", QmComponent::MODE_INSTALL, 0, 0, "", "");
        mode("statistics-collector", QmComponent::MODE_ERROR, 0, 0, "", "");
        // Set for base alone; the XML output has a required attribute only on this component.
        find("base")->required = true;

        setting("relay")->setValue("false");
        // Five characters, which the listing shows as five stars. The default of "token" has three
        // and shows as three.
        setting("adminpw")->setValue("s3cr3");
        // Declared by webapp, then also by mailer: listed under webapp only.
        setting("shared")->addComponent(find("mailer"));
    }
    void TearDown() override
    {
        xmlOutput = false;
        Log::reset();
    }

    // Finds a component by name with a visitor, since it may sit inside a group. A later match
    // replaces an earlier one, so the last one visited is returned. A name that isn't there
    // throws, which lets callers use the pointer without a check.
    QmComponent* find(const std::string& name)
    {
        struct Finder : ComponentManager::Visitor {
            void visitComponent(QmComponent* c) override
            {
                if (c->name == name)
                    found = c;
            }
            std::string name;
            QmComponent* found = nullptr;
        } finder;
        finder.name = name;
        components.accept(finder);
        if (!finder.found)
            throw std::runtime_error("no component " + name);
        return finder.found;
    }

    void mode(const std::string& name, int installMode, int serverTime, int localTime,
              const std::string& serverVersion, const std::string& localVersion)
    {
        QmComponent* c = find(name);
        c->installMode = installMode;
        c->availableBuildTime = serverTime;
        c->installedBuildTime = localTime;
        c->availableVersion = serverVersion;
        c->installedVersion = localVersion;
    }

    // Returns the shared pointer that the settings manager lists, so setting a value through it
    // changes what the next print shows. An unknown id throws instead of giving an empty pointer.
    ParamPtr setting(const std::string& id)
    {
        for (const ParamPtr& p : settings.getSettings())
            if (p->getId() == id)
                return p;
        throw std::runtime_error("no setting " + id);
    }

    std::string print(bool showOptions)
    {
        std::ostringstream out;
        // A new reporter is made for each call and reads the managers as they are now, so a test
        // can change a value and print again. If put throws, the text written so far is lost with
        // the stream.
        ComponentsReporter(0, "", "", catalog.get(), &components, &settings, showOptions, &db).put(out);
        return out.str();
    }

    // Members are destroyed in reverse order, so the directories and the server outlast the
    // objects declared after them. sources, which gets a pointer to repository, likewise has to
    // stay below it.
    TempDir home;
    TempDir downloads;
    UpdateServer server;
    std::unique_ptr<BuildManager> catalog;
    Repository repository;
    ComponentManager components;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<SourceManager> sources;
    ParamManager settings;
    BuildLoader::guards_t guards;
    // Built from paths in home, so home has to be declared earlier.
    MUInstalledDB db{home / "mu.xml", home / "summary"};
};

TEST_F(ComponentsReporterTest, TextListsEveryComponentWithItsMode)
{
    // Names are padded to 18 columns: "base" is followed by 14 blanks, while
    // "statistics-collector" has 20 characters and runs straight into its bracket. The description
    // appears with its entities resolved.
    EXPECT_EQ("  base              [install] - base component\n"
              "  mailer            [install] - mailer component\n"
              "  webapp            [upgrade] - webapp component\n"
              "  statistics-collector[error] - Stats <beta> & \"more\"\n"
              "  dns               [install] - dns component\n"
              "  bind              [install] - bind component\n",
              print(false));
}

TEST_F(ComponentsReporterTest, TextWithOptionsListsEachComponentsSettings)
{
    // A set value prints as Current and then its default isn't shown; an unset one prints its
    // default, if it has one. Booleans are put in one form, so "false" reads no and "Yes" reads
    // yes. While db is unset both its branches are listed, mysql first, though the choices above
    // them keep their declared order. A group's heading moves its settings one level in. The
    // hidden setting doesn't appear, and "shared" is listed under webapp alone.
    EXPECT_EQ("  base              [install] - base component\n"
              "  mailer            [install] - mailer component\n"
              "    Option: relay - Relay mail\n"
              "      Current: no\n"
              "    Option: greylist - Greylisting\n"
              "      Default: yes\n"
              "    For variant 'yes' following sub-options available:\n"
              "      Option: delay - Delay\n"
              "        Default: 300\n"
              "    Option: db - Database\n"
              "      pgsql - PostgreSQL\n"
              "      mysql - MySQL\n"
              "      Default: pgsql\n"
              "    For variant 'mysql' following sub-options available:\n"
              "      === MySQL access ===\n"
              "        Option: myport - Port\n"
              "          Default: 3306\n"
              "    For variant 'pgsql' following sub-options available:\n"
              "      Option: pghost - PG host\n"
              "    Option: adminpw - Admin password\n"
              "      Current: *****\n"
              "    Option: token - API token\n"
              "      Default: ***\n"
              "    Option: note - Note\n"
              "  webapp            [upgrade] - webapp component\n"
              "    Option: shared - \n"
              "  statistics-collector[error] - Stats <beta> & \"more\"\n"
              "  dns               [install] - dns component\n"
              "  bind              [install] - bind component\n",
              print(true));

    // A set enumeration opens only its own branch.
    setting("db")->setValue("pgsql");
    // The branches belong to SubParams, hence the cast. The first and only setting in this branch
    // is pghost.
    std::dynamic_pointer_cast<SubParams>(setting("db"))->getBranch("pgsql").front()->setValue("db.example.com");
    const std::string text = print(true);
    // The expected piece runs on to the next option, so nothing can stand between the pgsql branch
    // and adminpw.
    EXPECT_NE(std::string::npos,
              text.find("      Current: pgsql\n"
                        "    For variant 'pgsql' following sub-options available:\n"
                        "      Option: pghost - PG host\n"
                        "        Current: db.example.com\n"
                        "    Option: adminpw"))
        << text;
    // The closing quote matters: it occurs in the heading "For variant 'mysql'", which must be
    // gone, but not in the line "mysql - MySQL" of the choices, which stays.
    EXPECT_EQ(std::string::npos, text.find("mysql'")) << text;
}

TEST_F(ComponentsReporterTest, BooleanThatIsNoBooleanIsAnInternalError)
{
    TiXmlDocument doc;
    doc.Parse("<settings><setting id='odd' type='boolean' default-value='maybe'/></settings>");
    // Adds the setting to base, the first component listed, so the error comes before any other
    // component is printed.
    settings.createComponentSettings(find("base"), doc.RootElement());
    std::ostringstream out;
    try {
        // Uses its own stream instead of print, because the text written before the error is
        // checked below.
        ComponentsReporter(0, "", "", catalog.get(), &components, &settings, true, &db).put(out);
        ADD_FAILURE() << "listed";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("ComponentsReporter, line 79.")) << e.getText();
        EXPECT_EQ(ERR_INTERNAL, e.e_class);
    }
    // The lines go out as they are made: the component and the option's title are already there
    // when its default turns out to be neither yes nor no.
    EXPECT_EQ("  base              [install] - base component\n"
              "    Option: odd - \n",
              out.str());
}

TEST_F(ComponentsReporterTest, XmlListsTheComponentsOfEachSelectedRelease)
{
    xmlOutput = true;
    // Gives product version 18.0 an installed patch, which appears as installed_patch="3" on T18.
    // T17 has no such record and its element lacks the attribute.
    db.prod("tarvo", "18.0").patches.push_back({Version("3"), "ts", boost::posix_time::ptime()});
    catalog->findRelease("T17")->selected = true;  // nothing of it is loaded
    const std::string text = print(false);
    // T19 isn't selected and is absent. Dependencies come out grouped by kind: webapp declares a
    // conflict, base, php and mailer in this order, and gets php, base, mailer and then the
    // conflict. The component_1 element keeps its tag name and has its legacy attribute ahead of
    // the usual ones. Its description was resolved on loading and is escaped again here.
    EXPECT_EQ(DECL + "<quillomat status=\"ok\"><releases>"
                     "<release id=\"T17\" version=\"17.0\"><description>T17 name</description><components />"
                     "</release>"
                     "<release id=\"T18\" version=\"18.0\" installed_patch=\"3\"><description>T18 name</description>"
                     "<components>"
                     "<component id=\"base\" action=\"install\" serverbuildtime=\"1700000000\" localbuildtime=\"0\" "
                     "serverversion=\"18.0-1\" localversion=\"\" kernelupdate=\"false\" required=\"true\">"
                     "<description>base component</description><dependencies /></component>"
                     "<component id=\"mailer\" action=\"install\" serverbuildtime=\"1700000001\" "
                     "localbuildtime=\"0\" serverversion=\"18.0-2\" localversion=\"\" "
                     "kernelupdate=\"false\"><description>mailer component</description><dependencies /></component>"
                     "<component id=\"webapp\" action=\"upgrade\" serverbuildtime=\"5\" localbuildtime=\"4\" "
                     "serverversion=\"1.1\" localversion=\"1.0\" kernelupdate=\"false\">"
                     "<description>webapp component</description><dependencies>"
                     "<dependency id=\"php\" type=\"hardwired\" /><dependency id=\"base\" type=\"required\" />"
                     "<dependency id=\"mailer\" type=\"required\" /><dependency id=\"iis\" type=\"conflict\" />"
                     "</dependencies></component>"
                     "<component_1 legacy=\"true\" id=\"statistics-collector\" action=\"error\" serverbuildtime=\"0\" "
                     "localbuildtime=\"0\" serverversion=\"\" localversion=\"\" kernelupdate=\"false\">"
                     "<description>Stats &lt;beta&gt; &amp; &quot;more&quot;</description><dependencies />"
                     "</component_1>"
                     "<component id=\"dns\" action=\"install\" serverbuildtime=\"0\" localbuildtime=\"0\" "
                     "serverversion=\"\" localversion=\"\" kernelupdate=\"false\"><description>dns component"
                     "</description><dependencies /></component>"
                     "<component id=\"bind\" action=\"install\" serverbuildtime=\"0\" localbuildtime=\"0\" "
                     "serverversion=\"\" localversion=\"\" kernelupdate=\"false\"><description>bind component"
                     "</description><dependencies /></component>"
                     "</components></release></releases></quillomat>\n",
              text);

    // Reads the output back, to show that it is well formed and that escaping and resolving cancel
    // out.
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.Error()) << text;
    const TiXmlElement* t18 = doc.RootElement()->FirstChildElement("releases")->FirstChildElement("release");
    // The first release element is T17, which has no components; the second is T18.
    t18 = t18->NextSiblingElement("release");
    const TiXmlElement* stats = t18->FirstChildElement("components")->FirstChildElement("component_1");
    ASSERT_TRUE(stats);
    EXPECT_STREQ("Stats <beta> & \"more\"", stats->FirstChildElement("description")->GetText());
}

TEST_F(ComponentsReporterTest, XmlWithOptionsFailsWithoutPrinting)
{
    xmlOutput = true;
    try {
        print(true);
        // Reached only if print didn't throw; without it a missing error would go unnoticed.
        ADD_FAILURE() << "listed";
    } catch (const error& e) {
        EXPECT_EQ("ComponentsReporter: --show-options with --enable-xml-output is not implemented.\n", e.getText());
        EXPECT_EQ(ERR_INTERNAL, e.e_class);
    }
    // No selected release with components: nothing to fail on.
    catalog->findRelease("T18")->selected = false;
    // The options are still asked for, but the error arises only when there is a component to
    // list. With no release selected the same call succeeds and gives an empty list.
    EXPECT_EQ(DECL + "<quillomat status=\"ok\"><releases /></quillomat>\n", print(true));
}

TEST_F(ComponentsReporterTest, MissingManagersAreInternalErrors)
{
    std::ostringstream out;
    // Which manager is needed depends on the output: the text form needs the components, and needs
    // the settings once options are shown.
    EXPECT_THROW(ComponentsReporter(0, "", "", catalog.get(), nullptr, &settings).put(out), error);
    EXPECT_THROW(ComponentsReporter(0, "", "", catalog.get(), &components, nullptr, true).put(out), error);
    // Switched on only now, since the two calls above are about the text form. The XML form starts
    // from the catalog, which is the one left out here.
    xmlOutput = true;
    EXPECT_THROW(ComponentsReporter(0, "", "", nullptr, &components, &settings, false, &db).put(out), error);
}

}  // namespace
