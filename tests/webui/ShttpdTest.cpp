/*
 * Exercises the web layer beneath the pages in memory, with no server or socket. A reply test ties
 * a ShttpdRequest to a shttpd_arg with shttpdPrepare, calls the function under test on that arg
 * and reads the result back with shttpdReply. The length given to request.reply before the prepare
 * is the room the reply has, so the tests that force a cut set it first. Form decoding runs from a
 * table of cases, and the embedded files are searched as plain bytes.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "webui/EmbeddedFiles.h"
#include "webui/Shttpd.h"

namespace {

// One row of the decoding table. The result is the length of the decoded value, or -1 if the name
// is absent; value is what the buffer must then hold as a C string.
struct VarCase {
    const char* body;
    const char* name;
    int bufferSize;
    int result;
    const char* value;
};

class ShttpdGetVar : public ::testing::TestWithParam<VarCase> {};

TEST_P(ShttpdGetVar, FindsDecodesAndCuts)
{
    const VarCase& c = GetParam();
    char value[64];
    // With no zero byte in the buffer beforehand, the comparison below holds only if the function
    // ends the string itself, also when it returns -1. The bufferSize of a row must not exceed
    // these 64 bytes.
    std::memset(value, 'x', sizeof value);
    EXPECT_EQ(c.result, shttpd_get_var(c.name, c.body, static_cast<int>(std::strlen(c.body)), value, c.bufferSize));
    EXPECT_STREQ(c.value, value);
}

// In the fourth row the value ends at "&": "x+y%41%4" gives x, space, y, A, % and 4, so 6.
INSTANTIATE_TEST_SUITE_P(Table, ShttpdGetVar, ::testing::Values(
    VarCase{"a=1&b=2", "b", 64, 1, "2"},
    VarCase{"A=1&a=2", "a", 64, 1, "1"},                // first occurrence, any case
    VarCase{"xa=1&a=2", "a", 64, 1, "2"},               // only at a field's start
    VarCase{"a=x+y%41%4&b", "a", 64, 6, "x yA%4"},      // "+", %XX, a lone "%"
    VarCase{"a=%zz", "a", 64, 3, "%zz"},
    VarCase{"a=123456", "a", 4, 3, "123"},              // the buffer less one byte
    VarCase{"a=", "a", 64, 0, ""},
    VarCase{"a&b=1", "a", 64, -1, ""},                  // a name without "=" is absent
    VarCase{"", "a", 64, -1, ""}));

TEST(Shttpd, PrintfCutsAtTheBufferEndAndReadsTheRequest)
{
    ShttpdRequest request;
    // Eight bytes of room: "12345" takes 5, "6789" gets the 3 that are left, and the next call
    // writes 0. Each return value is what was stored, not what was asked for.
    request.reply.resize(8);
    request.method = "POST";
    request.hasQueryString = true;
    request.queryString = "x=1";
    request.headers = {{"Cookie", "sessionID=abc"}};
    shttpd_arg arg;
    shttpdPrepare(arg, request);
    EXPECT_EQ(5, shttpd_printf(&arg, "%s", "12345"));
    EXPECT_EQ(3, shttpd_printf(&arg, "%s", "6789"));
    EXPECT_EQ(0, shttpd_printf(&arg, "%s", "more"));
    EXPECT_EQ("12345678", shttpdReply(arg));
    EXPECT_STREQ("POST", shttpd_get_env(&arg, "REQUEST_METHOD"));
    EXPECT_STREQ("x=1", shttpd_get_env(&arg, "QUERY_STRING"));
    EXPECT_EQ(nullptr, shttpd_get_env(&arg, "HTTPS"));
    // Stored as "Cookie" and asked for as "cookie": header names match in any case.
    EXPECT_STREQ("sessionID=abc", shttpd_get_header(&arg, "cookie"));
    EXPECT_EQ(nullptr, shttpd_get_header(&arg, "Referer"));
}

TEST(EmbeddedFiles, HoldsTheFilesAndDebiansPrototypeUnchanged)
{
    const EmbeddedFile* prototype = findEmbeddedFile("js/prototype.js");
    ASSERT_NE(nullptr, prototype);
    struct stat st;
    ASSERT_EQ(0, ::stat("/usr/share/javascript/prototype/prototype.js", &st));
    EXPECT_EQ(static_cast<size_t>(st.st_size), prototype->size);
    // A zero byte follows the data and is not counted in size.
    EXPECT_EQ('\0', prototype->data[prototype->size]);
    ASSERT_NE(nullptr, findEmbeddedFile("js/gui.js"));
    EXPECT_EQ(nullptr, findEmbeddedFile("js/none.js"));
    size_t count = 0;
    const EmbeddedFile* all = embeddedFiles(&count);
    // Strictly ascending paths rule out duplicates as well as disorder.
    for (size_t i = 1; i < count; ++i)
        EXPECT_LT(std::strcmp(all[i - 1].path, all[i].path), 0);
}

// A page that loads something from elsewhere makes the operator's browser
// tell a third party about the session, and fails offline. Links the
// operator may follow are no loads.
TEST(EmbeddedFiles, NoPageOrStyleSheetLoadsFromAnotherHost)
{
    // Stopping at "http" covers https too, and "//" covers addresses that take over the page's
    // scheme.
    const char* const loads[] = {"src=\"http", "src=\"//", "url(\"http", "url(http", "url(\"//", "url(//",
                                 "@import", "rel=\"stylesheet\" type=\"text/css\" href=\"http",
                                 "rel=\"stylesheet\" href=\"http", "action=\"http"};
    size_t count = 0;
    const EmbeddedFile* all = embeddedFiles(&count);
    size_t checked = 0;
    for (size_t i = 0; i < count; ++i) {
        std::string path = all[i].path;
        // The 10 and 4 are the lengths of the two prefixes and must change with them.
        if (path.compare(0, 10, "templates/") != 0 && path.compare(0, 4, "css/") != 0 && path != "js/gui.js")
            continue;
        ++checked;
        std::string text(reinterpret_cast<const char*>(all[i].data), all[i].size);
        for (const char* load : loads)
            EXPECT_EQ(std::string::npos, text.find(load)) << path << " holds " << load;
    }
    // Without this the test would pass on nothing if the paths no longer matched the filter.
    EXPECT_GT(checked, 10u);
}

}  // namespace

#include "webui/PageReplies.h"

namespace {

TEST(PageReplies, AResourceFitsWholeOrOnlyItsHeaderGoesOut)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-length: 4\r\n\r\n";
    // The number of bytes the buffer is short: with 0 the header and all 4 bytes fit exactly, with
    // 1 the body is left out whole rather than cut to "abc".
    for (size_t extra : {0, 1}) {
        ShttpdRequest request;
        request.reply.resize(head.size() + 4 - extra);
        shttpd_arg arg;
        shttpdPrepare(arg, request);
        unsigned written = replyPng(&arg, "abcd", 4);
        EXPECT_EQ(extra ? 0u : 4u, written);
        EXPECT_EQ(extra ? head : head + "abcd", shttpdReply(arg));
        EXPECT_TRUE(arg.flags & SHTTPD_END_OF_OUTPUT);
    }
}

TEST(PageReplies, ErrorPagesShowTheirTextAsText)
{
    ShttpdRequest request;
    shttpd_arg arg;
    shttpdPrepare(arg, request);
    sendForbiddenPage(&arg, "<script>x</script>");
    std::string reply = shttpdReply(arg);
    EXPECT_EQ(0u, reply.find("HTTP/1.1 403\r\n"));
    EXPECT_NE(std::string::npos, reply.find("&lt;script&gt;x&lt;/script&gt;<br>"));
    EXPECT_EQ(std::string::npos, reply.find("<script>"));


    // The refusals come in the pages' layout, with the way back.
    const struct {
        // A plain function pointer, so the lambda that supplies the text of the 403 page must
        // capture nothing.
        void (*send)(shttpd_arg*);
        const char* status;
        const char* sentence;
    } refusals[] = {
        {[](shttpd_arg* a) { sendForbiddenPage(a, "Stale form."); }, "HTTP/1.1 403\r\n", "Stale form.<br>"},
        {sendNotFoundPage, "HTTP/1.1 404 Not Found\r\n", "There is no page at this address.<br>"},
    };
    for (const auto& r : refusals) {
        // The same arg serves every round. The status line is found at position 0 only if the
        // prepare has dropped the previous reply.
        shttpdPrepare(arg, request);
        r.send(&arg);
        reply = shttpdReply(arg);
        EXPECT_EQ(0u, reply.find(r.status)) << reply;
        for (const char* part : {r.sentence, "<link rel=\"stylesheet\" type=\"text/css\" href=\"css/style.css?",
                                 "<a href=\"summary.html\" id=\"to_summary\">Summary</a>", "class=\"page-header\""})
            EXPECT_NE(std::string::npos, reply.find(part)) << r.status << " lacks " << part;
        EXPECT_TRUE(arg.flags & SHTTPD_END_OF_OUTPUT);
    }

    shttpdPrepare(arg, request);
    // The "%" must come out as it went in, which shows that the text is not used as a printf
    // format.
    sendInternalErrorPage(&arg, "50% <b>");
    reply = shttpdReply(arg);
    EXPECT_NE(std::string::npos, reply.find("Internal error occurred:<br>\r\n50% &lt;b&gt;<br>"));
    EXPECT_TRUE(arg.flags & SHTTPD_END_OF_OUTPUT);
}

}  // namespace
