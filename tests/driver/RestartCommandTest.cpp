#include "driver/OptionsFixture.h"

#include <sys/wait.h>

#include "driver/CommandLine.h"

namespace {

class RestartCommandTest : public OptionsTest {
protected:
    void TearDown() override
    {
        Options::saveProgramArguments(0, nullptr);
        OptionsTest::TearDown();
    }

    void save(const std::vector<std::string>& args)
    {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy)
            argv.push_back(&a[0]);
        Options::saveProgramArguments(static_cast<int>(argv.size()), argv.data());
    }

    // Runs the command through /bin/sh with a program that writes each of its
    // arguments, NUL-terminated, into a file; returns what it got.
    std::vector<std::string> throughShell(std::vector<std::string> args)
    {
        std::string out = home / "args.out";
        std::string program = home.write("print args", "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; "
                                                       "done > \"$ARGS_OUT\"\n");
        ::chmod(program.c_str(), 0755);
        args.insert(args.begin(), program);
        save(args);
        std::string command = makeRestartCommand();
        ::setenv("ARGS_OUT", out.c_str(), 1);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::unsetenv("ARGS_OUT");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        std::vector<std::string> got;
        std::string text = readFile(out), word;
        for (char c : text) {
            if (c) {
                word += c;
            } else {
                got.push_back(word);
                word.clear();
            }
        }
        return got;
    }
};

const std::vector<std::string> appended = {"--web-interface", "--with-ssl", "--disable-browser"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RestartCommandTest, ShellGivesBackTheSameArguments)
{
    std::vector<std::string> hostile = {"--service-mode",
                                        "--source=/srv/it's here",
                                        "--notify-email",
                                        "$(touch pwned) `id` ${HOME} $HOME",
                                        "--select-product-id",
                                        "a;b|c&d>e<f",
                                        "--target",
                                        "  spaces\ttab\nnewline  ",
                                        "--tier",
                                        "'\"\\!*?[a]~#%",
                                        "--ext-catalog-url",
                                        "",
                                        "--cvsup-host",
                                        "\xc3\xa4\x01\x7f"};
    EXPECT_EQ(plus(hostile, appended), throughShell(hostile));
    EXPECT_FALSE(fileops::exists("pwned"));
}

TEST_F(RestartCommandTest, PasswordsNeverOnTheCommand)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> kept;
    } cases[] = {
        {{"--proxy-password", "pw1", "--debug"}, {"--debug"}},
        {{"--proxy-password=pw1", "--debug"}, {"--debug"}},
        {{"--proxy-pass", "pw1"}, {}},
        {{"--proxy-passw=pw1"}, {}},
        {{"--proxy-pa", "-pw1-"}, {}},
        {{"--set-option", "password=pw1", "--select-product-id", "p"}, {"--select-product-id", "p"}},
        {{"--set-o=password=pw1"}, {}},
        {{"--proxy-host", "--proxy-password", "--debug"}, {"--proxy-host", "--proxy-password", "--debug"}},
        {{"--", "--proxy-password", "x"}, {"--", "--proxy-password", "x"}},
        {{"--proxy-user", "u", "--proxy-password", "--debug"}, {"--proxy-user", "u"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(plus(c.kept, appended), throughShell(c.args));
    }
    save({"prog", "--proxy-password", "pw1", "--set-option=k=pw2"});
    std::string command = makeRestartCommand();
    EXPECT_EQ(std::string::npos, command.find("pw1"));
    EXPECT_EQ(std::string::npos, command.find("pw2"));
    EXPECT_EQ("'prog'  --web-interface --with-ssl --disable-browser", command);
}

TEST_F(RestartCommandTest, BannerMasksPasswords)
{
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"p", "--proxy-password", "pw"}, "p --proxy-password ********"},
        {{"p", "--proxy-pass=pw", "-v"}, "p --proxy-pass=******** -v"},
        {{"p", "--proxy-pa", "pw"}, "p --proxy-pa ********"},
        {{"p", "--set-option", "db_password=\"pw\""}, "p --set-option db_password=********"},
        {{"p", "--set-option=pw"}, "p --set-option=********"},
        {{"p", "--set-opt=k=pw"}, "p --set-opt=k=********"},
        {{"p", "--add-source", "t,1,u,user,VAR"}, "p --add-source t,1,u,user,VAR"},
        {{"p", "--proxy-user", "--proxy-password"}, "p --proxy-user --proxy-password"},
        {{"p", "stray", "--proxy-password"}, "p stray --proxy-password"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, maskedCommandLine(c.args));
}

TEST_F(RestartCommandTest, LeftOutSettingsReachTheStartedCopy)
{
    Options first = build({"--proxy-password", "pw", "--select-product-id", "p", "--set-option",
                           "db=\"tab\there\"", "--set-option", "k=v"});
    first.exportRestartSecrets();
    ASSERT_NE(nullptr, std::getenv("QUILLOMAT_RESTART_PROXY_PASSWORD"));

    Options copy = build({"--select-product-id", "p", "--web-interface", "--without-ssl"});
    EXPECT_EQ("pw", copy.proxy.password);
    EXPECT_EQ("tab\there", copy.componentSettings["p"]["db"]);
    EXPECT_EQ("v", copy.componentSettings["p"]["k"]);
    // Read once: later children do not inherit them.
    EXPECT_EQ(nullptr, std::getenv("QUILLOMAT_RESTART_PROXY_PASSWORD"));
    EXPECT_EQ(nullptr, std::getenv("QUILLOMAT_RESTART_SET_OPTIONS"));
    EXPECT_EQ("", build({}).proxy.password);
}

}  // namespace
