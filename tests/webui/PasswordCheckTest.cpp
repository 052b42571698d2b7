#include <unistd.h>

#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/LogCapture.h"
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
