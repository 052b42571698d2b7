#include <gtest/gtest.h>

#include "fetch/tinybind.h"
#include "support/TempDir.h"

namespace {

using namespace tinybind;

class TinybindTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<Document> load(const std::string& xml)
    {
        return std::unique_ptr<Document>(new Document(dir.write("doc.xml", xml)));
    }
};

TEST_F(TinybindTest, LoadFailuresAreDistinct)
{
    try {
        Document d(dir.path());
        FAIL();
    } catch (parse_err&) {
        FAIL() << "a directory is not a parse error";
    } catch (err& e) {
        EXPECT_EQ(-1, e.code);
        EXPECT_EQ(dir.path() + " is directory, xml file expected.", e.message);
    }
    for (std::string missing : {dir / "none.xml", std::string("http://example.org/products.inf3")}) {
        try {
            Document d(missing);
            FAIL();
        } catch (err& e) {
            EXPECT_EQ(-1, e.code);
            EXPECT_EQ("File " + missing + " not exists", e.message);
        }
    }
    try {
        load("<a>\n  <b></c>\n</a>\n");
        FAIL();
    } catch (parse_err& e) {
        TiXmlDocument raw;
        raw.Parse("<a>\n  <b></c>\n</a>\n");
        EXPECT_EQ(raw.ErrorId(), e.code);
        EXPECT_EQ(raw.ErrorDesc(), e.message);
        // The end tag that does not match: line 2, column 6.
        EXPECT_EQ(2, e.row);
        EXPECT_EQ(6, e.col);
    }
}

TEST_F(TinybindTest, RootCheck)
{
    auto doc = load("<?xml version=\"1.0\"?>\n<!-- only a comment -->\n");
    try {
        doc->root();
        FAIL();
    } catch (err& e) {
        EXPECT_EQ(0, e.code);
        EXPECT_EQ("", e.message);
    }
    doc = load("<product id=\"x\"/>");
    EXPECT_EQ("product", getElementName(doc->root()));
    EXPECT_EQ("product", getElementName(doc->root("product")));
    try {
        doc->root("vendors");
        FAIL();
    } catch (err& e) {
        EXPECT_EQ(1, e.code);
        EXPECT_EQ("Root element name not match", e.message);
    }
}

TEST_F(TinybindTest, GetChildTakesTheFirstOfItsName)
{
    auto doc = load("<r><other/><c n=\"1\"/><c n=\"2\"/></r>");
    ElementHandle h = getChild(doc->root(), "c");
    EXPECT_EQ("1", getAttributeOrEmpty(h, "n"));
    EXPECT_EQ("", h.reason);
    try {
        getChild(doc->root(), "missing");
        FAIL();
    } catch (notfound& e) {
        EXPECT_EQ(1, e.code);
        EXPECT_EQ("There is no child element 'missing' in tag 'r'", e.message);
    }
    notfound nf("vendors", "product");
    EXPECT_EQ("There is no child element 'product' in tag 'vendors'", nf.message);
    try {
        getChild(ElementHandle(), "c");
        FAIL();
    } catch (err& e) {
        EXPECT_EQ(0, e.code);
    }
}

TEST_F(TinybindTest, FindChildWithAttribute)
{
    auto doc = load("<r><x id=\"a\"/><c/><c id=\"b\"/><c id=\"a\" k=\"2\"/></r>");
    ElementHandle h(doc->root());
    findChildWithAttribute(h, "c", "id", "a");
    ASSERT_TRUE(h.element);
    EXPECT_EQ("2", getAttribute(h.element, "k"));

    ElementHandle first(doc->root());
    EXPECT_FALSE(getAttributeOrEmpty(findChildWithAttribute(first, "c"), "id").size());

    ElementHandle none(doc->root());
    findChildWithAttribute(none, "c", "id", "z");
    EXPECT_EQ(nullptr, none.element);
    EXPECT_EQ("not found child element c in element r with attribute id=\"z\"", none.reason);
    // A failed handle keeps its first reason.
    findChildWithAttribute(none, "x");
    EXPECT_EQ("not found child element c in element r with attribute id=\"z\"", none.reason);

    ElementHandle noName(doc->root());
    findChildWithAttribute(noName, "");
    EXPECT_EQ(nullptr, noName.element);
    EXPECT_EQ("not specified child element name", noName.reason);

    ElementHandle plain(doc->root());
    findChildWithAttribute(plain, "y");
    EXPECT_EQ("not found child element y in element r", plain.reason);
}

TEST_F(TinybindTest, CursorVisitsElementsOnly)
{
    auto doc = load("<r>text<a/><!-- c --><b/>more<a/></r>");
    std::string seen;
    for (ChildCursor c = childCursor(doc->root()); c.current; c.next())
        seen += getElementName(c.current);
    EXPECT_EQ("aba", seen);
    int named = 0;
    for (ChildCursor c = childCursor(doc->root(), "a"); c.current; c.next())
        ++named;
    EXPECT_EQ(2, named);
}

TEST_F(TinybindTest, Attributes)
{
    auto doc = load("<r>\n <e empty=\"\" t=\"true\" y=\"yes\" n=\"no\" f=\"false\" T=\"True\" one=\"1\"/></r>");
    TiXmlElement* e = doc->root()->FirstChildElement("e");
    EXPECT_EQ("", getAttributeOrEmpty(e, "empty"));
    EXPECT_EQ("", getAttributeOrEmpty(e, "absent"));
    EXPECT_EQ("", getAttribute(e, "empty"));
    EXPECT_TRUE(getBoolAttribute(e, "t"));
    EXPECT_TRUE(getBoolAttribute(e, "y"));
    EXPECT_FALSE(getBoolAttribute(e, "n"));
    EXPECT_FALSE(getBoolAttribute(e, "f"));
    for (const char* bad : {"T", "one"}) {
        try {
            getBoolAttribute(e, bad);
            FAIL() << bad;
        } catch (err& x) {
            EXPECT_EQ(1, x.code);
            EXPECT_EQ(std::string("There is incorrect boolean attribute '") + bad +
                          "' in element e (row:2 col:2). Must be 'true' or 'false'.",
                      x.message);
        }
    }
    try {
        getAttribute(e, "absent");
        FAIL();
    } catch (err& x) {
        EXPECT_EQ(1, x.code);
        EXPECT_EQ("There is no attribute 'absent' in element e (row:2 col:2)", x.message);
    }
    for (auto call : {+[] { getAttributeOrEmpty(static_cast<TiXmlElement*>(nullptr), "a"); },
                      +[] { getAttribute(nullptr, "a"); }, +[] { getBoolAttribute(nullptr, "a"); },
                      +[] { getElementName(nullptr); }}) {
        try {
            call();
            FAIL();
        } catch (err& x) {
            EXPECT_EQ(0, x.code);
            EXPECT_EQ("no element pointer", x.message);
        }
    }
}

TEST_F(TinybindTest, Texts)
{
    auto doc = load("<r>\n<two>a<!-- c -->b</two>\n<mixed><x/>text</mixed>\n<empty/>\n<cd><![CDATA[<raw>]]></cd></r>");
    TiXmlElement* r = doc->root();
    EXPECT_EQ("text", getText(r->FirstChildElement("mixed")));
    EXPECT_EQ("<raw>", getText(r->FirstChildElement("cd")));
    EXPECT_EQ("", getText(r->FirstChildElement("empty"), true));
    try {
        getText(r->FirstChildElement("two"));
        FAIL();
    } catch (err& e) {
        EXPECT_EQ("There is not only text node in element 'two' (row:2 col:1)", e.message);
    }
    try {
        getText(r->FirstChildElement("empty"));
        FAIL();
    } catch (err& e) {
        EXPECT_EQ(1, e.code);
        EXPECT_EQ("Text node not found in element 'empty' (row:4 col:1)", e.message);
    }
    EXPECT_EQ(" (line 3 column 1)", positionText(r->FirstChildElement("mixed")));
}

TEST_F(TinybindTest, LayoutIsKeptOnlyWhileAsked)
{
    const std::string xml = "<r><log>  line one\n    line two</log></r>";
    ASSERT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
    {
        KeepWhiteSpace keep;
        auto doc = load(xml);
        EXPECT_EQ("  line one\n    line two", getText(doc->root()->FirstChildElement("log")));
    }
    EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
    auto doc = load(xml);
    EXPECT_EQ("line one line two", getText(doc->root()->FirstChildElement("log")));
}

TEST_F(TinybindTest, SaveReportsAFailedWrite)
{
    Document doc;
    doc.LinkEndChild(new TiXmlElement("status"));
    doc.save(dir / "out.xml");
    EXPECT_EQ("status", getElementName(Document(dir / "out.xml").root("status")));
    try {
        doc.save(dir / "no/such/dir/out.xml");
        FAIL();
    } catch (err& e) {
        EXPECT_EQ(0, e.code);
    }
}

} // namespace
