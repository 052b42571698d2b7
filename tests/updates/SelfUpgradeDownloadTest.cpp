/*
 * Runs SelfUpgrade::downloadNewVersion against a temporary server directory, named by path in all
 * tests but one and over HTTP in that one, and checks the error text and the files left in the
 * cache. A test publishes a shell script as the new program, sets the static fields of SelfUpgrade
 * that name the wanted version and digest, and calls download, which turns a raised error into
 * text. The marker file shows whether the script was started for anything but its version. The
 * static fields outlive a test, so the fixture sets them before each one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <string>

#include "fetch/FileFetcher.h"
#include "fetch/SourceUrl.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "messages/Messages.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"
#include "updates/SelfUpgrade.h"

namespace {

// An update server directory with a "new program" under the server's name
// that prints its version and, run any other way, leaves a marker.
class SelfUpgradeDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        // A file, because the HTTP test reads test.log back to find its warning.
        Log::open(dir / "test.log", true);
        // Mode 0700 keeps group and others out; UnsafeCacheDirectoryIsNotUsed widens it to 0770
        // and expects a refusal.
        ASSERT_EQ(0, ::mkdir(cache.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir((dir / "server").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((dir / "server/Quintarel_Installer").c_str(), 0755));
        SelfUpgrade::requiredVersion = "3.17.25";
        SelfUpgrade::binaryDirectory = "Quintarel_Installer";
        SelfUpgrade::binaryName = "qi_new";
        SelfUpgrade::binaryMd5.clear();
    }
    void TearDown() override
    {
        SelfUpgrade::requiredVersion.clear();
        SelfUpgrade::binaryMd5.clear();
        Log::reset();
    }

    // The program the server publishes; returns its digest.
    std::string publish(const std::string& version)
    {
        // The version query exits before the touch, so any other start reaches it and leaves the
        // marker. The version is part of the text, so each version has its own digest.
        dir.write("server/Quintarel_Installer/qi_new",
                  "#!/bin/sh\n[ \"$1\" = --print-version-of-this-binary ] && { echo " + version +
                      "; exit 0; }\ntouch '" + marker + "'\n");
        std::string path = dir / "server/Quintarel_Installer/qi_new";
        ::chmod(path.c_str(), 0755);
        return md5FileHex(path);
    }
    std::string cached() const { return cache + "/" + SelfUpgrade::defaultBinaryName(); }
    // The text of the error the download raises; "" when it succeeds.
    std::string download(const std::string& source)
    {
        try {
            SelfUpgrade::downloadNewVersion(SourceUrl(source), cache);
        } catch (error& e) {
            return e.getText();
        }
        return std::string();
    }

    // Declared before cache and marker, whose initialisers use it; members are initialised in this
    // order.
    TempDir dir;
    std::string cache = dir / "cache";
    std::string marker = dir / "ran";
};

TEST_F(SelfUpgradeDownloadTest, DigestFromCatalogOrServerFile)
{
    const std::string digest = publish("3.17.25");
    std::string capitals;
    for (char ch : digest)
        capitals += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const struct {
        const char* what;
        std::string catalogMd5;  // "": the server's .md5sum file
    } cases[] = {
        {"catalog digest", digest},
        {"catalog digest in capitals", capitals},
        {"server .md5sum", ""},
    };
    // The digest is followed by the file name, as md5sum prints it; the name must not become part
    // of the digest.
    dir.write("server/Quintarel_Installer/qi_new.md5sum", digest + "  qi_new\n");
    for (const auto& c : cases) {
        // An empty cache for each case, or a copy left by the case before could hide a failed
        // download.
        fileops::remove_all(cache);
        ASSERT_EQ(0, ::mkdir(cache.c_str(), 0700));
        SelfUpgrade::binaryMd5 = c.catalogMd5;
        // products.inf3 is not created here: the program is looked up beside it, as
        // Quintarel_Installer/qi_new.
        EXPECT_EQ("", download(dir / "server/products.inf3")) << c.what;
        struct stat st;
        ASSERT_EQ(0, ::stat(cached().c_str(), &st)) << c.what;
        // 0500 is read and execute for the owner alone; the published file has 0755, so the mode
        // is not simply copied.
        EXPECT_EQ(0500u, st.st_mode & 07777) << c.what;
        EXPECT_EQ(digest, md5FileHex(cached())) << c.what;
        // Lower case, without name or line end, even when the catalog gave capitals.
        EXPECT_EQ(digest, readFile(cached() + ".md5sum")) << c.what;
        EXPECT_TRUE(fileops::exists(dir / "server/Quintarel_Installer/qi_new")) << "the source keeps its copy";
    }
    EXPECT_FALSE(fileops::exists(marker));
}

TEST_F(SelfUpgradeDownloadTest, RefusedProgramsAreNeverRun)
{
    [[maybe_unused]] Messages msg;
    const std::string outer = "The required version '3.17.25' was not found on the server.";
    const struct {
        const char* what;
        const char* md5;       // the catalog's; "" reads the server file
        const char* md5sum;    // the server file's text; null: none
        const char* expected;  // in the error text
    } cases[] = {
        {"wrong catalog digest", "0123456789abcdef0123456789abcdef", nullptr, "does not match"},
        {"wrong server digest", "", "0123456789abcdef0123456789abcdef", "does not match"},
        {"no digest anywhere", "", nullptr, "qi_new.md5sum"},
        {"empty server digest", "", " \n", "Unable to download the MD5 sum"},
        {"digest that is no digest", "", "not-a-digest", "Unable to download the MD5 sum"},
    };
    publish("3.17.25");
    for (const auto& c : cases) {
        // A null md5sum means no file, so the one from the case before has to go.
        fileops::remove_all(dir / "server/Quintarel_Installer/qi_new.md5sum");
        if (c.md5sum)
            dir.write("server/Quintarel_Installer/qi_new.md5sum", c.md5sum);
        SelfUpgrade::binaryMd5 = c.md5;
        std::string text = download(dir / "server/products.inf3");
        EXPECT_NE(std::string::npos, text.find(c.expected)) << c.what << ": " << text;
        EXPECT_NE(std::string::npos, text.find(outer)) << c.what << ": " << text;
        EXPECT_FALSE(fileops::exists(cached())) << c.what;
    }
    EXPECT_FALSE(fileops::exists(marker)) << "a refused program was started";
}

TEST_F(SelfUpgradeDownloadTest, OlderProgramThanRequiredIsRefusedAndStaysCached)
{
    // The digest is right, so the refusal comes from the version the program prints: 3.17.20 is
    // below 3.17.25.
    SelfUpgrade::binaryMd5 = publish("3.17.20");
    std::string text = download(dir / "server/products.inf3");
    EXPECT_NE(std::string::npos, text.find("The version 3.17.20 that was downloaded is not suitable")) << text;
    EXPECT_NE(std::string::npos, text.find("The required version '3.17.25'")) << text;
    EXPECT_TRUE(fileops::exists(cached()));
}

TEST_F(SelfUpgradeDownloadTest, OverHttpTheProgramLandsUnderTheDefaultName)
{
    std::string digest = publish("3.17.30");
    dir.write("server/Quintarel_Installer/qi_new.md5sum", digest);
    HttpServer server([this](const HttpServer::Request& r) { return HttpServer::fileUnder(dir / "server", r); });
    // Reset so that the warning looked for in the log does not depend on an earlier HTTP download
    // in this process.
    FileFetcher::unauthenticatedSourceWarned = false;
    EXPECT_EQ("", download(server.url("/products.inf3")));
    EXPECT_EQ(digest, md5FileHex(cached()));
    EXPECT_FALSE(fileops::exists(cache + "/qi_new"));
    EXPECT_NE(std::string::npos, readFile(dir / "test.log").find("is not authenticated")) << "plain HTTP warns";

    // A second run finds the checked copy and fetches only the digest.
    size_t before = server.requests().size();
    // With no digest given, it has to be read from the server: that is the one request counted
    // below.
    SelfUpgrade::binaryMd5.clear();
    EXPECT_EQ("", download(server.url("/products.inf3")));
    EXPECT_EQ(before + 1, server.requests().size());
}

TEST_F(SelfUpgradeDownloadTest, UnsafeCacheDirectoryIsNotUsed)
{
    SelfUpgrade::binaryMd5 = publish("3.17.25");
    // The digest and version are right, so the group's write permission is the one reason left to
    // refuse.
    ASSERT_EQ(0, ::chmod(cache.c_str(), 0770));
    EXPECT_NE("", download(dir / "server/products.inf3"));
    EXPECT_FALSE(fileops::exists(cached()));
}

}  // namespace
