// The settings manager's options.ini read back by the options of the next run.

#include "driver/OptionsFixture.h"

#include <tinyxml.h>

#include <memory>

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "driver/OptionsIni.h"

namespace {

// Section, then setting id, then value; a section is named after a product id.
typedef std::map<std::string, std::map<std::string, std::string> > Settings;

// Gives a test one component with declared settings. The release and the component are kept as
// members because the manager is handed a raw pointer, and a manager local to the test body is
// gone before the fixture is.
class SettingsRoundTripTest : public OptionsTest {
protected:
    // A component of product "p" to be installed, whose settings the text declares.
    void declare(ParamManager& manager, const std::string& xml)
    {
        auto product = std::make_shared<Product>();
        product->id = "p";
        release = std::make_shared<Release>(product, "p-1", "P", "1.0", "0", "0");
        auto build = std::make_shared<Build>(release, "Debian", "", "12", "x86_64", "", "", "", "");
        build->parameters_file = home / "p.params";
        comp = std::make_shared<QmComponent>(build, "base", "");
        comp->installMode = QmComponent::MODE_INSTALL;
        comp->request = REQ_INSTALL;
        TiXmlDocument doc;
        doc.Parse(("<settings>" + xml + "</settings>").c_str());
        manager.createComponentSettings(comp.get(), doc.RootElement());
    }

    std::shared_ptr<Release> release;
    std::shared_ptr<QmComponent> comp;
};

TEST_F(SettingsRoundTripTest, SavedIdsAndValuesReadBack)
{
    // The [other] section belongs to no declared component and must survive the save; the old
    // 9lives value must be replaced.
    writeHomeFile(".quillomat/options.ini", "[other]\nx-1=\"kept\"\n[p]\n9lives=\"old\"\n");
    Options first;
    first.readComponentSettings();
    // Holds what quoting could spoil: quotes, a backslash, a two-byte UTF-8 character and a # that
    // must not start a comment.
    std::string value = "a \"quoted\" \\ \xc3\xa4 #not a comment";
    {
        // The scope ends the manager before the next options read the file.
        ParamManager manager;
        declare(manager, "<setting id='9lives' type='string'/><setting id='db-host' type='string'/>"
                         "<setting id='_x' type='integer'/>");
        manager.loadFromOptions(first.componentSettings, first.savedComponentSettings);
        manager.getSettings().front()->setValue(value);
        (*std::next(manager.getSettings().begin()))->setValue("");
        // Integers are stored in plain form, so "+12" reads back as "12".
        manager.getSettings().back()->setValue("+12");
    }
    Options next;
    next.readComponentSettings();
    EXPECT_EQ((Settings{{"other", {{"x-1", "kept"}}}, {"p", {{"9lives", value}, {"db-host", ""}, {"_x", "12"}}}}),
              next.componentSettings);
}

TEST_F(SettingsRoundTripTest, APasswordNeverReachesTheLog)
{
    Log::open(home / "installer.log", true);
    Log::file_level = 3;
    // "S3cr" has 4 characters and misses the min-length of 8, so loading fails on purpose. "key"
    // is a plain string that is secret through its behaviour attribute.
    Options options = build({"--select-product-id", "p", "--set-option", "pw=Sup3rSecret",
                             "--set-option", "weak=S3cr", "--set-option", "key=T0kenValue"});
    std::string refused;
    {
        ParamManager manager;
        declare(manager, "<setting id='pw' type='password'/><setting id='weak' type='password' min-length='8'/>"
                         "<setting id='key' type='string' behaviour='secure'/>");
        try {
            manager.loadFromOptions(options.componentSettings, options.savedComponentSettings);
        } catch (const error& e) {
            refused = e.getReport();
            // Logs the report, so a secret quoted in it would show up in the file searched below.
            Log::stream(0, true) << "ERROR: " << refused;
        }
        manager.exportToFiles();
        // The parameters file does carry the accepted secrets in clear, but it is gone once the
        // manager's scope ends.
        EXPECT_EQ("pw=\"Sup3rSecret\"\nkey=\"T0kenValue\"\n", readFile(home / "p.params"));
    }
    EXPECT_FALSE(fileops::exists(home / "p.params"));
    EXPECT_NE(std::string::npos, refused.find("'weak'")) << refused;
    std::string log = readFile(home / "installer.log");
    // Without this an empty log would pass the searches below.
    ASSERT_NE(std::string::npos, log.find("[p][pw]")) << "the log was written";
    for (const char* secret : {"Sup3rSecret", "S3cr", "T0kenValue"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, refused.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, readFile(componentSettingsPath()).find(secret)) << secret;
    }
}

}  // namespace
