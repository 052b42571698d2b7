/*
 * Feeds the same XML text to XmlFlatTree and to TinyXML and requires both to read it alike. A
 * table says whether the flat parser takes each text, with its keep flag off and on; a text it
 * takes is parsed by TinyXML too, and the describe overloads render both results to strings that
 * must be equal. A refused text has nothing to compare and ends there. The last test uses the flat
 * tree alone and checks its lookups by name.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <string>
#include <vector>

#include "fetch/tinybind.h"
#include "packages/XmlFlatTree.h"

namespace {

// An element as read: name, attributes, the texts that are not all blanks,
// then its child elements; the same form for both parsers.
std::string describe(const TiXmlElement* e)
{
    std::string out = std::string("<") + e->Value();
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        out += std::string(" ") + a->Name() + "=[" + a->Value() + "]";
    out += ">";
    // Only the first text is written out and each later one adds a "+", because a flat element
    // offers one text and a count. "<p>one<x/>two</p>" becomes "<p>[one]+<x>//" here, with the
    // child after both texts.
    int texts = 0;
    for (const TiXmlNode* n = e->FirstChild(); n; n = n->NextSibling())
        if (const TiXmlText* t = n->ToText())
            out += texts++ == 0 ? std::string("[") + t->Value() + "]" : std::string("+");
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        out += describe(c);
    return out + "/";
}

// Walks the flat tree with the TinyXML element beside it as a guide, so that both strings list
// attributes in the same order. Whatever the two trees disagree on ends up as a difference between
// the strings.
std::string describe(const XmlFlatTree& tree, const XmlFlatTree::Element* e, const TiXmlElement* like)
{
    std::string out = std::string("<") + e->name;
    // Attributes in the order TinyXML keeps them, each looked up by name.
    uint32_t count = 0;
    for (const TiXmlAttribute* a = like->FirstAttribute(); a; a = a->Next(), ++count) {
        const char* value = tree.attribute(e, a->Name());
        out += std::string(" ") + a->Name() + "=[" + (value ? value : "(none)") + "]";
    }
    // Lookups by name can't reveal an attribute that only the flat tree has, so the counts are
    // compared as well.
    if (e->attributes != count)
        out += " (other attributes)";
    out += ">";
    for (uint32_t t = 0; t < e->texts; ++t)
        out += t == 0 ? std::string("[") + e->text + "]" : std::string("+");
    const TiXmlElement* c = like->FirstChildElement();
    // The children of both trees are stepped through in pairs. A flat child without a partner ends
    // the string with a marker; a flat child too few needs none, since the TinyXML string then has
    // an element more.
    for (const XmlFlatTree::Element* f = e->firstChild; f; f = f->nextSibling) {
        if (!c)
            return out + "(extra child)";
        out += describe(tree, f, c);
        c = c->NextSiblingElement();
    }
    return out + "/";
}

struct Case {
    const char* what;
    const char* text;
    bool accepted; // in both modes unless noted
    // The expected result with the keep flag on. The field above is read only with the flag off,
    // so each row fills in both.
    bool acceptedKeepingBlanks;
};

TEST(XmlFlatTreeTest, WhatItAcceptsReadsAsTinyXmlReadsIt)
{
    // The two columns differ only for the blank run inside a text: TinyXML condenses such a run to
    // one blank unless told to keep it, so the text can't be taken as it stands.
    const Case cases[] = {
        {"a package of a primary list",
         "<package type=\"rpm\">\n  <name>foo</name>\n  <arch>x86_64</arch>\n"
         "  <version epoch=\"0\" ver=\"1.0\" rel=\"1\"/>\n  <format>\n    <rpm:requires>\n"
         "      <rpm:entry name=\"bar\" flags=\"GE\" ver=\"2\"/>\n      <rpm:entry name='a b > c'/>\n"
         "    </rpm:requires>\n  </format>\n</package>\n",
         true, true},
        {"blanks around texts and inside tags", "<p >\n\t<name>  foo \n</name  ><x  a = \"1\"\tb='2'  /></p>", true,
         true},
        {"an empty text and an empty element", "<p><name></name><e/></p>", true, true},
        {"two texts beside a child", "<p>one<x/>two</p>", true, true},
        {"no blank between attributes", "<p a=\"1\"b=\"2\"/>", true, true},
        {"a blank inside a text", "<file>/usr/a  b</file>", false, true},
        {"an entity in a text", "<name>b &amp; c</name>", false, false},
        {"an entity in an attribute", "<p a=\"&lt;\"/>", false, false},
        {"a character reference", "<p>&#65;</p>", false, false},
        {"a comment", "<p><!-- c --><x/></p>", false, false},
        {"CDATA", "<p><![CDATA[x]]></p>", false, false},
        {"a processing instruction", "<p><?pi x?></p>", false, false},
        {"UTF-8 in a text", "<name>caf\xC3\xA9</name>", false, false},
        {"UTF-8 in a name", "<caf\xC3\xA9/>", false, false},
        {"a carriage return in a text", "<f>a\r\nb</f>", false, false},
        {"a carriage return between elements", "<p>\r\n<x/>\r\n</p>", true, true},
        {"an unquoted attribute", "<p a=1/>", false, false},
        {"a repeated attribute", "<p a=\"1\" a=\"2\"/>", false, false},
        {"an attribute without a value", "<p a/>", false, false},
        {"a mismatched end tag", "<p><name>a</nam></p>", false, false},
        {"an end tag longer than its start", "<p><n>a</name></p>", false, false},
        {"a cut element", "<p><name>a</name>", false, false},
        {"text after the element", "<p/>x", false, false},
        {"a second element", "<p/><q/>", false, false},
        {"a name starting with a digit", "<1p/>", false, false},
    };
    for (const Case& c : cases) {
        for (bool keep : {false, true}) {
            std::string text = c.text;
            // The flat parser gets its own copy, ended by a zero byte, so TinyXML below still
            // reads the unchanged text.
            std::vector<char> buffer(text.begin(), text.end());
            buffer.push_back('\0');
            XmlFlatTree tree;
            bool accepted = tree.parse(buffer, keep);
            EXPECT_EQ(keep ? c.acceptedKeepingBlanks : c.accepted, accepted) << c.what << (keep ? ", keeping" : "");
            if (!accepted)
                continue;
            TiXmlDocument doc;
            if (keep) {
                // The parse has to stay inside this block, while keepBlanks is alive.
                tinybind::KeepWhiteSpace keepBlanks;
                doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
            } else {
                doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
            }
            // Must come before the comparison, which dereferences the root element.
            ASSERT_FALSE(doc.Error()) << c.what << ": " << doc.ErrorDesc();
            EXPECT_EQ(describe(doc.RootElement()), describe(tree, tree.root(), doc.RootElement()))
                << c.what << (keep ? ", keeping" : "");
        }
    }
}

TEST(XmlFlatTreeTest, LooksUpChildrenAndAttributesByName)
{
    std::string text = "<p a=\"1\"><x n=\"1\"/><y/><x n=\"2\"/></p>";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    XmlFlatTree tree;
    ASSERT_TRUE(tree.parse(buffer, false));
    const XmlFlatTree::Element* x = XmlFlatTree::firstChild(tree.root(), "x");
    ASSERT_NE(nullptr, x);
    EXPECT_STREQ("1", tree.attribute(x, "n"));
    // The search starts after x and steps over the y between the two, so it finds the element with
    // n="2".
    const XmlFlatTree::Element* second = XmlFlatTree::nextSibling(x, "x");
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("2", tree.attribute(second, "n"));
    EXPECT_EQ(nullptr, XmlFlatTree::nextSibling(second, "x"));
    EXPECT_EQ(nullptr, XmlFlatTree::firstChild(tree.root(), "z"));
    EXPECT_EQ(nullptr, tree.attribute(tree.root(), "b"));
}

} // namespace
