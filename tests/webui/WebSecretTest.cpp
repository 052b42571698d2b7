/*
 * Checks the form of the generated secret, both through the environment variable that
 * makeWebSecret sets and directly from newWebSecret.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "webui/WebSecret.h"

namespace {

TEST(WebSecretTest, TwentyLowerCaseLettersNewEachTime)
{
    ::setenv("WEB_SECRET", "old", 1);
    makeWebSecret();
    // Copied at once, since setting the variable again may invalidate the pointer from getenv.
    std::string first = std::getenv("WEB_SECRET");
    makeWebSecret();
    std::string second = std::getenv("WEB_SECRET");
    ::unsetenv("WEB_SECRET");
    EXPECT_NE(first, second);

    std::set<char> seen;
    for (const std::string& secret : {first, second}) {
        ASSERT_EQ(20u, secret.size()) << secret;
        for (char c : secret) {
            EXPECT_TRUE(c >= 'a' && c <= 'z') << secret;
        }
    }
    // Every letter of the alphabet turns up.
    for (int i = 0; i < 100; ++i)
        for (char c : newWebSecret())
            seen.insert(c);
    // About 2000 random letters make a missing one practically impossible.
    EXPECT_EQ(26u, seen.size());
}

}  // namespace
