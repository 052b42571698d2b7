/*
 * Checks how a web page's call to the installer back end ends: with data to show, a redirect or an
 * error. RecordedBackend plays the installer and notes the commands it gets; the fixture's call
 * helper runs callBackend as a GET, which sends the page's own request, or as a POST, which goes
 * through a hook instead. A redirect needs a further request, get_current_page, to learn where to
 * go. The socket path and the directory of stored answers are process-wide, so the tests that set
 * them put them back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <string>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/error.h"
#include "support/TempDir.h"
#include "webui/BackendCalls.h"
#include "webui/PageFixture.h"

namespace {

const char* const DATA_REQUEST = "<?xml version=\"1.0\"?><request><command value=\"get_data\"/></request>";

// The hook has no parameter for the wanted answer, so call leaves it here first.
std::string hookAnswer;
void answeringHook(shttpd_arg*, std::string& answer)
{
    answer = hookAnswer;
}

// The installer's current page is the components page.
class BackendCallsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A redirect asks for the current page; the id components leads to
        // /select_components.html.
        backend.answer("get_current_page", "<quillomat status=\"ok\"><page id=\"components\"/></quillomat>");
    }

    struct Result {
        TiXmlElement* element;
        std::string status;
        std::list<std::string> warnings;
        std::string reply;
        bool ended;
    };
    // One call of a page: a GET asks with the page's request, a POST submits
    // through the hook that answers with `submitted`.
    Result call(const std::string& method, const std::string& submitted = std::string(),
                const std::string& query = std::string())
    {
        hookAnswer = submitted;
        PageCall page(method, query);
        Result r{};
        // An entry already in the list must stay in front: callBackend has to append. It is taken
        // off again before the tests compare the rest.
        r.warnings.push_back("earlier");
        r.element = callBackend(&page.arg, document, DATA_REQUEST, r.status, r.warnings, answeringHook);
        r.reply = page.reply();
        r.ended = page.ended();
        r.warnings.pop_front();
        return r;
    }
    // The text of the error that the call raises.
    std::string failure(const std::string& method, const std::string& submitted = std::string())
    {
        try {
            call(method, submitted);
        } catch (const error& e) {
            // Each refusal has the same class and numbers and carries a single line, so the tables
            // need to compare just that text.
            EXPECT_EQ(ERR_SYSTEM, e.e_class);
            EXPECT_EQ(2, e.rep);
            EXPECT_EQ(1, e.sys);
            EXPECT_EQ(2, e.supp);
            EXPECT_EQ(1u, e.lines.size());
            return e.lines.back();
        } catch (const tinybind::err& e) {
            // The prefix lets a table row say which of the two exception types it expects.
            return "tinybind: " + e.message;
        }
        // No row expects this text, so a call that returns normally fails the comparison.
        return "no failure";
    }

    RecordedBackend backend;
    // A member and not a local of call: tests read the returned element after call has ended, and
    // a TinyXML document deletes its nodes when it is destroyed.
    TiXmlDocument document;
};

TEST_F(BackendCallsTest, AnAcceptedSubmissionRedirectsToTheCurrentPage)
{
    // An accepted submission shows nothing of its own: its warning and data are dropped and the
    // browser is sent on with a 303.
    Result r = call("POST", "<quillomat status=\"ok\"><warning>ignored</warning><data/></quillomat>");
    EXPECT_EQ(nullptr, r.element);
    EXPECT_EQ("redirect", r.status);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /select_components.html\r\n\r\n", r.reply);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(std::vector<std::string>{"get_current_page"}, backend.commands()) << "the page's request is not sent";
}

TEST_F(BackendCallsTest, ImproperValuesShowTheFormAgainWithTheirWarnings)
{
    Result r = call("POST", "<quillomat status=\"bad_values\"><warning>port</warning><form/></quillomat>");
    ASSERT_NE(nullptr, r.element);
    EXPECT_EQ("warning", std::string(r.element->Value())) << "the first child element, whatever its name";
    EXPECT_EQ("bad_values", r.status);
    // The general line comes first, then the warnings from the answer. No reply has been sent, so
    // the page can still write the form.
    EXPECT_EQ((std::list<std::string>{"Some fields contain improper values. Please specify proper values.", "port"}),
              r.warnings);
    EXPECT_EQ("", r.reply);
}

TEST_F(BackendCallsTest, RefusedAnswersFailWithTheirText)
{
    // The same answer is set for the hook and for get_data, but each method reads just one of
    // them. Without an error_message a general text takes its place. Rows and columns count from
    // 1: the opening root tag with status ok is 23 characters long, so a warning right after it is
    // at column 24.
    struct Case {
        const char* method;
        const char* answer;  // of the hook (POST) or the back end (GET)
        const char* text;
    } cases[] = {
        {"POST", "<quillomat status=\"error\" error_message=\"disk full\"/>", "disk full"},
        {"POST", "<quillomat status=\"prepare_self_upgrade\"/>", "Unknown error occurred in backend."},
        {"POST", "<quillomat status=\"start_self_upgrade\" error_message=\"restarting\"/>", "restarting"},
        {"POST", "<request status=\"ok\"/>", "Bad response from backend: wrong root element."},
        {"POST", "not xml", "Bad response from backend: no root element."},
        {"GET", "<quillomat status=\"error\"/>", "Unknown error occurred in backend."},
        {"GET", "<quillomat/>", "Bad response from backend: the status attribute is missing."},
        {"GET", "<request status=\"ok\"/>", "Bad response from backend: wrong root element."},
        {"GET", "", "Bad response from backend: no root element."},
        {"GET", "<quillomat status=\"ok\">\n <warning/></quillomat>",
         "tinybind: Text node not found in element 'warning' (row:2 col:2)"},
        {"GET", "<quillomat status=\"ok\"><warning>a<!--c-->b</warning></quillomat>",
         "tinybind: There is not only text node in element 'warning' (row:1 col:24)"},
    };
    for (const Case& c : cases) {
        backend.answer("get_data", c.answer);
        EXPECT_EQ(c.text, failure(c.method, c.answer)) << c.method << " " << c.answer;
    }
}

TEST_F(BackendCallsTest, ADisplayedAnswerGivesItsDataAndWarnings)
{
    backend.answer("get_data",
                   "<quillomat status=\"warning\"><warning>one</warning><warning>two</warning><data/></quillomat>");
    // Were the hook called, its ok would end in a redirect instead of data.
    Result r = call("GET", "<quillomat status=\"ok\"/>");
    ASSERT_NE(nullptr, r.element);
    EXPECT_EQ("warning", std::string(r.element->Value()));
    EXPECT_EQ("warning", r.status);
    EXPECT_EQ((std::list<std::string>{"one", "two"}), r.warnings);
    EXPECT_EQ(std::vector<std::string>{"get_data"}, backend.commands()) << "a GET does not call the hook";

    // An answer without children is no error: element is null and the status stays ok.
    backend.answer("get_data", "<quillomat status=\"ok\"></quillomat>");
    r = call("GET");
    EXPECT_EQ(nullptr, r.element);
    EXPECT_EQ("ok", r.status);
    EXPECT_EQ("", r.reply);

    // The status is passed on but the data child is not. After a POST the same status is an error.
    backend.answer("get_data", "<quillomat status=\"start_self_upgrade\"><data/></quillomat>");
    r = call("GET");
    EXPECT_EQ(nullptr, r.element);
    EXPECT_EQ("start_self_upgrade", r.status);
    EXPECT_EQ("", r.reply);
}

TEST_F(BackendCallsTest, APageThatDoesNotFitIsSentToTheCurrentPage)
{
    backend.answer("get_data", "<quillomat status=\"bad_page\"/>");
    Result r = call("GET");
    EXPECT_EQ(nullptr, r.element);
    // The status stays bad_page, while an accepted submission gives redirect; both send the same
    // 303.
    EXPECT_EQ("bad_page", r.status);
    EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /select_components.html\r\n\r\n", r.reply);
    EXPECT_TRUE(r.ended);
}

TEST_F(BackendCallsTest, StoredAnswersStandInForTheInstallerWhenTurnedOn)
{
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(dir.path() + "/summary.xml") << "<quillomat status=\"ok\"><stored/></quillomat>";
    backend.answer("get_data", "<quillomat status=\"ok\"><live/></quillomat>");

    EXPECT_EQ("live", std::string(call("GET", "", "unit=summary.xml").element->Value())) << "off by default";
    setStoredAnswerDirectory(dir.path());
    // unit is found behind another parameter too. A name that leads out of the directory and a
    // missing file both give the live answer.
    EXPECT_EQ("stored", std::string(call("GET", "", "a=1&unit=summary.xml").element->Value()));
    EXPECT_EQ("live", std::string(call("GET", "", "unit=..%2Fsummary.xml").element->Value()));
    EXPECT_EQ("live", std::string(call("GET", "", "unit=missing.xml").element->Value()));
    setStoredAnswerDirectory("");
}

TEST_F(BackendCallsTest, TheCurrentPageIsTheSummaryWheneverTheAnswerDoesNotSayOtherwise)
{
    // The page counts under a quillomat root with status ok, and need not be the first child. The
    // same params page under status warning, or under another root, gives /summary.html, as does
    // an id that is absent or unknown.
    struct Case {
        const char* answer;
        const char* page;
    } cases[] = {
        {"<quillomat status=\"ok\"><page id=\"params\"/></quillomat>", "/cp.html"},
        {"<quillomat status=\"ok\"><other/><page id=\"examine\"/></quillomat>", "/examine.html"},
        {"<quillomat status=\"ok\"><page id=\"installation\"/></quillomat>", "/install_progress.html"},
        {"<quillomat status=\"ok\"><page id=\"update_components\"/></quillomat>", "/update_components.html"},
        {"<quillomat status=\"ok\"><page id=\"releases\"/></quillomat>", "/summary.html"},
        {"<quillomat status=\"ok\"><page id=\"nowhere\"/></quillomat>", "/summary.html"},
        {"<quillomat status=\"ok\"><page/></quillomat>", "/summary.html"},
        {"<quillomat status=\"warning\"><page id=\"params\"/></quillomat>", "/summary.html"},
        {"<answer status=\"ok\"><page id=\"params\"/></answer>", "/summary.html"},
        {"garbage", "/summary.html"},
    };
    for (const Case& c : cases) {
        backend.answer("get_current_page", c.answer);
        EXPECT_EQ(c.page, getCurrentPage()) << c.answer;
    }
    // The request as sent, declaration and spacing included; front is the one made for the first
    // row.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<request>  <command "
              "value=\"get_current_page\" /></request>",
              backend.requests().front());
}

TEST(BackendCallsWithoutInstallerTest, TheCurrentPageIsTheSummaryAndPagesSeeTheTransportError)
{
    TempDir dir;
    setBackendSocketPath(dir.path() + "/nobody");
    // getCurrentPage turns the failed connection into the summary page, whereas callBackend below
    // lets the error out.
    EXPECT_EQ("/summary.html", getCurrentPage());
    PageCall page;
    TiXmlDocument document;
    std::string status;
    std::list<std::string> warnings;
    try {
        callBackend(&page.arg, document, DATA_REQUEST, status, warnings, nullptr);
        // Records the failure and goes on, so that the socket path is still put back; FAIL would
        // return before that.
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("Can't connect to backend: ")) << e.getText();
    }
    setBackendSocketPath(WEBUI_SOCKET_PATH);
}

TEST(AttributeHelpersTest, OnlyExactlyTrueIsTrue)
{
    // The comparison is exact and minds case. A missing attribute counts as false and reads as an
    // empty string, not null.
    TiXmlElement element("component");
    element.SetAttribute("a", "true");
    element.SetAttribute("b", "TRUE");
    element.SetAttribute("c", "1");
    element.SetAttribute("installed", "true");
    EXPECT_TRUE(isAttributeTrue(&element, "a"));
    EXPECT_FALSE(isAttributeTrue(&element, "b"));
    EXPECT_FALSE(isAttributeTrue(&element, "c"));
    EXPECT_FALSE(isAttributeTrue(&element, "missing"));
    EXPECT_EQ("", attributeOrEmpty(&element, "missing"));
    EXPECT_EQ("1", attributeOrEmpty(&element, "c"));
    EXPECT_TRUE(isInstalledAttribute(&element));
    element.SetAttribute("installed", "yes");
    EXPECT_FALSE(isInstalledAttribute(&element));
}

}  // namespace
