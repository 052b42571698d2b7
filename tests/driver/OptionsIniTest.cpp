#include "driver/OptionsFixture.h"

#include <sys/stat.h>

#include "common/StringUtils.h"
#include "driver/OptionsIni.h"
#include "messages/Text.h"

namespace {

typedef std::map<std::string, std::map<std::string, std::string> > Settings;

class ComponentSettingsTest : public OptionsTest {
protected:
    void writeIni(const std::string& content) { writeHomeFile(".quillomat/options.ini", content); }
    Settings read()
    {
        Options o;
        o.readComponentSettings();
        return o.componentSettings;
    }
};

TEST_F(ComponentSettingsTest, SectionsAndSettings)
{
    struct Case {
        const char* content;
        Settings expected;
    } cases[] = {
        {"[tarvo]\nroot=\"/var/www\"\nmail=\"a b\"\n\n\n",
         {{"tarvo", {{"root", "/var/www"}, {"mail", "a b"}}}}},
        {"[a]\nx=1\n[b] trailing words\nx=2\n[a]\ny=3\nx=4\n",
         {{"a", {{"x", "4"}, {"y", "3"}}}, {"b", {{"x", "2"}}}}},
        {"  [p]  # comment after the section\n   k = v # note\n", {{"p", {{"k", "v"}}}}},
        // Comment lines anywhere, also right before a section line.
        {"# saved settings\n[p]\nk=1\n# next product\n\n  # indented\n[q]\nk=2\n",
         {{"p", {{"k", "1"}}}, {"q", {{"k", "2"}}}}},
        {"[p]\nk=\"tab\\x09nl\\x0a\\\"q\\\" \\\\ \\xc3\\xa4\"\n", {{"p", {{"k", "tab\tnl\n\"q\" \\ \xc3\xa4"}}}}},
        // Every id a settings description allows.
        {"[p]\n9lives=1\ndb-host=\"h\"\n_x=2\n-y=3\n",
         {{"p", {{"9lives", "1"}, {"db-host", "h"}, {"_x", "2"}, {"-y", "3"}}}}},
        {"", {}},
        {"\n\n   \n", {}},
        {"# only a comment\n", {}},
        {"[p]\nk=1\n[unfinished", {{"p", {{"k", "1"}}}}},
        {"[]\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeIni(c.content);
        EXPECT_EQ(c.expected, read());
    }
}

TEST_F(ComponentSettingsTest, ValuesAreMaskedInTheLog)
{
    writeIni("[p]\npassword=\"s3cret\"\n");
    read();
    std::string log = logText();
    EXPECT_NE(std::string::npos,
              log.find("Read component settings from " + home.path() + "/.quillomat/options.ini"));
    EXPECT_NE(std::string::npos, log.find("read options.ini: prod_id=p\n"));
    EXPECT_NE(std::string::npos,
              log.find(std::string("read options.ini: 'password' = '") + PASSWORD_MASK + "'"));
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
}

TEST_F(ComponentSettingsTest, Errors)
{
    struct Case {
        const char* content;
        std::string expected;
    } cases[] = {
        {"k=1\n[p]\n",
         "broken component options.ini file: [prod_id] must precede any name=val lines\n"},
        {"[p]\nk\n", formatText("err_rc_line", {"k"}) + "\n"},
        {"[p]\n%=1\n", text("err_rc_param") + "\n"},
        {"[p]\nk=\"open\n", text("err_noquote_closed") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeIni(c.content);
        EXPECT_EQ(c.expected, failure({}));
    }
    // The settings file adds no rc-file line to its errors.
    writeIni("k=1\n");
    try {
        construct({});
    } catch (const error& e) {
        EXPECT_EQ(ERR_USER, e.e_class);
        EXPECT_EQ(text("err_options_ini_section") + "\n", e.getText());
    }
}

TEST_F(ComponentSettingsTest, MissingOrUnreadableFile)
{
    EXPECT_TRUE(read().empty());
    EXPECT_EQ(std::string::npos, logText().find("Read component settings"));
    writeIni("[p]\nk=1\n");
    std::string path = componentSettingsPath();
    ::chmod(path.c_str(), 0);
    std::string got = withoutPrivileges([this] {
        size_t count = read().size();
        return std::to_string(count) + " " + logText();
    });
    EXPECT_EQ(0u, got.find("0 ")) << got;
    EXPECT_NE(std::string::npos,
              got.find("ERROR: " + formatText("err_fileread2", {path, "Permission denied"})))
        << got;
}

TEST_F(ComponentSettingsTest, SetOptionOverridesTheFile)
{
    writeIni("[tarvo]\nroot=\"/from/file\"\nkeep=1\n[p]\nx=file\n");
    Options o = build({"--set-option", "root=\"/a b/c\"", "--select-product-id", "p",
                       "--set-option=x = cmd # note", "--set-option", "# nothing", "--set-option",
                       "   "});
    Settings expected = {{"tarvo", {{"root", "/a b/c"}, {"keep", "1"}}}, {"p", {{"x", "cmd"}}}};
    EXPECT_EQ(expected, o.componentSettings);
    EXPECT_EQ(formatText("err_rc_line", {"novalue"}) + "\n",
              failure({"--set-option", "novalue"}));
    // Any setting may be a password: a malformed one shows its name only.
    EXPECT_EQ(formatText("err_rc_eqsign", {std::string("db_pass ") + PASSWORD_MASK}) + "\n",
              failure({"--set-option", "db_pass Secret"}));
    writeIni("[p]\ndb_pass: Secret\n");
    EXPECT_EQ(formatText("err_rc_eqsign", {std::string("db_pass") + PASSWORD_MASK}) + "\n",
              failure({}));
}

TEST_F(ComponentSettingsTest, AdditionalSources)
{
    ::setenv("TARVO_TEST_SOURCE_PASSWORD", "from env", 1);
    Options o = build({"--add-source", "repodata, 10, http://r/", "--add-source",
                       "directory,+999,/srv/pkgs,\"u s\",TARVO_TEST_SOURCE_PASSWORD", "--add-source",
                       "repomd,1,http://m/,user,\"\"", "--add-source", "repomd, 20, http://r/, u2, "
                                                                   "TARVO_TEST_SOURCE_PASSWORD"});
    ASSERT_EQ(3u, o.additionalSources.size());
    const Options::AdditionalSource& first = o.additionalSources[0];  // replaced in place
    EXPECT_EQ("repomd", first.type);
    EXPECT_EQ(20, first.priority);
    EXPECT_EQ("http://r/", first.url);
    EXPECT_EQ("u2", first.user);
    EXPECT_EQ("from env", first.password);
    EXPECT_EQ("directory", o.additionalSources[1].type);
    EXPECT_EQ(999, o.additionalSources[1].priority);
    EXPECT_EQ("u s", o.additionalSources[1].user);
    EXPECT_EQ("", o.additionalSources[2].password);

    // An empty fifth value is no password, and names no variable.
    Options noPassword = build({"--add-source", "repodata,5,http://h/,u,"});
    ASSERT_EQ(1u, noPassword.additionalSources.size());
    EXPECT_EQ("u", noPassword.additionalSources[0].user);
    EXPECT_EQ("", noPassword.additionalSources[0].password);
    EXPECT_EQ(5, noPassword.additionalSources[0].priority);

    Options three = build({"--add-source", "repodata,0,http://x/"});
    EXPECT_EQ(0, three.additionalSources[0].priority);  // no range test with three values
    EXPECT_EQ("", three.additionalSources[0].user);
}

TEST_F(ComponentSettingsTest, AdditionalSourceErrors)
{
    struct Case {
        const char* text;
        std::string detail;
    } cases[] = {
        {"a,1,u,user", text("err_bad_src_nargs")},
        {"a,1", text("err_bad_src_nargs")},
        {"a,1,u,v,w,x", text("err_bad_src_nargs")},
        {"a,0,u,user,\"\"", text("err_src_priority")},
        {"a,1000,u,user,\"\"", text("err_src_priority")},
        {"a,x1,u", text("err_non_digit")},
        {"a,1,u,user,NO_SUCH_VARIABLE_SET_HERE",
         "Can't get password from environment variable NO_SUCH_VARIABLE_SET_HERE - variable is "
         "not defined"},
        {"a b,1,u", text("err_csv_no_quote")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            construct({"--add-source", c.text});
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            EXPECT_EQ(formatText("err_src_args", {c.text}) + "\n" + c.detail + "\n",
                      e.getText());
            EXPECT_EQ(ERR_USER, e.e_class);
        }
    }
    // In the rc file the fifth value is the password itself, and an error
    // about the entry does not show it.
    home.write(".didevovuzer", "ADDITIONAL_SOURCE=a,1,u,user,NO_SUCH_VARIABLE_SET_HERE\n");
    EXPECT_EQ("NO_SUCH_VARIABLE_SET_HERE", build({}).additionalSources.at(0).password);
    home.write(".didevovuzer", "ADDITIONAL_SOURCE=a,0,u,user,topsecret\n");
    std::string text = failure({});
    EXPECT_NE(std::string::npos, text.find(::text("err_src_priority"))) << text;
    EXPECT_NE(std::string::npos,
              text.find(formatText("err_src_args", {std::string("a,0,u,user,") + PASSWORD_MASK})))
        << text;
    EXPECT_EQ(std::string::npos, text.find("topsecret")) << text;

    // Nor does a password written into the source address.
    std::string inUrl;
    try {
        construct({"--add-source", "repodata,0,http://bob:urlsecret@mirror/x,u,\"\""});
    } catch (const error& e) {
        inUrl = e.getText();
    }
    EXPECT_NE(std::string::npos, inUrl.find(::text("err_src_priority"))) << inUrl;
    EXPECT_EQ(std::string::npos, inUrl.find("urlsecret")) << inUrl;
}

TEST_F(ComponentSettingsTest, WrittenPrivateWhateverTheUmask)
{
    for (mode_t umaskValue : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE(umaskValue);
        ::system(("rm -rf '" + home.path() + "/.quillomat'").c_str());
        mode_t saved = ::umask(umaskValue);
        writeComponentSettingsFile("[p]\nk=\"v\"\n");
        writeComponentSettingsFile("[p]\nk=\"w\"\n");  // replaces the file
        EXPECT_EQ(umaskValue, ::umask(saved)) << "umask restored";
        struct stat dir, file;
        ASSERT_EQ(0, ::stat((home / ".quillomat").c_str(), &dir));
        ASSERT_EQ(0, ::stat(componentSettingsPath().c_str(), &file));
        EXPECT_EQ(0700u, dir.st_mode & 07777);
        EXPECT_EQ(0600u, file.st_mode & 07777);
        EXPECT_EQ("[p]\nk=\"w\"\n", readFile(componentSettingsPath()));
    }
    // What the writer gets, the reader gives back byte for byte.
    std::string value = "a\"b\\c\td\ne \xff #x";
    writeComponentSettingsFile("[p]\nk=" + escapeString(value) + "\n\n\n");
    Options o;
    o.readComponentSettings();
    EXPECT_EQ(value, o.componentSettings["p"]["k"]);
}

TEST_F(ComponentSettingsTest, WriteFailureRaises)
{
    home.write(".quillomat", "a file in the way");
    EXPECT_THROW(writeComponentSettingsFile("x"), error);
}

}  // namespace
