// The product selection, settings and progress pages, the progress delta,
// the icons and the root page, each called as the server calls it, with a
// back end on a private socket answering what the test gives it.
#include <tinyxml.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "PageFixture.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageAccess.h"
#include "webui/Pages.h"
#include "webui/Shttpd.h"

namespace {

const char* const HOSTILE = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;";

// The recorded back end, answered by status and body.
class Backend : public RecordedBackend {
public:
    void answer(const std::string& command, const std::string& status, const std::string& body = "")
    {
        RecordedBackend::answer(command, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><quillomat status=\"" +
                                             status + "\">" + body + "</quillomat>");
    }
    std::vector<std::string> received(const std::string& command)
    {
        std::vector<std::string> found;
        for (const std::string& r : requests())
            if (commandOf(r) == command)
                found.push_back(r);
        return found;
    }
};

class ServerPages : public ::testing::Test {
protected:
    ServerPages()
    {
        initSessionRandom();
        backend.answer("get_current_page", "ok", "<page id=\"params\"/>");
        webSecret = "onetimesecret";
        std::string login = call(pageRoot, "GET", "/", "secret=onetimesecret");
        size_t at = login.find("sessionID=");
        if (at != std::string::npos)
            cookie = login.substr(at, login.find_first_of(";\r", at) - at);
    }

    std::string call(shttpd_callback_t handler, const std::string& method, const std::string& uri,
                     const std::string& query = std::string(), const std::string& body = std::string())
    {
        ShttpdRequest request;
        request.method = method;
        request.uri = uri;
        request.hasQueryString = !query.empty();
        request.queryString = query;
        request.body = body;
        if (!cookie.empty())
            request.headers.push_back({"Cookie", cookie});
        shttpd_arg arg;
        shttpdPrepare(arg, request);
        shttpdRunToEnd(arg, handler);
        EXPECT_TRUE(arg.flags & SHTTPD_END_OF_OUTPUT) << uri;
        return shttpdReply(arg);
    }

    // A POST carrying the session's CSRF token first.
    std::string post(shttpd_callback_t handler, const std::string& uri, const std::string& fields)
    {
        return call(handler, "POST", uri, std::string(), "csrf_token=" + getCsrfToken() + "&" + fields);
    }

    Backend backend;
    std::string cookie;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(ServerPages, RootSendsALoggedInOperatorToTheCurrentPage)
{
    ASSERT_FALSE(cookie.empty());
    EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /cp.html\r\n\r\n", call(pageRoot, "GET", "/"));
    std::string stranger = cookie;
    cookie.clear();
    std::string page = call(pageRoot, "GET", "/");
    EXPECT_FALSE(contains(page, "303 See Other")) << page.substr(0, 200);
    cookie = stranger;
}

TEST_F(ServerPages, ProgressDeltaIsJsonWithEveryValueEscaped)
{
    backend.answer("get_progress_delta", "ok",
                   "<products>"
                   "<product id=\"a\"><progress status=\"completed\"/></product>"
                   "<product name=\"no id\"><progress status=\"waiting\"/></product>"
                   "<product id=\"b&quot;,&lt;x\"><progress status=\"waiting\"/><progress status=\"in_progress\" "
                   "percentage=\"40\"/></product>"
                   "</products><console>\"line&lt;br&gt;\\n\"</console>");
    std::string reply = call(pageProgressDelta, "GET", "/percentage.html");
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nPragma: No-cache\r\n"
                       "Cache-Control: post-check=0, pre-check=0, no-store, no-cache, must-revalidate, post-check=0, "
                       "pre-check=0\r\n\r\n";
    EXPECT_EQ(head +
                  "[[{ \"prodId\": \"a\", \"status\": \"completed\" }, { \"prodId\": \"b\\\",\\u003cx\", \"status\": "
                  "\"in_progress\" , \"percentage\": \"40\"}], [{ \"output\": \"line<br>\\n\"}]]",
              reply);

    // The page adds the text to its markup: a console text that is no
    // string literal is quoted for HTML here, and a literal keeps no tag but
    // its line breaks.
    const struct {
        const char* console;
        const char* output;
    } consoles[] = {
        {"a\"]}&lt;/script&gt;", "\"a\\u0026quot;]}\\u0026lt;/script\\u0026gt;\""},
        {"\"&lt;img src=x onerror=alert(1)&gt;a&lt;br /&gt;b&lt;br/&gt;\"",
         "\"&lt;img src=x onerror=alert(1)&gt;a<br />b<br/>\""},
        {"\"\\u003cscript\\u003Ex\\u003c/script>\\n\\\\u003c\"", "\"&lt;script&gt;x&lt;/script&gt;\\n\\\\u003c\""},
    };
    for (const auto& c : consoles) {
        backend.answer("get_progress_delta", "ok", std::string("<products/><console>") + c.console + "</console>");
        EXPECT_EQ(head + "[[], [{ \"output\": " + c.output + "}]]", call(pageProgressDelta, "GET", "/percentage.html"))
            << c.console;
    }
    backend.answer("get_progress_delta", "error", "");
    EXPECT_EQ(head + "[]", call(pageProgressDelta, "GET", "/percentage.html"));
    backend.answer("get_progress_delta", "bad_page", "");
    EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /cp.html\r\n\r\n", call(pageProgressDelta, "GET", "/percentage.html"));
}

TEST_F(ServerPages, ProgressPageShowsEachProductsStateAndTheLogAsText)
{
    backend.answer("get_progress", "ok",
                   std::string("<products>"
                               "<product id=\"tarvo\" name=\"Tarvo ") + HOSTILE +
                       "\" action=\"install\" version=\"18.0\"><progress status=\"waiting\"/>"
                       "<progress status=\"completed\" percentage=\"100\"/></product>"
                       "<product id=\"bad id\" name=\"x\" action=\"install\" version=\"1\"><progress "
                       "status=\"failed\"/></product>"
                       "<product id=\"noversion\" name=\"x\" action=\"install\"><progress status=\"failed\"/></product>"
                       "</products><console>done&lt;br /&gt;\n&lt;b&gt;x&lt;/b&gt;</console>");
    std::string page = call(pageInstallProgress, "GET", "/install_progress.html");
    EXPECT_TRUE(contains(page, "<div class=\"product\"  style=\"background-image: "
                               "url('/get_enabled_product_icon?prod_id=tarvo');\">Tarvo &lt;script&gt;alert(&quot;x&quot;)"
                               "&lt;/script&gt; 18.0</div>"))
        << page;
    EXPECT_FALSE(contains(page, "<script>alert"));
    EXPECT_TRUE(contains(page, "<span class=\"note-ok\" id=\"tarvo_ok\" >&nbsp;</span>"));
    EXPECT_TRUE(contains(page, "id=\"tarvo_waiting\" style=\"display: none\" >"));
    EXPECT_FALSE(contains(page, "bad id"));
    EXPECT_FALSE(contains(page, "noversion"));
    // Nobody waits: the OK block shows at once.
    EXPECT_TRUE(contains(page, "<div id=\"successor\" class=\"button-container simple\" >"));
    EXPECT_TRUE(contains(page, "<div id=\"console_content\">done<br />")) << page;
    EXPECT_TRUE(contains(page, "&lt;b&gt;x&lt;/b&gt;</div>"));

    backend.answer("get_progress", "ok",
                   "<products><product id=\"p\" name=\"P\" action=\"install\" version=\"1\"><progress "
                   "status=\"in_progress\" percentage=\"30\"/></product></products>");
    page = call(pageInstallProgress, "GET", "/install_progress.html");
    EXPECT_TRUE(contains(page, "<div id=\"successor\" class=\"button-container simple\" style=\"display:none\">"));
    EXPECT_TRUE(contains(page, "class=\"gauge\" id=\"p_progress\"><tbody>"));
}

TEST_F(ServerPages, ProductSelectionOffersReleasesAndSendsTheChoice)
{
    backend.answer("get_releases_list", "ok",
                   std::string("<products customer_feedback_required=\"true\">"
                               "<product id=\"tarvo\" name=\"Tarvo ") + HOSTILE +
                       "\"><releases>"
                       "<release id=\"T17\" version=\"17.0\"/>"
                       "<release id=\"T18\" version=\"18.0\" name=\"Tarvo 18\" display_tag=\"stable\">"
                       "<installation_types><type name=\"Full\" description=\"All &lt;b&gt;of it&lt;/b&gt;\"/>"
                       "<type name=\"O'Neil\" description=\"quote's\"/></installation_types></release>"
                       "</releases></product>"
                       "<product id=\"old\" name=\"Old\" current_version=\"9.0\"><releases><release id=\"O8\" "
                       "version=\"8.0\"/></releases></product>"
                       "<product id=\"x');alert(1);('\" name=\"Evil\"><releases><release id=\"E1\" "
                       "version=\"1\"/></releases></product>"
                       "</products>");
    std::string page = call(pageProductSelection, "GET", "/iup.html");
    EXPECT_TRUE(contains(page, "<h3>Tarvo &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</h3>")) << page;
    EXPECT_FALSE(contains(page, "<script>alert"));
    EXPECT_TRUE(contains(page, "<option value=\"T18\" selected=\"\" >Tarvo 18 (stable)</option>"));
    EXPECT_TRUE(contains(page, "<option value=\"T17\" >17.0</option>"));
    EXPECT_TRUE(contains(page, "new Option('O\\'Neil', 'O\\'Neil');"));
    EXPECT_TRUE(contains(page, "innerHTML = 'All \\u0026lt;b\\u0026gt;of it\\u0026lt;/b\\u0026gt;';"));
    EXPECT_TRUE(contains(page, "innerHTML = 'quote\\u0026#39;s';"));
    // Nothing newer than the installed version: the product is not offered;
    // an id that is no plain identifier never reaches the page.
    EXPECT_FALSE(contains(page, "checker_old"));
    EXPECT_FALSE(contains(page, "Evil"));
    EXPECT_TRUE(contains(page, "name=\"customer_feedback_required\" value=\"1\""));

    backend.answer("product_selection", "ok");
    backend.answer("get_current_page", "ok", "<page id=\"components\"/>");
    std::string reply = post(pageProductSelection, "/iup.html",
                             "selected_products=tarvo+ghost&rel_tarvo=T18&itypes_tarvo=Full&preview_tarvo=true"
                             "&customer_feedback_required=1");
    EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /select_components.html\r\n\r\n", reply);
    ASSERT_EQ(1u, backend.received("product_selection").size());
    EXPECT_TRUE(contains(backend.received("product_selection")[0],
                         "<products customer_feedback_enabled=\"false\"><product id=\"tarvo\" release_id=\"T18\" "
                         "installation_type=\"Full\" customize=\"true\" /></products>"))
        << backend.received("product_selection")[0];

    // A release id longer than its field allows is refused, not cut.
    page = post(pageProductSelection, "/iup.html", "selected_products=tarvo&rel_tarvo=" + std::string(64, 'T'));
    EXPECT_EQ(1u, backend.received("product_selection").size());
    EXPECT_TRUE(contains(page, "Some fields contain improper values.")) << page;
    EXPECT_TRUE(contains(page, "checker_tarvo"));
}

TEST_F(ServerPages, ProductSelectionWithNothingToOffer)
{
    backend.answer("get_releases_list", "ok",
                   "<products><product id=\"old\" name=\"Old\" current_version=\"9.0\"><releases><release id=\"O8\" "
                   "version=\"9.0\"/></releases></product></products>");
    std::string page = call(pageProductSelection, "GET", "/iup.html");
    EXPECT_TRUE(contains(page, "You already have the latest product versions"));
    EXPECT_FALSE(contains(page, "customer_feedback_required"));
    backend.answer("get_releases_list", "ok", "<products/>");
    EXPECT_TRUE(contains(call(pageProductSelection, "GET", "/iup.html"), "There are no suitable product versions"));
}

TEST_F(ServerPages, SettingsFormShowsEachKindAndPostsTheValues)
{
    backend.answer("get_components_settings", "ok",
                   std::string("<products><product id=\"tarvo\" name=\"Tarvo\"><settings>"
                               "<setting id=\"admin\" type=\"string\" value=\"a&quot;b\"><name>Admin ") +
                       HOSTILE +
                       "</name><error>Bad &lt;i&gt;value&lt;/i&gt;</error></setting>"
                       "<setting id=\"note\" type=\"static-text\" value=\"read me\"/>"
                       "<group><setting id=\"token\" type=\"hidden\" value=\"t\"/></group>"
                       "</settings><components><component id=\"mail\" description=\"Mail\"><settings>"
                       "<setting id=\"tls\" type=\"boolean\" value=\"true\"><settings><setting id=\"cert\" "
                       "type=\"path\"/></settings></setting>"
                       "<setting id=\"mode\" type=\"enum\" value=\"b\"><choice id=\"a\"><name>A</name></choice>"
                       "<choice id=\"b\"><name>B</name><settings><setting id=\"b_port\" type=\"integer\"/></settings>"
                       "</choice></setting>"
                       "<setting id=\"x y\" type=\"string\"/>"
                       "</settings></component></components></product></products>");
    std::string page = call(pageComponentSettings, "GET", "/cp.html");
    EXPECT_TRUE(contains(page, "<div class=\"label form-error\">\n          <span class=\"field-name\">Admin " +
                                   std::string(HOSTILE) + "</span>"))
        << page;
    EXPECT_TRUE(contains(page, "name=\"tarvo_admin\" id=\"tarvo_admin\" value=\"a&quot;b\" />"));
    EXPECT_TRUE(contains(page, "<div class=\"form-error-description\">Bad &lt;i&gt;value&lt;/i&gt;</div>"));
    EXPECT_TRUE(contains(page, "<span class=\"param\">read me</span>"));
    EXPECT_TRUE(contains(page, "<input type=\"hidden\" name=\"tarvo_parameters\" value=\"admin token tls cert mode b_port \" />"));
    EXPECT_TRUE(contains(page, "<input type=\"hidden\" name=\"tarvo_booleans\" value=\"tls \" />"));
    EXPECT_TRUE(contains(page, "\tdocument.getElementById('tarvo_cert').disabled = dstatus;\n"));
    EXPECT_TRUE(contains(page, "<option value=\"b\" selected=\"true\">B</option>"));
    EXPECT_TRUE(contains(page, "<div style=\"display: none\" id=\"tarvo_mode_b\">"));
    EXPECT_FALSE(contains(page, "x y"));
    EXPECT_FALSE(contains(page, "<script>alert"));

    backend.answer("set_component_params", "ok");
    backend.answer("get_current_page", "ok", "<page id=\"installation\"/>");
    std::string reply = post(pageComponentSettings, "/cp.html",
                             "product_list=tarvo+&tarvo_parameters=admin+tls+&tarvo_admin=r%26d&tarvo_tls=true");
    EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /install_progress.html\r\n\r\n", reply);
    ASSERT_EQ(1u, backend.received("set_component_params").size());
    EXPECT_TRUE(contains(backend.received("set_component_params")[0],
                         "<products><product id=\"tarvo\"><settings><setting id=\"admin\" value=\"r&amp;d\" /><setting "
                         "id=\"tls\" value=\"true\" /></settings></product></products>"))
        << backend.received("set_component_params")[0];

    // An unticked box is not in the form: the page knows it is a boolean
    // and sends "false"; a field of another kind stays empty.
    post(pageComponentSettings, "/cp.html",
         "product_list=tarvo&tarvo_parameters=admin+tls&tarvo_booleans=tls+&tarvo_admin=");
    ASSERT_EQ(2u, backend.received("set_component_params").size());
    EXPECT_TRUE(contains(backend.received("set_component_params")[1],
                         "<setting id=\"admin\" value=\"\" /><setting id=\"tls\" value=\"false\" />"))
        << backend.received("set_component_params")[1];

    // 2045 bytes fit; one more is refused with the message, nothing is sent.
    std::string fits = post(pageComponentSettings, "/cp.html",
                            "product_list=tarvo&tarvo_parameters=admin&tarvo_admin=" + std::string(2045, 'a'));
    EXPECT_EQ(3u, backend.received("set_component_params").size());
    page = post(pageComponentSettings, "/cp.html",
                "product_list=tarvo&tarvo_parameters=admin&tarvo_admin=" + std::string(2046, 'a'));
    EXPECT_EQ(3u, backend.received("set_component_params").size());
    EXPECT_TRUE(contains(page, "Some fields contain improper values.")) << page.substr(0, 3000);
    EXPECT_TRUE(contains(page, "tarvo_admin"));

    backend.answer("get_components_settings", "ok", "<products><product id=\"p\"/></products>");
    EXPECT_TRUE(contains(call(pageComponentSettings, "GET", "/cp.html"),
                         "Bad response from backend: product name is missing."));
    backend.answer("get_components_settings", "error", "");
    page = call(pageComponentSettings, "GET", "/cp.html");
    EXPECT_TRUE(contains(page, "msg-error"));
    EXPECT_TRUE(contains(page, "<button type=\"submit\" disabled>"));
}

TEST_F(ServerPages, IconsComeFromTheInstallerOrTheDefault)
{
    const EmbeddedFile* enabled = findEmbeddedFile("images/icon_default_product.png");
    const EmbeddedFile* disabled = findEmbeddedFile("images/icon_default_product_disabled.png");
    ASSERT_TRUE(enabled && disabled);
    auto body = [](const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); };
    std::string plainCookie = cookie;
    cookie.clear();  // icons answer without a login
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(enabled->data), enabled->size),
              body(call(pageEnabledProductIcon, "GET", "/get_enabled_product_icon")));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disabled->data), disabled->size),
              body(call(pageDisabledProductIcon, "GET", "/get_disabled_product_icon", "prod_id=")));
    backend.answer("get_product_icon", "ok", "<data>iVBO\nRw0K</data>");
    std::string reply = call(pageEnabledProductIcon, "GET", "/get_enabled_product_icon", "prod_id=tarvo");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-length: 6\r\n\r\n\x89PNG\r\n", reply);
    EXPECT_TRUE(contains(backend.received("get_product_icon").back(), "prod_id=\"tarvo\" enabled=\"true\""));
    backend.answer("get_product_icon", "bad_page", "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disabled->data), disabled->size),
              body(call(pageDisabledProductIcon, "GET", "/get_disabled_product_icon", "prod_id=tarvo")));
    cookie = plainCookie;
}
