/*
 * Checks that XmlElementStream, which hands out the children of a root element one at a time,
 * agrees with TinyXML reading the same text whole. A test opens a plain or gzip file, calls
 * readRoot once, then calls next until it returns null. Names, row and column positions, skipped
 * elements and white space are compared. The remaining tests feed cut, malformed, deeply nested,
 * absent or damaged input and check which exception type comes out and what it says.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "fetch/tinybind.h"
#include "packages/SourceRepodataStream.h"
#include "support/TempDir.h"
#include "support/DeepXml.h"
#include "support/DeepXml.h"

namespace {

// Compresses in a single deflate call, which works because the buffer is sized for the worst case.
// compressBound allows for the shorter zlib wrapper, and the extra 64 bytes leave room for the
// longer gzip header and trailer. The string is cut to total_out at the end.
std::string gzipped(const std::string& text)
{
    uLongf size = compressBound(text.size()) + 64;
    std::string out(size, '\0');
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer in place of
    // its own.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Every element with its position, in document order, but those named in
// skip (and what they hold).
void positions(const TiXmlElement* e, std::vector<std::string>& out, const char* const* skip = nullptr)
{
    // Walks e and its following siblings, going into each one's children before moving on. A
    // skipped element is left before the recursion, so its descendants vanish too. An entry reads
    // like "name@5:3", row before column.
    for (; e; e = e->NextSiblingElement()) {
        bool skipped = false;
        for (const char* const* s = skip; s && *s; ++s)
            skipped = skipped || std::string(*s) == e->Value();
        if (skipped)
            continue;
        out.push_back(std::string(e->Value()) + "@" + std::to_string(e->Row()) + ":" +
                      std::to_string(e->Column()));
        positions(e->FirstChildElement(), out, skip);
    }
}

// Each piece is a trap for a reader that looks for the end of a child by simple means: a tab that
// shifts columns, a second package on the line where the first ends, an end tag inside CDATA, a
// ">" inside an attribute value, an element closed by "/>", and comments around the children.
const std::string LIST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- a list -->\n"
    "<metadata xmlns=\"http://linux.duke.edu/metadata/common\" packages=\"3\">\n"
    "<package type=\"rpm\">\n  <name>a</name>\n\t<arch>x86_64</arch>\n<desc>one\n\ttwo</desc> <x/></package>"
    "<package type=\"rpm\"><name>b &amp; c</name><desc>caf\xC3\xA9 > <![CDATA[</package>]]></desc>"
    "<format><rpm:provides><rpm:entry name=\"x\" ver=\"1\"/></rpm:provides></format></package>\n"
    "  <!-- between -->\n"
    "  <package type='rpm' note=\"a > b\"/>\n"
    "</metadata>\n";

TEST(XmlElementStreamTest, ChildrenKeepTheirPlaceInTheWholeFile)
{
    TempDir dir;
    TiXmlDocument whole;
    whole.Parse(LIST.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(whole.Error());
    const char* const none[] = {nullptr};
    const char* const some[] = {"desc", "arch", "rpm:provides", nullptr};
    // Both runs compare against the same whole parse. The skip list goes to next, so positions is
    // called on the stream's elements without one: an element that next failed to drop would show
    // up in got.
    for (const char* const* skip : {none, some}) {
        std::vector<std::string> expected;
        positions(whole.RootElement()->FirstChildElement(), expected, skip);
        for (bool gz : {false, true}) {
            std::string path = gz ? dir.write("list.xml.gz", gzipped(LIST)) : dir.write("list.xml", LIST);
            XmlElementStream in(path, gz);
            EXPECT_EQ("metadata", in.readRoot("metadata"));
            std::vector<std::string> got;
            std::vector<std::string> names;
            while (TiXmlElement* e = in.next(false, skip)) {
                positions(e, got);
                const TiXmlElement* n = e->FirstChildElement("name");
                names.push_back(n ? tinybind::getText(n) : "-");
            }
            EXPECT_EQ(expected, got) << (gz ? "gzip" : "plain") << (*skip ? ", skipping" : "");
            EXPECT_EQ((std::vector<std::string>{"a", "b & c", "-"}), names);
            // Asking again after the end gives null again rather than an error.
            EXPECT_EQ(nullptr, in.next());
        }
    }
}

TEST(XmlElementStreamTest, ChildrenLargerThanTheReadBuffer)
{
    TempDir dir;
    std::string big = "<filelists>\n";
    for (int p = 0; p < 3; ++p) {
        big += "<package pkgid=\"" + std::to_string(p) + "\">\n";
        for (int f = 0; f < 12000; ++f)
            big += "  <file>/usr/share/p" + std::to_string(p) + "/f" + std::to_string(f) + "</file>\n";
        big += "</package>\n";
    }
    big += "</filelists>\n";
    XmlElementStream in(dir.write("big.xml.gz", gzipped(big)), true);
    in.readRoot("filelists");
    // The root tag takes row 1, so the first package starts on row 2. Each package spans its start
    // tag, 12000 file lines and its end tag, 12002 rows, so the next ones start on rows 12004 and
    // 24006.
    int rowExpected = 2;
    for (int p = 0; p < 3; ++p) {
        TiXmlElement* e = in.next();
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(rowExpected, e->Row());
        int files = 0;
        const TiXmlElement* last = nullptr;
        for (const TiXmlElement* f = e->FirstChildElement("file"); f; f = f->NextSiblingElement("file")) {
            ++files;
            last = f;
        }
        EXPECT_EQ(12000, files);
        EXPECT_EQ(rowExpected + 12000, last->Row());
        EXPECT_EQ(3, last->Column());
        rowExpected += 12002;
    }
    EXPECT_EQ(nullptr, in.next());
}

TEST(XmlElementStreamTest, KeptWhiteSpaceOnlyForTheAskingChild)
{
    TempDir dir;
    XmlElementStream in(dir.write("l.xml", "<l><f>/a  b</f><f>/a  b</f></l>"), false);
    // White space condensing is a static switch of TinyXML, in force for every document in the
    // process. next(true) may turn it off only for its own child and must put it back, or the
    // second child would keep both blanks too.
    ASSERT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
    EXPECT_EQ("/a  b", tinybind::getText(in.next(true)));
    EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
    EXPECT_EQ("/a b", tinybind::getText(in.next(false)));
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Malformed {
    const char* what;
    std::string text;
    int row; // expected error row, 0: any
};

TEST(XmlElementStreamTest, MalformedListsEndInParseErrorsWithTheirPlace)
{
    std::vector<Malformed> cases = {
        {"cut mid-element", "<metadata>\n<package><name>a</name>\n<version", 3},
        {"cut inside a child's text", "<metadata>\n\n<package><name>a</na", 3},
        {"mismatched end tag", "<metadata>\n<package>\n<name>a</nam></package></metadata>", 3},
        {"root never closed", "<metadata>\n<package/>\n", 3},
        {"empty", "", 1},
        {"only a declaration", "<?xml version=\"1.0\"?>\n", 0},
        {"unterminated quote in the root", "<metadata a=\"x>\n</metadata>", 0},
        // Deep enough to run the parser's recursion out of stack.
        {"nested too deep",
         "<metadata>\n<package>" + repeated("<a>", 50000) + repeated("</a>", 50000) + "</package></metadata>", 0},
    };
    // The prefix opens the root and a package, and the text appended here closes both again, so
    // the depth is what is left to object to.
    for (const auto& deep : deepXmlTexts("<metadata>\n<package>"))
        cases.push_back({deep.name, deep.text + "</package></metadata>", 0});
    TempDir dir;
    for (const Malformed& c : cases) {
        for (bool gz : {false, true}) {
            std::string path = dir.write(gz ? "m.xml.gz" : "m.xml", gz ? gzipped(c.text) : c.text);
            try {
                XmlElementStream in(path, gz);
                in.readRoot("metadata");
                // The children are dropped unread, since the error may come from the constructor,
                // readRoot or any call of next. Running to the end without one is the failure.
                while (in.next()) {
                }
                ADD_FAILURE() << c.what << ": no error";
            } catch (tinybind::parse_err& e) {
                EXPECT_FALSE(e.message.empty()) << c.what;
                if (c.row) {
                    EXPECT_EQ(c.row, e.row) << c.what << ": " << e.message;
                }
            }
        }
    }
}

TEST(XmlElementStreamTest, FileAndRootFailures)
{
    TempDir dir;
    struct Case {
        const char* what;
        // The actions run in the loop below, inside its try block, so an exception from the
        // constructor is caught like one from readRoot. File problems carry code -1, a wrong root
        // name 1.
        std::function<void()> run;
        int code;
        std::string message;
    } cases[] = {
        {"missing", [&] { XmlElementStream s(dir / "none.xml.gz", true); }, -1,
         "File " + dir / "none.xml.gz" + " not exists"},
        {"directory", [&] { XmlElementStream s(dir.path(), false); }, -1,
         dir.path() + " is directory, xml file expected."},
        {"other root", [&] {
             XmlElementStream s(dir.write("o.xml", "<repomd/>"), false);
             s.readRoot("metadata");
         }, 1, "Root element name not match"},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what;
        } catch (tinybind::err& e) {
            EXPECT_EQ(c.code, e.code) << c.what;
            EXPECT_EQ(c.message, e.message) << c.what;
        }
    }
}

TEST(XmlElementStreamTest, BrokenGzipIsADecompressionError)
{
    TempDir dir;
    std::string list = "<metadata>";
    for (int i = 0; i < 2000; ++i)
        list += "<package><name>p" + std::to_string(i) + "</name></package>\n";
    list += "</metadata>";
    std::string packed = gzipped(list);
    std::string corrupt = packed;
    // Flips four bits of the middle byte and keeps the length. The 2000 packages make the stream
    // long enough for this byte to lie in the compressed data, well behind the gzip header.
    corrupt[corrupt.size() / 2] ^= 0x55;
    const std::pair<const char*, std::string> cases[] = {
        {"truncated", packed.substr(0, packed.size() / 2)},
        {"corrupt", corrupt},
        {"not gzip", list},
    };
    for (const auto& c : cases) {
        std::string path = dir.write("p.xml.gz", c.second);
        try {
            XmlElementStream in(path, true);
            in.readRoot("metadata");
            while (in.next()) {
            }
            ADD_FAILURE() << c.first;
        } catch (DecompressError& e) {
            EXPECT_NE(std::string::npos, e.getText().find(path)) << c.first << ": " << e.getText();
        } catch (tinybind::err& e) {
            // Damage to the packing must not surface as an XML error, which would send the user
            // looking for a fault in the list's markup.
            ADD_FAILURE() << c.first << ": XML error instead: " << e.message;
        }
    }
}

} // namespace
