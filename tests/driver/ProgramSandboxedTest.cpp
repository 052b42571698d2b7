// The installer program run as an operator runs it, inside the sandbox: its
// fixed log directory, lock file and shared memory are the sandbox's own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/socket.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/Constants.h"
#include "common/Lock.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/StringUtils.h"
#include "messages/Text.h"
#include "reports/StatusServer.h"
#include "support/TempDir.h"

namespace {

const std::string PROGRAM = TARVO_BINARY_DIR "/quintarel_installer";
const std::string LOG_FILE = "/var/log/tarvo/install/quillomat3.log";
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// True while a copy of the installer runs in the sandbox's process space.
bool programRunning()
{
    // The test may be the first process of the sandbox, which inherits
    // every orphan: reap the ended ones.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    for (const auto& entry : boost::filesystem::directory_iterator("/proc")) {
        std::string stat = readFile(entry.path().string() + "/stat");
        size_t end = stat.rfind(')');
        if (end == std::string::npos || stat.compare(end + 1, 3, " Z ") == 0)
            continue;
        if (stat.find("(quintarel_insta") != std::string::npos)
            return true;
    }
    return false;
}

struct Result {
    int code;
    std::string out;
    std::string err;
};

class ProgramSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TARVO_IN_SANDBOX"))
            GTEST_SKIP() << "runs the installer on the system's fixed paths";
        Log::reset();
        Log::stderr_level = -1;
        // Every test starts on a system the installer never ran on.
        ASSERT_EQ(0, std::system("rm -rf /var/log/tarvo /tmp/quillomat3.log /var/cache/quintarel_installer"));
        int id = ::shmget(PROGRESS_SHM_KEY, 0, 0);
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
    }
    void TearDown() override { Log::reset(); }

    // Runs the program with the arguments; `prefix` goes before it on the
    // shell line (variable assignments, setpriv).
    Result run(const std::vector<std::string>& args, const std::string& prefix = "",
               const std::string& program = PROGRAM)
    {
        std::string line = "cd / && " + prefix + " " + shellQuote(program);
        for (const std::string& arg : args)
            line += " " + shellQuote(arg);
        line += " </dev/null >" + shellQuote(io / "out") + " 2>" + shellQuote(io / "err");
        int status = std::system(line.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readFile(io / "out");
        r.err = readFile(io / "err");
        return r;
    }

    TempDir io;
};

TEST_F(ProgramSandboxed, RefusesToRunWithoutRootIds)
{
    // A copy any user may run: the build directory need not be reachable.
    TempDir place;
    ASSERT_EQ(0, ::chmod(place.path().c_str(), 0755));
    std::string copy = place / "quintarel_installer";
    ASSERT_EQ(0, std::system(("cp " + shellQuote(PROGRAM) + " " + shellQuote(copy)).c_str()));
    ASSERT_EQ(0, ::chmod(io.path().c_str(), 0777));
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    Result plain = run({"--query-status"}, nobody, copy);
    EXPECT_EQ(1, plain.code) << plain.err;
    EXPECT_TRUE(contains(plain.err, text("err_not_root"))) << plain.err;
    EXPECT_EQ("", plain.out);

    // With XML output the exit code is 0 and the document carries the refusal.
    Result xml = run({"--enable-xml-output"}, nobody, copy);
    EXPECT_EQ(0, xml.code) << xml.err;
    EXPECT_EQ(DECL + "<quillomat status=\"error\" error_message=\"" + text("err_not_root") +
                  "\" error_class=\"user\" />\n",
              xml.out);

    // Root as the real user only. The leak checker of a sanitized build
    // cannot inspect such a process and changes its exit code, so only the
    // output counts here.
    Result effective = run({"--enable-xml-output"},
                           "setpriv --euid=65534 --egid=65534 --clear-groups", copy);
    EXPECT_TRUE(contains(effective.err, text("err_not_root"))) << effective.err;
    EXPECT_EQ(xml.out, effective.out);

    struct stat st;
    EXPECT_NE(0, ::lstat("/var/log/tarvo", &st)) << "no log without root";
}

TEST_F(ProgramSandboxed, PrintsItsOwnVersionWithoutALog)
{
    Result r = run({"--print-version-of-this-binary"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("3.17.24\n", r.out);
    struct stat st;
    EXPECT_NE(0, ::lstat("/var/log/tarvo", &st));
    EXPECT_NE(0, ::lstat("/tmp/quillomat3.log", &st));

    Result version = run({"-v"});
    EXPECT_EQ(0, version.code) << version.err;
    EXPECT_EQ(text("Quillomat") + " 3.17.24 (built on 2015-09-16 16:31)\n", version.out);
}

TEST_F(ProgramSandboxed, BannerGoesToTheLogWithoutAnyPassword)
{
    std::vector<std::string> args = {
        "--proxy-host", "proxy.lan", "--proxy-user", "joe", "--proxy-passw=Secret1",
        "--proxy-password", "Secret2", "--set-option", "admin_password=Secret3",
        "--set-option=db_pass=Secret4", "--add-source", "repomd,7,http://ann:Secret5@repo/,ann,REPO_PW",
        "--query-status"};
    Result r = run(args, "REPO_PW=Secret6");
    ASSERT_EQ(0, r.code) << r.err;
    std::string log = readFile(LOG_FILE);
    EXPECT_TRUE(contains(log, text("Quillomat") + " 3.17.24 (built on 2015-09-16 16:31 svn rev. "
                                                 "344946) started at (timezone "))
        << log;
    EXPECT_TRUE(contains(log, "Command line arguments: " + PROGRAM +
                                  " --proxy-host proxy.lan --proxy-user joe --proxy-passw=******** "
                                  "--proxy-password ******** --set-option admin_password=******** "
                                  "--set-option=db_pass=******** --add-source "
                                  "repomd,7,http://ann:********@repo/,ann,******** --query-status \n"))
        << log;
    for (const char* secret : {"Secret1", "Secret2", "Secret3", "Secret4", "Secret5", "Secret6"})
        EXPECT_FALSE(contains(log, secret)) << secret;

    struct stat st;
    ASSERT_EQ(0, ::stat("/var/log/tarvo/install", &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat(LOG_FILE.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    char target[4096];
    ssize_t n = ::readlink("/tmp/quillomat3.log", target, sizeof target);
    ASSERT_GT(n, 0);
    EXPECT_EQ(LOG_FILE, std::string(target, static_cast<size_t>(n)));

    // The next run appends its own banner.
    ASSERT_EQ(0, run({"--query-status"}).code);
    std::string twice = readFile(LOG_FILE);
    EXPECT_EQ(0u, twice.find(log));
    EXPECT_TRUE(contains(twice.substr(log.size()), "Command line arguments: " + PROGRAM +
                                                      " --query-status \n"));
}

TEST_F(ProgramSandboxed, SecondInstallerMeetsTheHeldLock)
{
    Lock running(0, false);
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"--show-releases"}, 1, "\nERROR: Installer is busy.\n"},
        {{"--install-component", "mail"}, 1, "\nBUSY: " + text("status_locked_by_another") + "\n"},
        {{"--install-component", "mail", "--enable-xml-output"}, 0,
         DECL + "<quillomat status=\"install_busy\" error_message=\"" +
             text("status_locked_by_another") + "\" />\n"},
        {{}, 1, "\nBUSY: " + text("status_locked_by_another") + "\n"},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(c.code, r.code) << r.out << r.err;
        EXPECT_EQ(c.out, r.out);
    }
}

TEST_F(ProgramSandboxed, XmlInstallationGoesToTheBackground)
{
    // A source that is not there lets the background run end soon.
    Result r = run({"--install-component", "mail", "--enable-xml-output", "--source", "/nonexistent/products.inf3"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(DECL + "<quillomat status=\"install_ok\" error_message=\"Installation started\" />\n",
              r.out);
    // The caller is gone already; the background process writes the log on.
    std::string log = readFile(LOG_FILE);
    EXPECT_TRUE(contains(log, "Installer was successfully started. The packages are being "
                              "installed in the background mode."))
        << log;
    // Let the background run end before the next test; the status server it
    // started outlives it until told to stop.
    for (int i = 0; i < 200 && Lock::is_locked(0) != 0; ++i)
        ::usleep(50 * 1000);
    for (int i = 0; i < 200 && Lock::is_locked(1) == 0; ++i)
        ::usleep(50 * 1000);
    StatusServer::stop();
    for (int i = 0; i < 200 && programRunning(); ++i)
        ::usleep(50 * 1000);
    EXPECT_FALSE(programRunning());
}

TEST_F(ProgramSandboxed, StatusQueryWithAndWithoutARunningInstaller)
{
    Result idle = run({"--query-status"});
    EXPECT_EQ(0, idle.code) << idle.err;
    EXPECT_EQ("\n" + text("status_not_locked") + "\n\n", idle.out);

    // A running installer: it holds lock 0 and publishes its progress.
    Lock running(0, false);
    Progress progress;
    progress.stage(3, 2);
    progress.step("fetch", "Downloading mail-1.0");
    Result busy = run({"--query-status"});
    EXPECT_EQ(0, busy.code) << busy.err;
    EXPECT_EQ("\nBUSY: " + text("status_locked_by_another") + "\n\n" +
                  "Overall progress: 3/4: - " + text("progress_stage_download") + "\n" +
                  "Current step: 1/2: - Downloading mail-1.0\n",
              busy.out);

    Result xml = run({"--query-status", "--enable-xml-output"});
    EXPECT_EQ(0, xml.code) << xml.err;
    EXPECT_EQ(DECL + "<quillomat status=\"query_busy\" error_message=\"" +
                  text("status_locked_by_another") +
                  "\"><progress><stage stage=\"3\" stage_n=\"4\" id=\"download\" title=\"" +
                  text("progress_stage_download") +
                  "\" /><step step=\"1\" step_n=\"2\" id=\"fetch\" title=\"Downloading mail-1.0\" "
                  "/></progress></quillomat>\n",
              xml.out);
}

TEST_F(ProgramSandboxed, ResultMailGoesThroughTheSystemMailCommand)
{
    // A stand-in mail that records its arguments and its input.
    TempDir bin;
    bin.write("mail", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + shellQuote(bin / "argv") +
                          "\ncat > " + shellQuote(bin / "body") + "\n");
    ASSERT_EQ(0, ::chmod((bin / "mail").c_str(), 0755));
    std::string path = "PATH=" + shellQuote(bin.path()) + ":\"$PATH\"";

    Result ok = run({"--version", "--notify-email", "ops@example.com", "--proxy-password", "Secret7"},
                    path);
    EXPECT_EQ(0, ok.code) << ok.err;
    std::string argv = readFile(bin / "argv");
    EXPECT_EQ(0u, argv.find("-s\nThe Panel was successfully updated at ")) << argv;
    EXPECT_EQ("\nops@example.com\n", argv.substr(argv.rfind('\n', argv.size() - 2))) << argv;
    std::string body = readFile(bin / "body");
    EXPECT_TRUE(contains(body, "Command line arguments: " + PROGRAM)) << body;
    EXPECT_FALSE(contains(body, "Secret7"));
    std::string ending = "\n\n---\n" + text("Quillomat") + ".";
    ASSERT_GE(body.size(), ending.size());
    EXPECT_EQ(ending, body.substr(body.size() - ending.size()));
    EXPECT_TRUE(contains(readFile(LOG_FILE), "A message was sent to ops@example.com"));

    Lock running(0, false);
    Result failed = run({"--show-releases", "--notify-email", "ops@example.com"}, path);
    EXPECT_EQ(1, failed.code);
    EXPECT_EQ(0u, readFile(bin / "argv").find("-s\nFailed to update the Panel at "));

    ::unlink((bin / "argv").c_str());
    EXPECT_EQ(0, run({"--version"}, path).code);
    EXPECT_NE(0, ::access((bin / "argv").c_str(), F_OK)) << "no address, no mail";
}

TEST_F(ProgramSandboxed, ServiceModeTellsTheSecretOnlyForARunningCopy)
{
    {
        Lock running(0, false);
        Result busy = run({"--service-mode"});
        EXPECT_EQ(0, busy.code) << busy.err;
        EXPECT_EQ("\nBUSY: " + text("status_busy") + "\n\n", busy.out);
    }
    // Another program holds the port of the pages: the started copy's
    // web-server child cannot listen, so the copy ends at once.
    int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(WEBUI_PORT);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any));
    ASSERT_EQ(0, ::listen(holder, 1));
    Result r = run({"--service-mode"});
    ::close(holder);
    EXPECT_EQ(1, r.code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nERROR: The web interface did not start")) << r.out;
    EXPECT_FALSE(contains(r.out, "Secret:")) << r.out;
    EXPECT_FALSE(contains(r.out, text("status_daemon_launched"))) << r.out;
}

}  // namespace

TEST_F(ProgramSandboxed, FeedbackCommandsWriteTheirFilesAndPrintNothing)
{
    boost::filesystem::remove_all("/var/quintarel");
    const struct {
        std::vector<std::string> args;
        const char* present;
        const char* absent;
    } steps[] = {
        {{"--enable-feedback"}, "/var/quintarel/feedback-enabled", "/var/quintarel/feedback-disabled"},
        {{"--disable-feedback"}, "/var/quintarel/feedback-disabled", "/var/quintarel/feedback-enabled"},
        {{"--set-feedback-product", "vessik"}, "/var/quintarel/feedback-product", nullptr},
        {{"--set-feedback-group-id", "g7"}, "/var/quintarel/feedback-group-id", nullptr},
    };
    for (const auto& step : steps) {
        Result r = run(step.args);
        EXPECT_EQ(0, r.code) << step.args[0] << r.err;
        EXPECT_EQ("", r.out) << step.args[0];
        EXPECT_TRUE(boost::filesystem::exists(step.present)) << step.args[0];
        if (step.absent) {
            EXPECT_FALSE(boost::filesystem::exists(step.absent)) << step.args[0];
        }
    }
    EXPECT_EQ("vessik", readFile("/var/quintarel/feedback-product"));

    // A flag that cannot be written is a failed run, not a success.
    boost::filesystem::remove_all("/var/quintarel");
    boost::filesystem::create_directories("/var/quintarel/feedback-enabled/in-the-way");
    Result r = run({"--disable-feedback"});
    r = run({"--enable-feedback"});
    EXPECT_EQ(1, r.code) << r.out << r.err;
    for (int i = 0; i < 200 && Lock::is_locked(1) == 0; ++i)
        ::usleep(50 * 1000);
    StatusServer::stop();
    boost::filesystem::remove_all("/var/quintarel");
}
