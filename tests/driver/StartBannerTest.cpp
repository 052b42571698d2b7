#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/Run.h"

namespace {

TEST(StartBannerTest, EveryAcceptedFormOfAPasswordIsMasked)
{
    const struct {
        std::vector<std::string> args;
        const char* shown;
    } cases[] = {
        {{"qi", "--proxy-password", "s3cr3t"}, "qi --proxy-password ******** "},
        {{"qi", "--proxy-password=s3cr3t"}, "qi --proxy-password=******** "},
        // Unique prefixes are the same option to the parser.
        {{"qi", "--proxy-pass", "s3cr3t"}, "qi --proxy-pass ******** "},
        {{"qi", "--proxy-passw=s3cr3t"}, "qi --proxy-passw=******** "},
        // Any component setting may be a password: its name stays.
        {{"qi", "--set-option", "admin_pass=s3cr3t"}, "qi --set-option admin_pass=******** "},
        {{"qi", "--set-opt=admin_pass=s3cr3t"}, "qi --set-opt=admin_pass=******** "},
        // The password field of an additional source, quoted or not.
        {{"qi", "--add-source", "repomd,5,http://h/,joe,s3cr3t"},
         "qi --add-source repomd,5,http://h/,joe,******** "},
        {{"qi", "--add-so=repomd,5,\"http://h/a,b\",joe,s3cr3t"},
         "qi --add-so=repomd,5,\"http://h/a,b\",joe,******** "},
        // The password of a URL's user information.
        {{"qi", "--source", "ftp://joe:s3cr3t@mirror/path"},
         "qi --source ftp://joe:********@mirror/path "},
        {{"qi", "--add-source", "repomd,5,http://joe:s3cr3t@h/"},
         "qi --add-source repomd,5,http://joe:********@h/ "},
        // A value that only looks like an option is still the value.
        {{"qi", "--proxy-password", "--debug"}, "qi --proxy-password ******** "},
        // An ambiguous abbreviation is refused without taking a value: the
        // next argument is an option of its own.
        {{"qi", "--set", "--proxy-password", "s3cr3t"}, "qi --set --proxy-password ******** "},
        {{"qi", "--c", "--proxy-password", "s3cr3t"}, "qi --c --proxy-password ******** "},
        {{"qi", "--pro", "--proxy-password=s3cr3t"}, "qi --pro --proxy-password=******** "},
        {{"qi", "--a", "--add-source", "repomd,5,http://h/,joe,s3cr3t"},
         "qi --a --add-source repomd,5,http://h/,joe,******** "},
        {{"qi", "--pro", "--set-option", "k=s3cr3t"}, "qi --pro --set-option k=******** "},
        // Non-options are skipped over, as the parser does.
        {{"qi", "stray", "--proxy-pass", "s3cr3t", "--debug"},
         "qi stray --proxy-pass ******** --debug "},
        // Nothing else changes.
        {{"qi", "--proxy-user", "joe", "--source", "http://h/", "-v"},
         "qi --proxy-user joe --source http://h/ -v "},
        {{"qi"}, "qi "},
    };
    for (const auto& c : cases) {
        std::string shown = driver::bannerArguments(c.args);
        EXPECT_EQ(c.shown, shown);
        EXPECT_EQ(std::string::npos, shown.find("s3cr3t")) << shown;
    }
}

TEST(StartBannerTest, NamesProgramVersionBuildStartAndArguments)
{
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // 2015-09-16 14:31:07 UTC, summer time in that zone.
    std::string banner = driver::startBanner(1442413867, {"qi", "--query-status"});
    ::unsetenv("TZ");
    EXPECT_EQ("\n\nTarvo Installer 3.17.24 (built on 2015-09-16 16:31 svn rev. 344946) started at "
              "(timezone CET) Wed Sep 16 16:31:07 2015\n"
              "Command line arguments: qi --query-status ",
              banner);
}

}  // namespace
