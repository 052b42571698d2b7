#include <gtest/gtest.h>

#include <string>

#include "common/LogCapture.h"
#include "messages/Messages.h"
#include "webui/PageFixture.h"
#include "webui/PageTemplates.h"

namespace {

struct Rendered {
    std::string text;
    size_t count;
    std::string log;
};

Rendered render(const std::string& text, TemplateVars& vars, int room = SHTTPD_REPLY_BUFFER_SIZE)
{
    Messages().getLocale();  // the table's own records stay out of the capture
    LogCapture log;
    PageCall page;
    page.arg.out.len = room;
    size_t count = send_html_chunk(&page.arg, text.data(), text.size(), vars);
    EXPECT_EQ(static_cast<int>(count), page.arg.out.num_bytes);
    return {page.reply(), count, log.text()};
}

TEST(SendHtmlChunkTest, RendersTagsAsTheirKindSays)
{
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
        const char* logged;  // a piece of the log, or "" for no record at all
    } cases[] = {
        {"variable unescaped", "a{@v}b", "a<b>b", ""},
        {"message", "{web_caption}", "Tarvo Installer", ""},
        {"unknown message id", "{no_such_id}", "no_such_id_(non_localized)", "unlocalized key no_such_id"},
        {"shown section", "[{#yes}in{/yes}]", "[in]", ""},
        {"false words hide a section", "{#zero}0{/zero}{#false}f{/false}{#no}n{/no}{#empty}e{/empty}", "", ""},
        {"other words show it", "{#False}F{/False}{#yes}y{/yes}{#one}1{/one}", "Fy1", ""},
        {"inverted section", "{^zero}0{/zero}{^yes}y{/yes}", "0", ""},
        {"nested inside a hidden section", "{#no}a{#yes}b{/yes}c{/no}d", "d", ""},
        {"nested inside a shown section", "{#yes}a{#no}b{/no}c{/yes}", "ac", ""},
        {"wrong section end", "{#yes}a{/no}b{#no}c{/no}d{/yes}e",
         "abde", "expecting 'yes', got 'no'"},
        {"section left open", "{#no}hidden", "", "conditions stack in invalid state upon completion"},
        {"unresolved variable", "[{@missing}]", "[]", "unresolved tag reference: '@missing'"},
        {"unresolved section", "[{#gone}x{/gone}]", "[]", "unresolved tag reference: '#gone'"},
        {"brace and blank", "if (a) { b; }", "if (a) { b; }", ""},
        {"empty braces", "{}", "{}", ""},
        {"empty section name", "{#}", "{#}", ""},
        {"brace at the end", "a{", "a{", ""},
        {"blank inside a name", "{@ab cd}", "{@ab cd}", "constraints: 'ab'"},
        {"name without its end", "{abc", "{abc", "constraints: 'abc'"},
        {"comment", "a{! {@v} {#no} !}b", "ab", ""},
        {"shortest comment", "a{!!}b", "ab", ""},
        {"comment without its end", "a{! b", "a", ""},
        {"tag after tag", "{@v}{@w}", "<b>W", ""},
        {"NUL inside a value ends it", "[{@nul}]", "[ab]", ""},
    };
    for (const Case& c : cases) {
        TemplateVars vars = {{"v", "<b>"}, {"w", "W"}, {"yes", "yes"}, {"no", "no"}, {"zero", "0"},
                             {"false", "false"}, {"empty", ""}, {"False", "False"}, {"one", "1"},
                             {"nul", std::string("ab\0cd", 5)}};
        Rendered r = render(c.text, vars);
        EXPECT_EQ(c.expected, r.text) << c.name;
        if (*c.logged)
            EXPECT_NE(std::string::npos, r.log.find(c.logged)) << c.name << ": " << r.log;
        else
            EXPECT_EQ("", r.log) << c.name;
    }
}

TEST(SendHtmlChunkTest, AnUnresolvedNameIsEnteredSoItsSecondUseLogsNothing)
{
    TemplateVars vars;
    Rendered r = render("{@x}{@x}{#x}a{/x}", vars);
    EXPECT_EQ("", r.text);
    ASSERT_EQ(1u, vars.count("x"));
    EXPECT_EQ("", vars["x"]);
    ASSERT_NE(std::string::npos, r.log.find("unresolved"));
    EXPECT_EQ(r.log.find("unresolved"), r.log.rfind("unresolved")) << r.log;
}

TEST(SendHtmlChunkTest, NamesOf128BytesAreTagsAndLongerOnesText)
{
    std::string name128(128, 'n');
    TemplateVars vars = {{name128, "ok"}};
    EXPECT_EQ("ok", render("{@" + name128 + "}", vars).text);

    std::string tag = "{@" + name128 + "x}";
    Rendered r = render(tag, vars);
    EXPECT_EQ(tag, r.text);
    EXPECT_NE(std::string::npos, r.log.find("constraints: '" + name128 + "'")) << r.log;
}

TEST(SendHtmlChunkTest, OutputIsCutAtTheEndOfTheBufferAndAppendsToWhatIsThere)
{
    TemplateVars vars = {{"v", "0123456789"}};
    Rendered r = render("ab{@v}cd", vars, 6);
    EXPECT_EQ("ab0123", r.text);
    EXPECT_EQ(6u, r.count);

    PageCall page;
    shttpd_printf(&page.arg, "HEAD");
    std::string body = "{@v}";
    EXPECT_EQ(10u, send_html_chunk(&page.arg, body.data(), body.size(), vars));
    EXPECT_EQ("HEAD0123456789", page.reply());
    EXPECT_EQ(0u, page.arg.flags) << "rendering leaves end-of-output to the page";
}

TEST(TextToHtmlTest, EscapesMarkupAndPassesOnlyWellFormedHexReferences)
{
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
        {"one\ntwo\nthree", "one<br/>\ntwo<br/>\nthree"},
        {"crlf\r\nend", "crlf<br/>\n<br/>\nend"},
        {"lfcr\n\rend", "lfcr<br/>\nend"},
        {"tab\tbell\a", "tab&#x09;bell&#x07;"},
        {"&#x41; &#x1F600;", "&#x41; &#x1F600;"},
        {"&#x\"><script>alert(1)</script>;", "&amp;#x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;;"},
        {"&#x;", "&amp;#x;"},
        {"&#x41", "&amp;#x41"},
        {"&#x1234567;", "&amp;#x1234567;"},
        {"&#65;", "&amp;#65;"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.html, textToHtml(c.text)) << c.text;
}

TEST(LinkifyUrlsTest, LinksEachUrlUpToItsEnd)
{
    EXPECT_EQ("see <a href=\"https://h.example/p?a=1&b=2\" target=\"_blank\">https://h.example/p?a=1&b=2</a> now",
              linkifyUrls("see https://h.example/p?a=1&b=2 now"));
    EXPECT_EQ("<a href=\"http://\" target=\"_blank\">http://</a>", linkifyUrls("http://"));
    EXPECT_EQ("<a href=\"http://a/?x&amp\" target=\"_blank\">http://a/?x&amp</a>;y", linkifyUrls("http://a/?x&amp;y"));
    EXPECT_EQ("<a href=\"http://a\" target=\"_blank\">http://a</a>\"><b>", linkifyUrls("http://a\"><b>"));
    EXPECT_EQ("no links", linkifyUrls("no links"));
}

TEST(MessagesBlockTest, AnErrorHidesTheWarningsAndIsEscaped)
{
    TemplateVars vars = {{"error_message", "before\n"}};
    messagesBlock(vars, {"a warning"}, "bad <thing>\nhere");
    EXPECT_EQ("before\n\t<div class=\"msg-error\">bad &lt;thing&gt;<br/>\nhere\t</div>\n", vars["error_message"]);
}

TEST(MessagesBlockTest, WarningsAreTextUnlessTheyAreThePagesOwnBlocks)
{
    std::string own = trustedHtmlBlock("<h2>Restarting</h2>");
    TemplateVars vars;
    messagesBlock(vars,
                  {"first\nsecond", "", "  <img src=x onerror=alert(1)>", own,
                   "package <b> from http://mirror.example/a?x=1&y=2"},
                  "");
    EXPECT_EQ("\t<div class=\"msg-warning\">first<br />\nsecond\t</div>\n"
              "\t<div class=\"msg-warning\">  &lt;img src=x onerror=alert(1)&gt;\t</div>\n"
              "\t<div class=\"msg-warning\"><h2>Restarting</h2>\t</div>\n"
              "\t<div class=\"msg-warning\">package &lt;b&gt; from "
              "<a href=\"http://mirror.example/a?x=1&amp\" target=\"_blank\">http://mirror.example/a?x=1&amp</a>;y=2"
              "\t</div>\n",
              vars["error_message"]);
}

TEST(PageTemplateHelpersTest, VersionAndSelfUpgradeNotice)
{
    TemplateVars vars;
    addCommonTemplateVars(vars);
    EXPECT_EQ("3.17.24", vars["qm_version"]);

    std::string text = "x";
    selfUpgradeRefreshNotice(text);
    EXPECT_EQ("x<p style=\"text-align: center;\">This page will automatically refresh in a while.<br>If you "
              "experience any difficulties, follow this <a href=\"/\">link</a>.</p>\n",
              text);
}

}  // namespace
