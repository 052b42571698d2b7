#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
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
// are read as files, answers of tools and requests as texts.
TEST(XmlParseTest, DeepFilesAndTextsAreRefusedUnparsed)
{
    TempDir dir;
    const struct {
        const char* reader;
        std::function<bool(const std::string& path, const std::string& text)> refuses;
    } readers[] = {
        {"Document", [](const std::string& path, const std::string&) {
             try {
                 tinybind::Document document(path);
             } catch (const tinybind::parse_err& e) {
                 return e.message == "Elements nest deeper than 256 levels";
             }
             return false;
         }},
        {"loadFile", [](const std::string& path, const std::string&) {
             TiXmlDocument document;
             return !tinybind::loadFile(document, path) && !document.RootElement() &&
                    document.ErrorId() == TiXmlBase::TIXML_ERROR_PARSING_ELEMENT;
         }},
        {"parseWithin", [](const std::string&, const std::string& text) {
             TiXmlDocument document;
             return !tinybind::parseWithin(document, text) && !document.RootElement() && document.Error();
         }},
        {"parseWithin as UTF-8", [](const std::string&, const std::string& text) {
             TiXmlDocument document;
             return !tinybind::parseWithin(document, text, MAX_NESTING_DEPTH, TIXML_ENCODING_UTF8) &&
                    !document.RootElement() && document.Error();
         }},
    };
    for (const auto& deep : deepXmlTexts("<catalog>")) {
        std::string path = dir.write("deep.xml", deep.text);
        for (const auto& r : readers)
            EXPECT_TRUE(r.refuses(path, deep.text)) << r.reader << ": " << deep.name;
    }
}

// Outside text is read as UTF-8 unless it declares another encoding: a byte
// that is no part of a UTF-8 character is read as U+FFFD, by the nesting
// scan and the parser alike.
TEST(XmlParseTest, TextsAreReadAsValidUtf8UnlessDeclaredOtherwise)
{
    const struct {
        std::string text;
        TiXmlEncoding encoding;
        const char* read;
    } cases[] = {
        {"<a x='\xe8'>\xc3\xa9</a>", TIXML_ENCODING_UNKNOWN, "<a x='\xef\xbf\xbd'>\xc3\xa9</a>"},
        {"<?xml version='1.0'?><a>\xe8</a>", TIXML_ENCODING_UNKNOWN, "<?xml version='1.0'?><a>\xef\xbf\xbd</a>"},
        {"<?xml encoding='UTF-8'?><a>\xe8</a>", TIXML_ENCODING_UNKNOWN, "<?xml encoding='UTF-8'?><a>\xef\xbf\xbd</a>"},
        {"\xef\xbb\xbf<?xml encoding='latin1'?><a>\xe8</a>", TIXML_ENCODING_UNKNOWN,
         "\xef\xbb\xbf<?xml encoding='latin1'?><a>\xef\xbf\xbd</a>"},
        {" <?xml version='1.0' encoding='ISO-8859-1'?><a>\xe8</a>", TIXML_ENCODING_UNKNOWN,
         " <?xml version='1.0' encoding='ISO-8859-1'?><a>\xe8</a>"},
        {"<?xml encoding='latin1'?><a>\xe8</a>", TIXML_ENCODING_UTF8, "<?xml encoding='latin1'?><a>\xef\xbf\xbd</a>"},
        {std::string("<a>\xe8</a>\0<b>\xe8", 13), TIXML_ENCODING_UTF8, "<a>\xef\xbf\xbd</a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.read, tinybind::readableText(c.text, c.encoding)) << c.text;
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
                ASSERT_TRUE(xmlNestsDeeperThan(tinybind::readableText(text, encoding), depth - 1))
                    << "depth " << depth << ": " << text;
                deepSeen = std::max(deepSeen, depth);
            }
        }
    }
    EXPECT_GE(deepSeen, 4u);
}

}  // namespace
