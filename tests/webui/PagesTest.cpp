// The operator's pages called without a server: a logged-in browser's
// requests against a back end that answers recorded documents.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "messages/Messages.h"
#include "webui/PageAccess.h"
#include "webui/PageReplies.h"
#include "webui/Pages.h"
#include "webui/PreferencesPage.h"
#include "webui/PageForms.h"
#include "webui/PageFixture.h"

namespace {

const char OK[] = "<quillomat status=\"ok\"/>";

// A browser that logged in with the one-time secret; its cookie and the
// session's token go with every request.
class Browser {
public:
    Browser()
    {
        webSecret = "pagestestsecret";
        PageCall login("GET", "secret=pagestestsecret");
        std::string reply = login.run(summaryPage);
        std::smatch match;
        if (std::regex_search(reply, match, std::regex("sessionID=([a-z]+)")))
            cookie = "sessionID=" + match[1].str();
        // The form of the examine page carries the session's token.
        PageCall question("GET", "", cookie);
        std::string page = question.run(examinePage);
        if (std::regex_search(page, match, std::regex("name=\"csrf_token\" value=\"([0-9a-f-]+)\"")))
            token = match[1].str();
    }
    std::string get(void (*page)(shttpd_arg*), const std::string& query = std::string())
    {
        PageCall call("GET", query, cookie);
        return call.run(page);
    }
    std::string post(void (*page)(shttpd_arg*), const std::string& body)
    {
        PageCall call("POST", "", cookie, "csrf_token=" + token + (body.empty() ? "" : "&" + body));
        return call.run(page);
    }

    std::string cookie;
    std::string token;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(browser.cookie.empty());
        ASSERT_FALSE(browser.token.empty());
    }
    // The last request of that command, "" when none came.
    std::string lastRequest(const std::string& command)
    {
        std::vector<std::string> all = backend.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (RecordedBackend::commandOf(*it) == command)
                return *it;
        return std::string();
    }
    // Only what the pages asked after the login.
    std::vector<std::string> commandsSinceLogin()
    {
        std::vector<std::string> all = backend.commands(), pages;
        for (const std::string& command : all)
            if (command != "get_current_page")
                pages.push_back(command);
        return pages;
    }

    RecordedBackend backend;
    Browser browser;
};

const char MARKUP_CATALOG[] =
    "<quillomat status=\"ok\"><products>"
    "<product name=\"Tarvo &lt;b&gt;bold&lt;/b&gt;\" id=\"tar vo&amp;x\" current_version=\"17.0&lt;i&gt;\">"
    "<product_site src=\"javascript:alert(1)\"/>"
    "<releases><release id=\"R18\" action=\"upgrade\" version=\"18.0\" details_url=\"javascript:alert(2)\"/>"
    "<release id=\"R19\" action=\"upgrade\" version=\"19.0\" details_url=\"https://example.test/19?a=1&amp;b=&quot;2\"/>"
    "<release id=\"R17\" action=\"up2date\" version=\"17.0&lt;i&gt;\" num_of_not_installed_components=\"3\"/>"
    "</releases></product>"
    "<product name=\"Mail &lt;script&gt;\" id=\"mail\"><product_site src=\"data:text/html,x\"/>"
    "<releases><release id=\"M1\" action=\"install\" version=\"1.0\"/></releases></product>"
    "</products></quillomat>";

TEST_F(PagesTest, SummaryShowsCatalogTextsAsTextAndLinksOnlyWebAddresses)
{
    backend.answer("get_releases_list", MARKUP_CATALOG);
    std::string page = browser.get(summaryPage);
    EXPECT_TRUE(contains(page, "Tarvo &lt;b&gt;bold&lt;/b&gt;")) << page;
    EXPECT_TRUE(contains(page, "v. 17.0&lt;i&gt;")) << page;
    EXPECT_TRUE(contains(page, "Mail &lt;script&gt;")) << page;
    EXPECT_FALSE(contains(page, "<script>")) << page;
    EXPECT_FALSE(contains(page, "<b>bold")) << page;
    // The id is URL-encoded in the icon address.
    EXPECT_TRUE(contains(page, "/get_enabled_product_icon?prod_id=tar%20vo%26x)")) << page;
    EXPECT_TRUE(contains(page, "/get_disabled_product_icon?prod_id=mail)")) << page;
    // The highest upgrade with its https link; no other scheme becomes a link.
    EXPECT_TRUE(contains(page, "v. 19.0</span> <a href=\"https://example.test/19?a=1&amp;b=&quot;2\" target=\"_blank\">"))
        << page;
    EXPECT_FALSE(contains(page, "javascript:")) << page;
    EXPECT_FALSE(contains(page, "data:text")) << page;
    // Installable and addable; nothing to update.
    EXPECT_TRUE(contains(page, "<a href=\"iup.html\">")) << page;
    EXPECT_TRUE(contains(page, "<a href=\"add_components.html\">")) << page;
    EXPECT_FALSE(contains(page, "<a href=\"update_components.html\">")) << page;
    EXPECT_TRUE(contains(page, "update_components disabled")) << page;
    // The session is named to the installer.
    EXPECT_TRUE(contains(lastRequest("get_releases_list"), "session_id=\"" + browser.cookie.substr(10) + "\""));
}

TEST_F(PagesTest, SummaryOperationsFollowTheReleases)
{
    struct Case {
        const char* releases;
        bool install, add, update;
        const char* addWording;
    } cases[] = {
        {"<release id=\"a\" action=\"up2date\" version=\"12.0\" num_of_not_installed_components=\"0\"/>", false, false,
         false, "Add Components"},
        {"<release id=\"a\" action=\"up2date\" version=\"12.0\" uninstall_support=\"true\"/>", false, true, false,
         "Add or Remove Components"},
        {"<release id=\"a\" action=\"update\" version=\"12.0\" num_of_not_installed_components=\"2\"/>", false, true,
         true, "Add Components"},
        // A release without a version drops the row: nothing is on offer.
        {"<release id=\"a\" action=\"upgrade\"/>", false, false, false, "Add Components"},
    };
    for (const Case& c : cases) {
        backend.answer("get_releases_list",
                       std::string("<quillomat status=\"ok\"><products><product name=\"P\" id=\"p\" "
                                   "current_version=\"12.0\"><releases>") +
                           c.releases + "</releases></product></products></quillomat>");
        std::string page = browser.get(summaryPage);
        EXPECT_EQ(c.install, contains(page, "<a href=\"iup.html\">")) << c.releases;
        EXPECT_EQ(c.add, contains(page, "<a href=\"add_components.html\">")) << c.releases;
        EXPECT_EQ(c.update, contains(page, "<a href=\"update_components.html\">")) << c.releases;
        EXPECT_TRUE(contains(page, c.addWording)) << c.releases;
    }
}

TEST_F(PagesTest, SummaryShowsTheInstallersFailureAndTheSelfUpgrade)
{
    backend.answer("get_releases_list", "<quillomat status=\"error\" error_message=\"no &lt;catalog&gt;\"/>");
    std::string page = browser.get(summaryPage);
    EXPECT_TRUE(contains(page, "<div class=\"msg-error\">no &lt;catalog&gt;")) << page;
    EXPECT_TRUE(contains(page, "install_upgrade_product disabled")) << page;
    EXPECT_FALSE(contains(page, "no products for your operating system")) << page;

    backend.answer("get_releases_list", "<quillomat status=\"start_self_upgrade\"/>");
    page = browser.get(summaryPage);
    EXPECT_TRUE(contains(page, "<meta http-equiv=\"refresh\" content=\"5\">")) << page;
    EXPECT_TRUE(contains(page, "Tarvo Installer was updated.")) << page;

    backend.answer("get_releases_list", "<quillomat status=\"ok\"><products/></quillomat>");
    page = browser.get(summaryPage);
    EXPECT_TRUE(contains(page, "There are no products for your operating system")) << page;
}

TEST_F(PagesTest, ExamineShowsTheIssuesAndSendsTheDecision)
{
    backend.answer("get_pre_examine",
                   "<quillomat status=\"ok\"><examine><warnings>"
                   "<warning name=\"Port &lt;25&gt;\"><output>o</output><error>taken\nsee https://help.test/p?25</error></warning>"
                   "<warning name=\"Disk\"/></warnings></examine></quillomat>");
    std::string page = browser.get(examinePage);
    EXPECT_TRUE(contains(page, "<div class=\"warning-name\">Port &lt;25&gt;</div>")) << page;
    EXPECT_TRUE(contains(page, "<div>taken<br/>\nsee <a href=\"https://help.test/p?25\" target=\"_blank\">")) << page;
    EXPECT_TRUE(contains(page, "<div class=\"warning-name\">Disk</div>")) << page;
    EXPECT_TRUE(contains(page, "<div class=\"label\">")) << page;
    EXPECT_TRUE(contains(page, ">Cancel upgrade</button>")) << page;
    EXPECT_TRUE(contains(page, "<h1>Checking Components Before Updating</h1>")) << page;

    // Before a first installation there is no upgrade to cancel or check for.
    backend.answer("get_pre_examine", "<quillomat status=\"ok\"><examine first_installation=\"true\"><warnings>"
                                      "<warning name=\"Disk\"/></warnings></examine></quillomat>");
    page = browser.get(examinePage);
    EXPECT_TRUE(contains(page, ">Cancel installation</button>")) << page;
    EXPECT_FALSE(contains(page, "Cancel upgrade")) << page;
    EXPECT_TRUE(contains(page, "<h1>Checking Components Before Installing</h1>")) << page;
    EXPECT_FALSE(contains(page, "Before Updating")) << page;

    // Not ticked: the installer shows the issues again, the box is required.
    backend.answer("set_pre_examine", "<quillomat status=\"warning\"><examine><warnings>"
                                      "<warning name=\"Disk\"/></warnings></examine></quillomat>");
    page = browser.post(examinePage, "strong_yes=TRUE");
    EXPECT_TRUE(contains(lastRequest("set_pre_examine"), "<examine ignore=\"false\" />"));
    EXPECT_TRUE(contains(page, "label form-error")) << page;
    EXPECT_TRUE(contains(page, "Select the checkbox to continue")) << page;

    backend.answer("set_pre_examine", OK);
    page = browser.post(examinePage, "strong_yes=true");
    EXPECT_TRUE(contains(lastRequest("set_pre_examine"), "<examine ignore=\"true\" />"));
    EXPECT_EQ(0u, page.find("HTTP/1.1 303 See Other\r\nLocation: /summary.html\r\n\r\n")) << page;
}

TEST_F(PagesTest, LogIsADownloadEvenWhenEmpty)
{
    struct Case {
        const char* answer;
        const char* reply;
    } cases[] = {
        {"<quillomat status=\"ok\"><log>line 1\n&lt;b&gt; 100%</log></quillomat>",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
         "filename=quintarel-installation-log.txt\r\n\r\nline 1\n<b> 100%"},
        {"<quillomat status=\"ok\"><log/></quillomat>",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
         "filename=quintarel-installation-log.txt\r\n\r\n"},
        {"<quillomat status=\"error\" error_message=\"socket gone\"/>",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nsocket gone\n"},
    };
    for (const Case& c : cases) {
        backend.answer("get_log", c.answer);
        EXPECT_EQ(c.reply, browser.get(logPage)) << c.answer;
    }
    EXPECT_TRUE(contains(lastRequest("get_log"), "value=\"get_log\" size=\"1000000\""));
}

TEST_F(PagesTest, CancelAndClearActOnlyOnAPostAndShowTheirFailures)
{
    void (*pages[])(shttpd_arg*) = {cancelPage, clearPage};
    const char* commands[] = {"cancel", "clear"};
    const char* asking[] = {"<page id=\"installation\" job_running=\"true\"/>", "<page id=\"params\"/>"};
    for (int i = 0; i < 2; ++i) {
        size_t before = commandsSinceLogin().size();
        backend.answer("get_current_page", std::string("<quillomat status=\"ok\">") + asking[i] + "</quillomat>");
        std::string question = browser.get(pages[i]);
        EXPECT_TRUE(contains(question, "<form method=\"post\"")) << question;
        EXPECT_EQ(before, commandsSinceLogin().size()) << "a GET sent " << commands[i];
        backend.answer("get_current_page", OK);

        // A POST without the token is refused by the gate.
        PageCall forged("POST", "", browser.cookie, "x=1");
        EXPECT_EQ(0u, forged.run(pages[i]).find("HTTP/1.1 403"));
        EXPECT_EQ(before, commandsSinceLogin().size());

        backend.answer(commands[i], OK);
        std::string done = browser.post(pages[i], "");
        EXPECT_TRUE(contains(done, "url=/summary.html")) << done;
        EXPECT_EQ(commands[i], commandsSinceLogin().back());

        backend.answer(commands[i], "<quillomat status=\"error\" error_message=\"Unable to stop the process in the "
                                    "background. The task is in progress.\"/>");
        std::string failed = browser.post(pages[i], "");
        EXPECT_TRUE(contains(failed, "<div class=\"msg-error\">Unable to stop the process")) << failed;

        backend.answer(commands[i], "<quillomat status=\"bad_page\"><page id=\"installation\"/></quillomat>");
        backend.answer("get_current_page", "<quillomat status=\"ok\"><page id=\"installation\"/></quillomat>");
        EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /install_progress.html\r\n\r\n", browser.post(pages[i], ""));
        backend.answer("get_current_page", OK);
    }
}

// The question names only what there is to stop; with nothing, the GET
// leads where its POST would.
TEST_F(PagesTest, CancelAndClearAskOnlyAboutWhatThereIsToStop)
{
    const struct {
        void (*page)(shttpd_arg*);
        const char* query;
        const char* currentPage;
        const char* reply;  // the question's text, or the 303's location
    } cases[] = {
        {cancelPage, "", "<page id=\"installation\" job_running=\"true\"/>",
         "Product installation was not finished.<br/>Cancel anyway?"},
        {cancelPage, "", "<page id=\"installation\"/>", "Location: /install_progress.html\r\n"},
        {cancelPage, "", "<page id=\"releases\"/>", "Location: /summary.html\r\n"},
        {cancelPage, "", "<page id=\"params\"/>", "Location: /cp.html\r\n"},
        {clearPage, "", "<page id=\"params\"/>", "Product installation was not finished.<br/>Cancel anyway?"},
        {clearPage, "operation=install", "<page id=\"components\"/>",
         "Product installation was not finished.<br/>Cancel anyway?"},
        {clearPage, "operation=update", "<page id=\"components\"/>",
         "Updating of components was not finished.<br/>Cancel anyway?"},
        {clearPage, "operation=add", "<page id=\"components\"/>",
         "Addition or removal of components was not finished.<br/>Cancel anyway?"},
        {clearPage, "", "<page id=\"releases\"/>", "Location: /summary.html\r\n"},
        {clearPage, "", "<page id=\"installation\" job_running=\"true\"/>", "Location: /install_progress.html\r\n"},
    };
    for (const auto& c : cases) {
        backend.answer("get_current_page", std::string("<quillomat status=\"ok\">") + c.currentPage + "</quillomat>");
        size_t before = commandsSinceLogin().size();
        std::string reply = browser.get(c.page, c.query);
        std::string context = std::string(c.page == cancelPage ? "cancel " : "clear ") + c.query + " at " + c.currentPage;
        EXPECT_TRUE(contains(reply, c.reply)) << context << "\n" << reply;
        bool asked = contains(c.reply, "Cancel anyway?");
        EXPECT_EQ(asked, contains(reply, "id=\"confirm_button\"")) << context;
        EXPECT_EQ(asked, contains(reply, "Cancel anyway?")) << context;
        EXPECT_EQ(before, commandsSinceLogin().size()) << context;
    }
    backend.answer("get_current_page", OK);

    // Each components page's cancel link names its operation to the question.
    const std::pair<void (*)(shttpd_arg*), const char*> links[] = {
        {selectComponentsPage, "clear.html?operation=install"},
        {updateComponentsPage, "clear.html?operation=update"},
        {addComponentsPage, "clear.html?operation=add"},
    };
    for (const auto& link : links) {
        std::string page = browser.get(link.first);
        EXPECT_TRUE(contains(page, std::string("<a href=\"") + link.second + "\"")) << link.second << "\n" << page;
        // The browser's own question shows the text, not its escapes.
        EXPECT_TRUE(contains(page, "was not finished.\nCancel anyway?\"")) << link.second << "\n" << page;
    }
}

// A German operator reads the refusals and the end of a job in German,
// each refusal with its way back to the summary.
TEST_F(PagesTest, RefusalsAndTheEndOfAJobSpeakTheOperatorsLanguage)
{
    struct English {
        ~English() { Messages().setLocale("en_US"); }
    } english;
    browser.get(summaryPage, "locale=de_DE");
    ASSERT_EQ("de_DE.UTF-8", Messages().getLocale());

    PageCall stale("POST", "", browser.cookie, "csrf_token=00000000-0000-4000-8000-000000000000&strong_yes=true");
    std::string forbidden = stale.run(examinePage);
    PageCall missing("GET", "", browser.cookie);
    std::string notFound = missing.run(sendNotFoundPage);
    const struct {
        const std::string& reply;
        const char* status;
        const char* heading;
        const char* sentence;
    } refusals[] = {
        {forbidden, "HTTP/1.1 403\r\n", "<h1>Zugriff verweigert</h1>",
         "Melden Sie sich erneut an, wenn Sie dazu aufgefordert werden, und wiederholen Sie den Schritt."},
        {notFound, "HTTP/1.1 404 Not Found\r\n", "<h1>Nicht gefunden</h1>", "Unter dieser Adresse gibt es keine Seite."},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(0u, r.reply.find(r.status)) << r.reply;
        for (const char* part : {r.heading, r.sentence, "<a href=\"summary.html\" id=\"to_summary\">Übersicht</a>"})
            EXPECT_TRUE(contains(r.reply, part)) << r.status << " lacks " << part << "\n" << r.reply;
        for (const char* english : {"Forbidden", "Not Found<", "permission", "no page"})
            EXPECT_FALSE(contains(r.reply, english)) << r.status << " holds " << english;
    }
    EXPECT_EQ("", lastRequest("set_pre_examine")) << "the stale form reached the installer";

    std::string progress = browser.get(pageInstallProgress);
    for (const char* part : {"Bei der Installation sind Fehler aufgetreten. <a href=\"log.html\" id=\"error_log\">"
                             "Fehlerprotokoll herunterladen</a>",
                             "<a href=\"log.html\" id=\"success_log\">Protokoll herunterladen</a>",
                             "data-lost=\"Der Server antwortet nicht mehr.\nLaden Sie die Seite neu"})
        EXPECT_TRUE(contains(progress, part)) << part << "\n" << progress;
    EXPECT_FALSE(contains(progress, "Download")) << progress;
    EXPECT_FALSE(contains(progress, "Server stop")) << progress;
}

const char TREE[] =
    "<quillomat status=\"warning\"><warning>check &lt;this&gt;</warning><products>"
    "<product id=\"tarvo\" name=\"Tarvo &lt;18&gt;\" uninstall_support=\"true\"><components>"
    "<group name=\"mail\" description=\"Mail\"><component id=\"smtp\" description=\"SMTP\n&quot;server&quot;\" "
    "action=\"install\" installed=\"TRUE\" markedForInstall=\"true\"/></group>"
    "<component id=\"bad&quot;id\" description=\"left out\"/>"
    "<alternative_components name=\"db\" description=\"&lt;/script&gt;\" selected=\"true\"/>"
    "</components></product></products>"
    "<dependencies_info><component id=\"core\" description=\"Core &lt;img&gt;\" type=\"install\"/>"
    "<component id=\"x\" description=\"X\" type=\"conflict\"/></dependencies_info>"
    "<reinstall_old_patch needs_confirm=\"yes\"/></quillomat>";

TEST_F(PagesTest, ComponentsTreeIsScriptSafeAndItsWarningsAreText)
{
    backend.answer("get_components_list", TREE);
    std::string page = browser.get(selectComponentsPage);
    EXPECT_TRUE(contains(page, "\"tarvo\": {\n name: \"Tarvo \\u003c18\\u003e\",\n uninstall: true,\n components: [\n"
                               "  { type: 'group', id: \"mail\", name: \"Mail\", components: [\n"
                               "    { type: 'component', id: \"smtp\", name: \"SMTP\\n\\\"server\\\"\", "
                               "action: \"install\", installed: false, required: false, uninstallSupport: false, "
                               "markedForInstall: true, markedForRemove: false}  ]\n  },\n"
                               "   { type: 'radiogroup', id: \"db\", name: \"\\u003c/script\\u003e\", selected: true, "
                               "components: [\n  ]\n   } ]\n}\n}"))
        << page;
    EXPECT_FALSE(contains(page, "left out")) << page;
    EXPECT_FALSE(contains(page, "</script>\"")) << page;
    EXPECT_TRUE(contains(page, "Core &lt;img&gt;")) << page;
    EXPECT_TRUE(contains(page, "check &lt;this&gt;")) << page;
    EXPECT_EQ(std::string::npos, page.find("<img>")) << page;
    EXPECT_EQ(std::string::npos, page.find("<this>")) << page;
}

TEST_F(PagesTest, ComponentChoiceIsSentAsPostedAndAnOverlongOneIsRefused)
{
    backend.answer("component_selection", OK);
    std::string reply = browser.post(selectComponentsPage,
                                     "force_old_patch_mark=true&product_list=tarvo&tarvo_components=base+mail+dns&"
                                     "tarvo_base=leave&tarvo_mail=install");
    EXPECT_EQ(0u, reply.find("HTTP/1.1 303 See Other")) << reply;
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request>"
              "<command value=\"component_selection\" /><reinstall_old_patch confirm=\"false\" />"
              "<products><product id=\"tarvo\"><components><component id=\"base\" state=\"leave\" />"
              "<component id=\"mail\" state=\"install\" /></components></product></products></request>\n",
              lastRequest("component_selection"));

    size_t before = commandsSinceLogin().size();
    std::string page = browser.post(selectComponentsPage,
                                    "product_list=tarvo&tarvo_components=mail&tarvo_mail=" + std::string(64, 'i'));
    EXPECT_EQ(before, commandsSinceLogin().size()) << "an over-long choice was sent";
    EXPECT_TRUE(contains(page, "msg-error")) << page;
    EXPECT_TRUE(contains(page, "tarvo_mail")) << page;
    EXPECT_TRUE(contains(page, "disabled")) << page;
}

TEST_F(PagesTest, PreferencesShowALockedSourceAndTheRefusedFields)
{
    backend.answer("get_preferences",
                   "<quillomat status=\"ok\"><preferences><source type=\"mirror\" locked=\"true\">"
                   "<mirror src=\"http://mirror.test/&quot;x\"/><target path=\"/var/cache\"/></source>"
                   "<proxy use=\"true\" host=\"proxy.test\" port=\"3128\"><auth user=\"bob\"/></proxy>"
                   "</preferences></quillomat>");
    std::string page = browser.get(preferencesPage);
    EXPECT_TRUE(contains(page, "value=\"http://mirror.test/&quot;x\" disabled")) << page;
    EXPECT_TRUE(contains(page, "This field was locked by vendor.")) << page;
    EXPECT_TRUE(contains(page, "removing 'SOURCE' option")) << "a lock of the rc file: " << page;
    EXPECT_TRUE(contains(page, "<option value=\"mirror\" selected>")) << page;
    EXPECT_TRUE(contains(page, "name=\"proxy_user\" id=\"proxy_user\" value=\"bob\"")) << page;
    EXPECT_FALSE(contains(page, "Some fields contain improper values")) << page;

    // The installer refuses the proxy: its block is marked with the reason.
    backend.answer("set_preferences",
                   "<quillomat status=\"bad_values\"><preferences><source type=\"tarvo\"><target path=\"/t\"/>"
                   "</source><proxy use=\"true\" host=\"p\" port=\"0\"><error>bad &lt;port&gt;</error></proxy>"
                   "</preferences></quillomat>");
    page = browser.post(preferencesPage, "srctype=official&target_path=/t&use_proxy=true&proxy_host=p&proxy_port=0");
    EXPECT_TRUE(contains(page, "<div class=\"form-error-description\">bad &lt;port&gt;</div>")) << page;
    EXPECT_TRUE(contains(page, "<div class=\"label form-error\"><span class=\"field-name\">Proxy")) << page;
    EXPECT_TRUE(contains(page, "Some fields contain improper values")) << page;
}

// A source given on the command line is no option of the rc file: the page
// does not tell the operator to remove one.
TEST_F(PagesTest, PreferencesOfASourceLockedByTheCommandLine)
{
    backend.answer("get_preferences",
                   "<quillomat status=\"ok\"><preferences><source type=\"mirror\" locked=\"true\" "
                   "locked_by=\"command_line\"><mirror src=\"http://mirror.test/products.inf3\"/>"
                   "<target path=\"/var/cache\"/></source><proxy use=\"false\"/></preferences></quillomat>");
    std::string page = browser.get(preferencesPage);
    EXPECT_TRUE(contains(page, "value=\"http://mirror.test/products.inf3\" disabled")) << page;
    EXPECT_TRUE(contains(page, "This field was locked by vendor.")) << page;
    EXPECT_FALSE(contains(page, "'SOURCE'")) << page;
}

TEST_F(PagesTest, PreferencesKeepTheCurrentSourceWhenNoneIsPosted)
{
    backend.answer("get_preferences",
                   "<quillomat status=\"ok\"><preferences><source type=\"local\" locked=\"true\">"
                   "<source path=\"/media/products.inf3\"/><target path=\"/var/cache\"/></source>"
                   "<proxy use=\"false\"/></preferences></quillomat>");
    backend.answer("set_preferences", OK);
    // The locked controls are not posted; the password field is left empty.
    std::string reply = browser.post(preferencesPage, "target_path=+/srv/files+&use_proxy=true&proxy_host=p.test&"
                                                      "proxy_port=8080&proxy_auth=true&proxy_user=+eve");
    EXPECT_EQ(0u, reply.find("HTTP/1.1 303 See Other")) << reply;
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request>"
              "<command value=\"set_preferences\" /><preferences><source type=\"local\"><mirror src=\"\" />"
              "<source path=\"/media/products.inf3\" /><target path=\"/srv/files\" /></source>"
              "<proxy use=\"true\" host=\"p.test\" port=\"8080\"><auth use=\"false\" user=\" eve\" password=\"\" />"
              "</proxy></preferences></request>\n",
              lastRequest("set_preferences"));

    size_t before = backend.requests().size();
    std::string page = browser.post(preferencesPage, "srctype=official&target_path=" + std::string(1024, 't'));
    EXPECT_TRUE(contains(page, "target_path")) << page;
    EXPECT_TRUE(contains(page, "msg-error")) << page;
    for (size_t i = before; i < backend.requests().size(); ++i)
        EXPECT_NE("set_preferences", RecordedBackend::commandOf(backend.requests()[i]));
}

}  // namespace
