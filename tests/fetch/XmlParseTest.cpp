#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "common/NestingDepth.h"
#include "fetch/tinybind.h"
#include "support/DeepXml.h"
#include "support/TempDir.h"

// The parser's own file reading allocates its buffer with new[]: while a
// test arms guardedArraySize, a buffer of that size ends at an unreadable
// page, so that reading past it faults as it would past a page's end.
namespace {

size_t guardedArraySize = 0;
void* guardedBlock = nullptr;
size_t guardedMapping = 0;

}  // namespace

void* operator new[](size_t size)
{
    if (guardedArraySize != 0 && size == guardedArraySize && !guardedBlock) {
        size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        guardedMapping = (size + page - 1) / page * page + page;
        void* mapped = ::mmap(nullptr, guardedMapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        char* end = static_cast<char*>(mapped) + guardedMapping - page;
        ::mprotect(end, page, PROT_NONE);
        guardedBlock = mapped;
        return end - size;
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept
{
    if (guardedBlock && p && static_cast<char*>(p) >= static_cast<char*>(guardedBlock) &&
        static_cast<char*>(p) < static_cast<char*>(guardedBlock) + guardedMapping) {
        ::munmap(guardedBlock, guardedMapping);
        guardedBlock = nullptr;
        return;
    }
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    operator delete[](p);
}

namespace {

size_t elementDepth(const TiXmlNode* node)
{
    size_t deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        deepest = std::max(deepest, elementDepth(child));
    return deepest + (node->ToElement() ? 1 : 0);
}

// Text whose terminating zero is the last byte before a page that cannot be
// read: a parser that steps past the zero faults at once.
class GuardedText {
public:
    explicit GuardedText(const std::string& text) : page(static_cast<size_t>(::sysconf(_SC_PAGESIZE)))
    {
        void* mapped = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base = static_cast<char*>(mapped);
        ::mprotect(base + page, page, PROT_NONE);
        start = base + page - text.size() - 1;
        std::memcpy(start, text.c_str(), text.size() + 1);
        length = text.size();
    }
    ~GuardedText() { ::munmap(base, 2 * page); }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    std::string_view view() const { return std::string_view(start, length); }

private:
    size_t page;
    char* base = nullptr;
    char* start = nullptr;
    size_t length = 0;
};

// Texts that end inside a UTF-8 sequence, a comment or a value: the parser
// steps past their end, and must find zeros there rather than other memory.
TEST(XmlParseTest, CutOffTextsAreReadNoFurtherThanTheirEnd)
{
    const std::string cases[] = {
        "<?xml><o>\xe8",
        "<?xml version='1.0'?><catalog><o>\xf0",
        "<?xml version='1.0'?><catalog><o x='\xe8",
        "<?xml version='1.0'?><catalog><!-- unended",
        "<?xml version='1.0'?><catalog>text that ends in a lead byte \xc3",
    };
    TempDir dir;
    for (const auto& text : cases) {
        std::string path = dir.write("cut.xml", text);
        guardedArraySize = text.size() + 1;
        EXPECT_THROW(tinybind::Document{path}, tinybind::parse_err) << text;
        guardedArraySize = 0;
        TiXmlDocument fromFile;
        EXPECT_FALSE(tinybind::loadFile(fromFile, path)) << text;
        GuardedText guarded(text);
        TiXmlDocument fromText;
        tinybind::parse(fromText, guarded.view());
        EXPECT_TRUE(fromText.Error()) << text;
    }
}

TEST(XmlParseTest, LoadFileReadsLinesAsTinyXmlDoes)
{
    TempDir dir;
    std::string path = dir.write("lines.xml", "<a>\r\n<b x='1\r2'/>\r</a>");
    TiXmlDocument document;
    ASSERT_TRUE(tinybind::loadFile(document, path));
    EXPECT_STREQ("1\n2", document.RootElement()->FirstChildElement("b")->Attribute("x"));
    EXPECT_EQ(3, document.RootElement()->FirstChildElement("b")->Row() + 1);

    TiXmlDocument missing;
    EXPECT_FALSE(tinybind::loadFile(missing, dir / "none.xml"));
    EXPECT_EQ(TiXmlBase::TIXML_ERROR_OPENING_FILE, missing.ErrorId());
    TiXmlDocument empty;
    EXPECT_FALSE(tinybind::loadFile(empty, dir.write("empty.xml", "")));
    EXPECT_EQ(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, empty.ErrorId());
}

// Catalogs, build files, patch lists and the installed-patches database
// are all read this way.
TEST(XmlParseTest, DeepFilesAreRefusedUnparsed)
{
    TempDir dir;
    for (const auto& deep : deepXmlTexts("<catalog>")) {
        std::string path = dir.write("deep.xml", deep.text);
        try {
            tinybind::Document document(path);
            ADD_FAILURE() << deep.name << ": parsed";
        } catch (const tinybind::parse_err& e) {
            EXPECT_EQ("Elements nest deeper than 256 levels", e.message) << deep.name;
        }
    }
}

// The pre-scan must see at least every element the parser builds, whatever
// the parser takes for comments, unknown nodes, values, entities and UTF-8
// sequences: random texts made of those pieces are parsed both ways.
TEST(XmlParseTest, NestingScanSeesEveryElementTheParserBuilds)
{
    const char* pieces[] = {
        "<a>", "<a>", "<a>", "</a>", "</a >", "<b x='", "<b x=\"", "<b x=", "'", "\"", ">", "/>", "<a/>",
        "< '", "< ", "<", "<!--", "-->", "<![CDATA[", "]]>", "<!", "<?", "?>", "<?xml ", "<?xml?>",
        "<?xml encoding='latin1'?>", "<?xml encoding=\"utf-8\" ?>", " encoding='", "&#x", "x;", "&#", "#;",
        "&", ";", "&lt;", "\xe8", "\xf0", "\xc3", "\xef\xbb\xbf", " ", "=", "b", "</b>", "text",
    };
    std::mt19937 random(4714);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(1, 40);
    size_t deepSeen = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (size_t n = length(random); n > 0; --n)
            text += pieces[piece(random)];
        for (TiXmlEncoding encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8}) {
            TiXmlDocument document;
            tinybind::parse(document, text, encoding);
            size_t depth = elementDepth(&document);
            if (depth > 0) {
                ASSERT_TRUE(xmlNestsDeeperThan(text, depth - 1)) << "depth " << depth << ": " << text;
                deepSeen = std::max(deepSeen, depth);
            }
        }
    }
    EXPECT_GE(deepSeen, 4u);
}

}  // namespace
