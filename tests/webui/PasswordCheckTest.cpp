#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <sys/wait.h>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/LogCapture.h"
#include "common/error.h"
#include "support/TempDir.h"
#include "webui/PamWrapperFixture.h"
#include "webui/PasswordCheck.h"

namespace {

TEST(PamServiceTest, SystemAuthThenCommonAuthThenOther)
{
    TempDir dir;
    EXPECT_EQ("other", pamService(dir.path()));
    dir.write("common-auth", "");
    EXPECT_EQ("common-auth", pamService(dir.path()));
    dir.write("system-auth", "");
    EXPECT_EQ("system-auth", pamService(dir.path()));
}

TEST(PasswordCheckTest, ThePasswordAndTheAccountMustBothPass)
{
    PamConfig pam;
    pam.service("common-auth");
    pam.passwords("root:s3cret pass:common-auth\n"
                  "alice::common-auth\n"
                  "bob:bobpass:sshd\n");
    if (!underPamWrapper(&pam))
        return;
    LogCapture log;
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"root", "s3cret pass", true},
        {"root", "s3cret", false},
        {"root", "", false},
        {"nobody-here", "s3cret pass", false},
        {"bob", "bobpass", false},  // the account check: bob may use sshd only
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, password_check(c.user, c.password, pam.path())) << c.user << " " << c.password;
    EXPECT_NE(std::string::npos, log.text().find("DEBUG: pam_acct_mgmt failed. facility=common-auth")) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("DEBUG: pam_authenticate failed. facility=common-auth"));
    for (const char* secret : {"s3cret", "bobpass", "nobody-here"})
        EXPECT_EQ(std::string::npos, log.text().find(secret)) << secret;
}

// The login throttle slows guessing; a module's own delay after a wrong
// password would only hold up the one thread that checks passwords, and
// with it the operator's login behind the guessers'.
TEST(PasswordCheckTest, AModulesDelayAfterAFailureDoesNotHoldTheCheck)
{
    const char* delayModule = "/lib/x86_64-linux-gnu/security/pam_faildelay.so";
    if (::access(delayModule, R_OK) != 0)
        GTEST_SKIP() << "no " << delayModule;
    PamConfig pam;
    pam.service("other");
    pam.passwords("root:right:other\n");
    std::ofstream(pam.path() + "/other", std::ios::app) << "auth optional " << delayModule << " delay=5000000\n";
    if (!underPamWrapper(&pam))
        return;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(password_check("root", "wrong", pam.path()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(password_check("root", "right", pam.path()));
}

TEST(PasswordCheckTest, MessagesOfTheModulesReachTheLog)
{
    PamConfig pam;
    pam.service("other", true, "verbose");
    pam.passwords("root:pw:other\n");
    if (!underPamWrapper(&pam))
        return;
    LogCapture log;
    EXPECT_TRUE(password_check("root", "pw", pam.path()));
    EXPECT_NE(std::string::npos, log.text().find("Notice: PAM Message: ")) << log.text();
    EXPECT_FALSE(password_check("root", "wrong", pam.path()));
    EXPECT_NE(std::string::npos, log.text().find("ERROR: PAM Error: ")) << log.text();
}

TEST(PasswordCheckTest, AModuleAskingWithEchoGetsNoText)
{
    PamConfig pam;
    pam.service("other", true, "echo");
    pam.passwords("root:pw:other\n");
    if (!underPamWrapper(&pam))
        return;
    EXPECT_FALSE(password_check("root", "pw", pam.path()));
}

constexpr const char* PAM_EXEC_MODULE = "/lib/x86_64-linux-gnu/security/pam_exec.so";

// The test's own deadline over a check: a check that hangs fails the test
// (its process ends) rather than holding up the whole run.
template <typename Check>
auto answeredWithin(std::chrono::seconds limit, Check check)
{
    auto answer = std::async(std::launch::async, check);
    if (answer.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the password check did not come back within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    return answer.get();
}

// Another thread holds the C library's time-zone lock for as long as the
// test likes: it reads the zone from a pipe nobody writes to.
class ClockLockHolder {
public:
    explicit ClockLockHolder(const TempDir& dir) : fifo_(dir / "zone")
    {
        ::mkfifo(fifo_.c_str(), 0600);
        ::setenv("TZ", (":" + fifo_).c_str(), 1);
        reader_ = std::thread([] {
            std::time_t now = std::time(nullptr);
            std::localtime(&now);
        });
        // Open for writing succeeds once the reader waits inside the lock.
        for (int i = 0; i < 5000 && writer_ < 0; ++i) {
            writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer_ < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::unsetenv("TZ");
    }
    ~ClockLockHolder()
    {
        if (writer_ >= 0)
            ::close(writer_);
        reader_.join();
    }
    bool holding() const { return writer_ >= 0; }

private:
    std::string fifo_;
    std::thread reader_;
    int writer_ = -1;
};

// A module that forks (pam_exec logging its run) while another thread of
// the process holds a lock its child needs: the check still comes back.
TEST(PasswordCheckTest, AModuleThatForksIsAnsweredWhateverOtherThreadsHold)
{
    if (::access(PAM_EXEC_MODULE, R_OK) != 0)
        GTEST_SKIP() << "no " << PAM_EXEC_MODULE;
    PamConfig pam;
    pam.service("other");
    pam.passwords("root:right:other\n");
    std::ofstream(pam.path() + "/other", std::ios::app)
        << "auth optional " << PAM_EXEC_MODULE << " log=" << pam.path() << "/exec.log /bin/true\n";
    if (!underPamWrapper(&pam))
        return;
    TempDir dir;
    ClockLockHolder lock(dir);
    ASSERT_TRUE(lock.holding());
    EXPECT_TRUE(answeredWithin(std::chrono::seconds(20), [&] { return password_check("root", "right", pam.path()); }));
}

// A module that never returns (here while a flag file is there) is given
// up at the deadline, with what it started; the next check works again.
TEST(PasswordCheckTest, AModuleThatNeverReturnsIsStoppedAtTheDeadline)
{
    if (::access(PAM_EXEC_MODULE, R_OK) != 0)
        GTEST_SKIP() << "no " << PAM_EXEC_MODULE;
    PamConfig pam;
    pam.service("other");
    pam.passwords("root:right:other\n");
    std::string script = pam.path() + "/stall.sh";
    std::ofstream(script) << "#!/bin/sh\n[ -e " << pam.path() << "/stall ] || exit 0\necho $$ >" << pam.path()
                          << "/stalled.pid\nexec sleep 600\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(pam.path() + "/other", std::ios::app)
        << "auth required " << PAM_EXEC_MODULE << " quiet " << script << "\n";
    if (!underPamWrapper(&pam))
        return;
    // The script and its flag are in the directory PAM reads.
    std::string flag = pamWrapperServiceDir() + "/stall";
    std::ofstream(flag).put('\n');
    LogCapture log;
    EXPECT_EQ(PASSWORD_CHECK_TIMED_OUT, answeredWithin(std::chrono::seconds(20), [&] {
                  return check_password("root", "right", std::chrono::milliseconds(1500), pam.path());
              }));
    EXPECT_NE(std::string::npos, log.text().find("WARNING: the password check of facility other gave no answer"))
        << log.text();
    long stalled = 0;
    std::ifstream(pamWrapperServiceDir() + "/stalled.pid") >> stalled;
    ASSERT_GT(stalled, 0);
    // Gone, or dead and not yet reaped by whoever inherited it.
    auto ended = [stalled] {
        std::ifstream stat("/proc/" + std::to_string(stalled) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ended();
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the stalled module's process is left";
    // The default deadline's wrapper says so as an error.
    setPasswordCheckDeadline(std::chrono::milliseconds(1500));
    try {
        answeredWithin(std::chrono::seconds(20), [&] { return password_check("root", "right", pam.path()); });
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("The password check did not answer in time.")) << e.getText();
    }
    ::unlink(flag.c_str());
    EXPECT_EQ(PASSWORD_ACCEPTED, answeredWithin(std::chrono::seconds(20), [&] {
                  return check_password("root", "right", std::chrono::milliseconds(10000), pam.path());
              }));
    EXPECT_EQ(PASSWORD_REFUSED, answeredWithin(std::chrono::seconds(20), [&] {
                  return check_password("root", "wrong", std::chrono::milliseconds(10000), pam.path());
              }));
}

// A service whose module hangs for the user "guesser" while the file
// "stall" is in the service directory, as one may for the addresses that
// keep calling it; the pid of each hanging process is appended to
// stalled.pid there.
bool stallingForAGuess(PamConfig& pam)
{
    if (::access(PAM_EXEC_MODULE, R_OK) != 0)
        return false;
    pam.service("other");
    pam.passwords("root:right:other\n");
    std::string script = pam.path() + "/stall.sh";
    std::ofstream(script) << "#!/bin/sh\n[ \"$PAM_USER\" = guesser ] && [ -e " << pam.path()
                          << "/stall ] || exit 0\necho $$ >>" << pam.path() << "/stalled.pid\nwhile [ -e "
                          << pam.path() << "/stall ]; do sleep 0.05; done\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(pam.path() + "/other", std::ios::app)
        << "auth required " << PAM_EXEC_MODULE << " quiet " << script << "\n";
    return true;
}

// The pids of the hanging module processes, once there are that many.
std::vector<long> waitForStalled(size_t count)
{
    std::vector<long> pids;
    for (int i = 0; i < 1000 && pids.size() < count; ++i) {
        pids.clear();
        std::ifstream in(pamWrapperServiceDir() + "/stalled.pid");
        for (long pid; in >> pid;)
            pids.push_back(pid);
        if (pids.size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pids;
}

// The operator's check (a browser that logged in before) has a helper of
// its own: it is answered while the others' hangs. A check that waits
// behind the hanging one in its lane is given its whole deadline once the
// helper is free, and PAM is asked.
TEST(PasswordCheckTest, AChecksWaitIsOnlyBehindItsLaneAndCostsItNoTime)
{
    PamConfig pam;
    if (!stallingForAGuess(pam))
        GTEST_SKIP() << "no " << PAM_EXEC_MODULE;
    if (!underPamWrapper(&pam))
        return;
    std::ofstream(pamWrapperServiceDir() + "/stall").put('\n');
    auto guess = std::async(std::launch::async, [&] {
        return check_password("guesser", "guess", std::chrono::milliseconds(900), pam.path(), PAM_UNTRUSTED);
    });
    ASSERT_EQ(1u, waitForStalled(1).size());
    EXPECT_EQ(PASSWORD_ACCEPTED, answeredWithin(std::chrono::seconds(20), [&] {
                  return check_password("root", "right", std::chrono::milliseconds(20000), pam.path(), PAM_TRUSTED);
              }));
    EXPECT_NE(std::future_status::ready, guess.wait_for(std::chrono::seconds(0)))
        << "the trusted check came after the hanging one";
    EXPECT_EQ(PASSWORD_ACCEPTED, answeredWithin(std::chrono::seconds(20), [&] {
                  return check_password("root", "right", std::chrono::milliseconds(600), pam.path(), PAM_UNTRUSTED);
              }));
    EXPECT_EQ(PASSWORD_CHECK_TIMED_OUT, guess.get());
}

// The password helpers below a process.
std::vector<pid_t> helpersOf(pid_t parent)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat, name;
        std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
        std::getline(std::ifstream("/proc/" + pid + "/cmdline"), name, '\0');
        size_t close = stat.rfind(')');
        if (name == PAM_HELPER_NAME && close != std::string::npos &&
            std::strtol(stat.c_str() + close + 4, nullptr, 10) == parent)
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Gone, or dead and not yet reaped by whoever inherited it, within seconds.
bool endsWithin(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string id, name, state;
        if (!(stat >> id >> name >> state) || state == "Z")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A name or password longer than the helper takes is a wrong one, refused
// without a word to the helper, which answers the next check as before; one
// of the longest length is still checked.
TEST(PasswordCheckTest, AnOverlongPasswordIsRefusedAndTheHelperKept)
{
    PamConfig pam;
    pam.service("other");
    pam.passwords("root:right:other\n");
    if (!underPamWrapper(&pam))
        return;
    auto check = [&](const std::string& user, const std::string& password) {
        return check_password(user.c_str(), password.c_str(), std::chrono::milliseconds(10000), pam.path());
    };
    ASSERT_EQ(PASSWORD_ACCEPTED, check("root", "right"));
    std::vector<pid_t> helper = helpersOf(::getpid());
    ASSERT_EQ(1u, helper.size());
    std::string longest(PAM_REQUEST_LIMIT, 'x');
    std::string overlong(PAM_REQUEST_LIMIT + 1, 'x');
    struct Case {
        const std::string& user;
        const std::string& password;
    } cases[] = {{"root", overlong}, {overlong, "right"}, {"root", longest}};
    for (const Case& c : cases) {
        EXPECT_EQ(PASSWORD_REFUSED, check(c.user, c.password)) << c.user.size() << " " << c.password.size();
        EXPECT_EQ(helper, helpersOf(::getpid())) << c.user.size() << " " << c.password.size();
    }
    EXPECT_EQ(PASSWORD_ACCEPTED, check("root", "right"));
}

// Whatever goes while a module hangs, the server (killed, or ended by its
// SIGTERM) or the checker below the helper, the module's processes go with
// it; after a checker that went, during a check or between two, the lane's
// next check is a real one.
TEST(PasswordCheckTest, WhatGoesBelowTheServerTakesTheModulesProcessesWithIt)
{
    PamConfig pam;
    if (!stallingForAGuess(pam))
        GTEST_SKIP() << "no " << PAM_EXEC_MODULE;
    if (!underPamWrapper(&pam))
        return;
    std::ofstream(pamWrapperServiceDir() + "/stall").put('\n');
    const struct {
        const char* name;
        bool server;  // else the checker
        int signal;
        bool hanging;
    } cases[] = {
        {"the server, by SIGTERM", true, SIGTERM, true},
        {"the server, by SIGKILL", true, SIGKILL, true},
        {"the checker, while a check hangs", false, SIGKILL, true},
        {"the checker, between two checks", false, SIGKILL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((pamWrapperServiceDir() + "/stalled.pid").c_str());
        if (c.server) {
            pid_t server = ::fork();
            if (server == 0) {
                ::signal(SIGTERM, SIG_DFL);
                check_password("guesser", "guess", std::chrono::milliseconds(60000), pam.path());
                ::_exit(0);
            }
            std::vector<long> stalled = waitForStalled(1);
            ASSERT_EQ(1u, stalled.size());
            std::vector<pid_t> helper = helpersOf(server);
            ASSERT_EQ(1u, helper.size());
            ::kill(server, c.signal);
            ::waitpid(server, nullptr, 0);
            EXPECT_TRUE(endsWithin(helper[0], 5)) << "the helper lives on";
            EXPECT_TRUE(endsWithin(static_cast<pid_t>(stalled[0]), 5)) << "the module's process lives on";
            continue;
        }
        std::future<PasswordCheckResult> guess;
        if (c.hanging) {
            guess = std::async(std::launch::async, [&] {
                return check_password("guesser", "guess", std::chrono::milliseconds(60000), pam.path());
            });
            ASSERT_EQ(1u, waitForStalled(1).size());
        } else {
            ASSERT_EQ(PASSWORD_ACCEPTED, answeredWithin(std::chrono::seconds(20), [&] {
                          return check_password("root", "right", std::chrono::milliseconds(10000), pam.path());
                      }));
        }
        std::vector<pid_t> helper = helpersOf(::getpid());
        ASSERT_EQ(1u, helper.size());
        std::vector<pid_t> checker = helpersOf(helper[0]);
        ASSERT_EQ(1u, checker.size());
        ::kill(checker[0], c.signal);
        EXPECT_TRUE(endsWithin(checker[0], 5));
        if (c.hanging) {
            std::vector<long> stalled = waitForStalled(1);
            EXPECT_TRUE(endsWithin(static_cast<pid_t>(stalled.at(0)), 5)) << "the module's process lives on";
            EXPECT_NE(PASSWORD_ACCEPTED, answeredWithin(std::chrono::seconds(20), [&] { return guess.get(); }));
        }
        EXPECT_EQ(PASSWORD_ACCEPTED, answeredWithin(std::chrono::seconds(20), [&] {
                      return check_password("root", "right", std::chrono::milliseconds(10000), pam.path());
                  }));
    }
}

TEST(PamConversationTest, AnswersHiddenPromptsWithThePasswordOnly)
{
    pam_message hidden{PAM_PROMPT_ECHO_OFF, "Password: "};
    pam_message echo{PAM_PROMPT_ECHO_ON, "Login: "};
    pam_message info{PAM_TEXT_INFO, "hello"};
    const pam_message* messages[] = {&hidden, &echo, &info};
    pam_response* responses = nullptr;
    char password[] = "";
    LogCapture log;
    ASSERT_EQ(PAM_SUCCESS, pamConversation(3, messages, &responses, password));
    ASSERT_NE(nullptr, responses);
    ASSERT_NE(nullptr, responses[0].resp) << "an empty password is handed over as an empty text";
    EXPECT_STREQ("", responses[0].resp);
    EXPECT_EQ(nullptr, responses[1].resp);
    EXPECT_EQ(nullptr, responses[2].resp);
    EXPECT_NE(std::string::npos, log.text().find("Notice: PAM Message: hello"));
    for (int i = 0; i < 3; ++i)
        std::free(responses[i].resp);
    std::free(responses);

    pam_message radio{PAM_RADIO_TYPE, "Pick one"};
    const pam_message* asking[] = {&hidden, &radio};
    char secret[] = "pw";
    EXPECT_EQ(PAM_CONV_ERR, pamConversation(2, asking, &responses, secret));
    EXPECT_EQ(nullptr, responses);
}

}  // namespace
