/*
 * Checks that libcurl is loaded at run time by the first transfer instead of at program start, and
 * that a failed load ends in a descriptive error. One test compares the mappings recorded during
 * static initialization with those found after a real download. The other builds CurlLibrary
 * directly on unsuitable files, so it needs neither a server nor a transfer.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fetch/CurlLibrary.h"
#include "fetch/DownloadUrl.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "support/HttpServer.h"

namespace {

bool curlMapped()
{
    // Linux lists the path of a mapped file here. If the list cannot be opened, the loop never
    // runs and the answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl") != std::string::npos)
            return true;
    return false;
}

// Taken while the program starts, before any test in it has downloaded:
// what the dynamic loader mapped for the program's links alone.
const bool curlMappedAtStart = curlMapped();

TEST(CurlLibrary, ComesInWithTheFirstTransfer)
{
    EXPECT_FALSE(curlMappedAtStart) << "a program that never downloads pays for libcurl";
    HttpServer server([](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = "icon";
        return r;
    });
    std::vector<uint8_t> data = DownloadUrl(server.url("/icon.png")).data;
    EXPECT_EQ(std::string(data.begin(), data.end()), "icon");
    EXPECT_TRUE(curlMapped());
}

TEST(CurlLibrary, MissingLibraryOrFunctionIsAnError)
{
    struct Case {
        const char* file;
        const char* named; // what the text names besides the file
    } cases[] = {
        {"/nonexistent/libcurl.so.4", "/nonexistent/libcurl.so.4"},
        {"libz.so.1", "curl_easy_init"}, // a library, but not libcurl
    };
    const std::string summary = Messages().getMessage("err_curl_init");
    for (const Case& c : cases) {
        try {
            CurlLibrary library(c.file);
            ADD_FAILURE() << c.file << " loaded";
        } catch (error& e) {
            EXPECT_EQ(e.e_class, ERR_SYSTEM) << c.file;
            const std::string text = e.getText();
            // The catalog's summary has to open the text, with the details after it. For libz.so.1
            // the load itself works, so the error has to come from the missing curl_easy_init.
            EXPECT_EQ(text.compare(0, summary.size(), summary), 0) << text;
            EXPECT_NE(text.find(c.file), std::string::npos) << text;
            EXPECT_NE(text.find(c.named), std::string::npos) << text;
        }
    }
}

} // namespace
