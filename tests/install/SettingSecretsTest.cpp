#include "components/SettingsFixture.h"

#include <string>

#include "install/Bootstrapper.h"

namespace {

class SettingSecretsTest : public SettingsTest {};

// A password setting, or one declared secure, is masked wherever a real
// action brings its value into the log: the output as it streams in, the
// record of the finished action and the command line, whether its value
// came from the options (command line, options.ini, the web page) or from
// the wizard. A regular setting's value stays as it is.
TEST_F(SettingSecretsTest, AnActionShowsNoPasswordSettingInTheLog)
{
    const std::string params = home / "params";
    ParamManager manager;
    describe(manager, component("p", "base", QmComponent::MODE_INSTALL, REQ_INSTALL, params),
             "<setting id='admin_pw' type='password'/>"
             "<setting id='db_key' type='string' behaviour='secure'/>"
             "<setting id='site' type='string'/>");
    manager.loadFromOptions({{"p", {{"admin_pw", "Mail-Admin-7731"}}}}, ComponentOptionValues());
    ASSERT_TRUE(find(manager, "admin_pw")->holdsValue());
    ASSERT_TRUE(find(manager, "db_key")->setValue("Key\"Of\\Db9"));
    ASSERT_TRUE(find(manager, "site")->setValue("Plain-Site-0042"));
    manager.exportToFiles();
    // As an action reads its settings: from the parameters file.
    const std::string pw = "v=$(sed -n 's/^admin_pw=\"\\(.*\\)\"$/\\1/p' '" + params + "'); ";

    const struct {
        const char* name;
        std::string command;
        bool succeeds;
        // In the streamed output, and in the record of the finished action
        // (nullptr: not looked at).
        const char* streamed;
        const char* record;
    } cases[] = {
        {"printed plain", pw + "echo \"admin: $v\"", true, "admin: ***\n", "output: admin: ***\n"},
        {"cut by control bytes", pw + "printf 'pw=%s-\\001\\177%s\\n' \"${v%-*}\" \"${v##*-}\"", true, "pw=***\n",
         "output: pw=***\n"},
        {"across two writes", pw + "printf 'pw=%s' \"${v%-*}\"; sleep 0.2; printf '%s\\n' \"-${v##*-}\"", true,
         "pw=***\n", "output: pw=***\n"},
        // The record holds the output only.
        {"to errors by an action that fails", pw + "echo \"refused: $v\" >&2; exit 1", false, "refused: ***\n",
         nullptr},
        {"the parameters file, escapes and all", "cat '" + params + "'", true,
         "admin_pw=\"***\"\ndb_key=\"***\"\nsite=\"Plain-Site-0042\"\n",
         "db_key=\"***\"\nsite=\"Plain-Site-0042\"\n"},
        {"the command line", ": mysql -u admin -pMail-Admin-7731", true,
         "Execute bootstrapper action: : mysql -u admin -p***\n", "exec_cmd=': mysql -u admin -p***'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = logText().size();
        Bootstrapper::Action_ExecCmd action;
        action.exec_cmd = c.command;
        EXPECT_EQ(c.succeeds, action.execute());
        const std::string logged = logText().substr(from);
        for (const char* secret : {"Mail-Admin-7731", "Key\"Of\\Db9", "Key\\\"Of\\\\Db9"})
            EXPECT_EQ(std::string::npos, logged.find(secret)) << secret << " in\n" << logged;
        const size_t finished = logged.find("Bootstrapper has finished action");
        ASSERT_NE(std::string::npos, finished) << logged;
        EXPECT_NE(std::string::npos, logged.substr(0, finished).find(c.streamed)) << logged;
        if (c.record) {
            EXPECT_NE(std::string::npos, logged.find(c.record, finished)) << logged;
        }
    }
}

}  // namespace
