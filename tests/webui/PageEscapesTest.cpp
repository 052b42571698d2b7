#include <string>

#include <gtest/gtest.h>

#include "webui/PageEscapes.h"
#include "webui/ProductIcons.h"

TEST(PageEscapes, EachPlaceGetsItsOwnEscape)
{
    const std::string hostile = "<script>alert('x\")</script>&\n\\";
    EXPECT_EQ("&lt;script&gt;alert(&#39;x&quot;)&lt;/script&gt;&amp;\n\\", htmlEscape(hostile));
    EXPECT_EQ("\\u003cscript\\u003ealert(\\'x\\\")\\u003c/script\\u003e\\u0026\\n\\\\", jsEscape(hostile));
    EXPECT_EQ("\"\\u003cscript\\u003ealert('x\\\")\\u003c/script\\u003e\\u0026\\n\\\\\"", jsonString(hostile));
    EXPECT_EQ("\"a\\u0001\\t\"", jsonString("a\x01\t"));
    EXPECT_TRUE(isJsonStringLiteral(jsonString(hostile)));
}

TEST(PageEscapes, ScriptStringCatalogTextsBecomePlainText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"L\\'installation n\\'a pas été terminée.\\nAnnuler ?", "L'installation n'a pas été terminée.\nAnnuler ?"},
        {"a \\\\ b \\\"c\\\"", "a \\ b \"c\""},
        {"plain", "plain"},
        {"ends in \\", "ends in \\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, scriptStringText(c.first)) << c.first;
}

TEST(PageEscapes, JsonLiteralsAndPlainIds)
{
    struct {
        const char* text;
        bool literal;
    } literals[] = {
        {"\"\"", true}, {"\"a\\\"b\\u00e9\\/\"", true}, {"\"abc", false}, {"\"a\"b\"", false},
        {"\"a\\\"", false}, {"\"\\x41\"", false}, {"\"\\u12\"", false}, {"\"tab\there\"", false}, {"x", false},
    };
    for (const auto& c : literals)
        EXPECT_EQ(c.literal, isJsonStringLiteral(c.text)) << c.text;
    for (const char* id : {"tarvo", "TARVO_18", "mail-server", "a.b", "x1"})
        EXPECT_TRUE(isPlainId(id)) << id;
    for (const char* id : {"", "-a", ".a", "a b", "a'b", "a\"b", "a<b", "a/b", "a&b"})
        EXPECT_FALSE(isPlainId(id)) << id;
    EXPECT_FALSE(isPlainId(std::string(129, 'a')));
}

TEST(ProductIcons, DecodesBase64AsTheInstallerSendsIt)
{
    struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TQ==", "M"}, {"TW\nFu\r\n IGlz", "Man is"},
        {"TWFu=SGVsbG8=", "Man"}, {"TWFuI", "Man"}, {"TWFuIG", "Man "}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, decodeBase64(c.text)) << c.text;
    EXPECT_EQ(std::string("\xfb\xff", 2), decodeBase64("+/8"));
}
