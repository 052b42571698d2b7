/*
 * Pulls a plain or gzip file through one sliding buffer, finds each child of the root by scanning
 * for markup, and hands only that slice to TinyXML. readRoot comes first (advance calls it if the
 * caller has not); each advance then marks one child in buf, which text copies and element parses.
 * row and col belong to buf[counted], so bytes must be counted by advanceTo before they are
 * dropped, and both rest at the child's start while it is parsed. Markup cut off by the end of the
 * buffer is scanned again from its '<' once fill has read more.
 */
#include "packages/SourceRepodataStream.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "fetch/tinybind.h"
#include "common/NestingDepth.h"

namespace {

const size_t npos = static_cast<size_t>(-1);
// 262144 bytes. buf is one byte longer than the data it may hold, so the usable size is buf.size()
// - 1 throughout.
const size_t CHUNK = 1 << 18;
// The tab width TinyXML uses by default; with another value the columns counted here would drift
// from those TinyXML counts within a child.
const int TAB_SIZE = 4;

enum { START_TAG = 0, EMPTY_TAG = 1, END_TAG = 2, OTHER = 3 };

// TinyXML keeps a node's position in a protected member; a document parsed
// from the middle of a file gets its nodes moved to their place in the file.
struct LocationAccess : TiXmlBase {
    static TiXmlCursor TiXmlBase::*member() { return &LocationAccess::location; }
    static const char* errorText(int id) { return errorString[id]; }
};

// In document order without recursion: the walk takes no stack per level.
void shiftNodes(TiXmlNode* node, int rows, int cols)
{
    static TiXmlCursor TiXmlBase::*const location = LocationAccess::member();
    // The walk covers node, its later siblings and everything below them; their common parent
    // marks where the climb back up must stop.
    TiXmlNode* top = node ? node->Parent() : nullptr;
    for (TiXmlNode* n = node; n;) {
        TiXmlCursor& c = n->*location;
        // Only the first row of a fragment shares its line with earlier text. For a child starting
        // at row 10, column 4, a node at (0, 7) moves to (10, 11), but one at (2, 3) moves to (12,
        // 3).
        if (c.row == 0)
            c.col += cols;
        c.row += rows;
        if (n->FirstChild()) {
            n = n->FirstChild();
            continue;
        }
        while (n && n != top && !n->NextSibling())
            n = n->Parent();
        n = n && n != top ? n->NextSibling() : nullptr;
    }
}

size_t findText(const char* b, size_t from, size_t n, const char* what)
{
    size_t len = std::strlen(what);
    // The result is the index after the match, not of it. When from is at or past n, n - from
    // would be zero or wrap round, so the search ends here.
    if (from >= n)
        return npos;
    const void* hit = ::memmem(b + from, n - from, what, len);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - b) + len : npos;
}

} // namespace

XmlElementStream::XmlElementStream(const std::string& path_, bool gzip_)
    : file(path_), gzip(gzip_), gz(nullptr), plain(nullptr), eof(false), buf(CHUNK + 1),
      pos(0), filled(0), counted(0), row(0), col(0), rootOpen(false), finished(false),
      rootRow(0), rootCol(0), childStart(0), childEnd(0)
{
    struct stat st;
    // On Linux fopen can open a directory for reading and only the first read fails, so a
    // directory is told apart before opening.
    if (::stat(file.c_str(), &st) != 0)
        throw tinybind::err(-1, "File " + file + " not exists");
    if (S_ISDIR(st.st_mode))
        throw tinybind::err(-1, file + " is directory, xml file expected.");
    if (gzip) {
        gzFile g = ::gzopen(file.c_str(), "rb");
        if (!g) {
            DecompressError e;
            e << "gzip: " << file << ": " << std::strerror(errno ? errno : ENOMEM);
            throw e;
        }
        gz = g;
        ::gzbuffer(g, CHUNK);
        // zlib passes data that is not gzip through unchanged, so it has to be asked. gzdirect may
        // look at the header, which is why gzbuffer comes before it. The destructor does not run
        // when a constructor throws, hence the close here.
        if (::gzdirect(g)) {
            ::gzclose(g);
            gz = nullptr;
            DecompressError e;
            e << "gzip: " << file << ": not in gzip format";
            throw e;
        }
    } else {
        plain = std::fopen(file.c_str(), "rb");
        if (!plain)
            throw tinybind::err(-1, "File " + file + " not exists");
    }
}

XmlElementStream::~XmlElementStream()
{
    if (gz)
        ::gzclose(static_cast<gzFile>(gz));
    if (plain)
        std::fclose(plain);
}

// Moves buf[keepFrom..] to the front and appends what the file gives next;
// false at the end of the file.
bool XmlElementStream::fill(size_t keepFrom)
{
    if (eof)
        return false;
    // keepFrom must not exceed pos or counted, or the subtractions wrap; callers run
    // advanceTo(keepFrom) first. Any index or pointer into buf taken before the call is void
    // afterwards.
    if (keepFrom > 0) {
        std::memmove(buf.data(), buf.data() + keepFrom, filled - keepFrom);
        filled -= keepFrom;
        pos -= keepFrom;
        counted -= keepFrom;
    }
    // At least half a chunk is free after this, so a read of 0 bytes means the end of the file and
    // not a full buffer. A child that fills all 262144 bytes raises the usable size to 524288, the
    // next time to 1048576.
    if (buf.size() - 1 - filled < CHUNK / 2)
        buf.resize((buf.size() - 1) * 2 + 1);
    size_t room = buf.size() - 1 - filled;
    size_t got;
    if (gzip) {
        gzFile g = static_cast<gzFile>(gz);
        int n = ::gzread(g, buf.data() + filled, static_cast<unsigned>(room));
        int code = Z_OK;
        const char* text = ::gzerror(g, &code);
        // A gzip file that was cut short can give 0 bytes with an error code set; without the
        // second test it would pass for a normal end of file.
        if (n < 0 || (n == 0 && code != Z_OK)) {
            DecompressError e;
            e << "gzip: " << file << ": "
              << (code == Z_ERRNO ? std::strerror(errno) : (text && *text ? text : "read error"));
            throw e;
        }
        got = static_cast<size_t>(n);
    } else {
        got = std::fread(buf.data() + filled, 1, room, plain);
        if (got == 0 && std::ferror(plain)) {
            error e(4, 1, 1, 2);
            e << "Cannot read " << file << ": " << std::strerror(errno);
            throw e;
        }
    }
    if (got == 0) {
        eof = true;
        return false;
    }
    filled += got;
    return true;
}

void XmlElementStream::advanceTo(size_t index)
{
    // index must not lie before counted, or the length e - b goes negative. Columns matter only
    // after the last line end, so whole lines are skipped by memchr and just the rest is looked at
    // byte by byte.
    const char* b = buf.data() + counted;
    const char* e = buf.data() + index;
    while (const void* nl = std::memchr(b, '\n', static_cast<size_t>(e - b))) {
        ++row;
        col = 0;
        b = static_cast<const char*>(nl) + 1;
    }
    for (; b < e; ++b) {
        // A tab goes to the next multiple of 4, so column 5 becomes 8. UTF-8 continuation bytes
        // (10xxxxxx) add nothing: a two-byte letter is one column, even when the count stops
        // between its bytes.
        unsigned char c = static_cast<unsigned char>(*b);
        if (c == '\t')
            col = (col / TAB_SIZE + 1) * TAB_SIZE;
        else if ((c & 0xC0) != 0x80 && c != '\r')
            ++col;
    }
    counted = index;
}

// The index after the markup construct that starts with '<' at start, and
// its kind; npos when the data ends before it does.
size_t XmlElementStream::tagEnd(size_t s, int& kind)
{
    const char* b = buf.data();
    const size_t n = filled;
    // kind is not set on this return, so callers test the index before they look at kind.
    if (s + 1 >= n)
        return npos;
    kind = OTHER;
    char c = b[s + 1];
    if (c == '?')
        return findText(b, s + 2, n, "?>");
    if (c == '!') {
        static const char cdata[] = "<![CDATA[";
        if (s + 4 > n)
            return npos;
        if (b[s + 2] == '-' && b[s + 3] == '-')
            return findText(b, s + 4, n, "-->");
        // Compares as much of the CDATA opening as has arrived: "<![CDA" at the end of the data
        // still matches and waits for more, while "<!DOC" differs at its third byte and goes on as
        // a declaration.
        size_t have = n - s < 9 ? n - s : 9;
        if (std::memcmp(b + s, cdata, have) == 0)
            return have < 9 ? npos : findText(b, s + 9, n, "]]>");
        // A document type declaration, possibly with an internal subset.
        int depth = 0;
        char quote = 0;
        // A '>' within quotes or brackets does not end the declaration. In <!DOCTYPE r [<!ENTITY a
        // "x>y">]> the first is quoted, the second stands at depth 1, and the third, at depth 0,
        // ends it.
        for (size_t i = s + 2; i < n; ++i) {
            char ch = b[i];
            if (quote) {
                if (ch == quote)
                    quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '[') {
                ++depth;
            } else if (ch == ']') {
                --depth;
            } else if (ch == '>' && depth <= 0) {
                return i + 1;
            }
        }
        return npos;
    }
    if (c == '/') {
        kind = END_TAG;
        const void* gt = std::memchr(b + s, '>', n - s);
        return gt ? static_cast<size_t>(static_cast<const char*>(gt) - b) + 1 : npos;
    }
    char quote = 0;
    // Attribute values may hold '>', so <a b="x>y"/> ends at its last character. The byte before
    // that '>' decides between an empty tag and a start tag.
    for (size_t i = s + 1; i < n; ++i) {
        char ch = b[i];
        if (quote) {
            if (ch == quote)
                quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '>') {
            kind = b[i - 1] == '/' ? EMPTY_TAG : START_TAG;
            return i + 1;
        }
    }
    return npos;
}

// tag points into the buffer and has no terminator, so the lengths must agree before the bytes are
// compared.
bool listed(const char* const* names, const char* tag, size_t length)
{
    for (; *names; ++names)
        if (std::strlen(*names) == length && std::memcmp(*names, tag, length) == 0)
            return true;
    return false;
}

// The index after the end tag that closes the element whose start tag
// ends at firstTagEnd; npos when the data ends first. Elements named in
// skip are recorded in `skipped`.
size_t XmlElementStream::findElementEnd(size_t start, size_t firstTagEnd, const char* const* skip)
{
    (void)start;
    skipped.clear();
    // The child's own start tag is already read and counts as level 1. Its name is never compared
    // with skip, only those of the elements inside it.
    int depth = 1;
    int skipDepth = 0; // depth at which the element being skipped started
    size_t skipStart = 0;
    size_t i = firstTagEnd;
    while (i < filled) {
        const void* lt = std::memchr(buf.data() + i, '<', filled - i);
        if (!lt)
            return npos;
        size_t s = static_cast<size_t>(static_cast<const char*>(lt) - buf.data());
        int kind;
        size_t e = tagEnd(s, kind);
        if (e == npos)
            return npos;
        // Names inside an element already being skipped are not looked up: they belong to the
        // outer span, which keeps the spans apart and in ascending order.
        if ((kind == START_TAG || kind == EMPTY_TAG) && skip && !skipDepth) {
            size_t n = s + 1;
            // strchr also finds the terminator of its list, so a zero byte ends the name too.
            while (n < e && !std::strchr(" \t\r\n/>", buf[n]))
                ++n;
            if (listed(skip, buf.data() + s + 1, n - s - 1)) {
                if (kind == EMPTY_TAG) {
                    skipped.emplace_back(s, e);
                } else {
                    // The depth this element will have once its start tag is counted. Directly
                    // inside the child, depth is 1 and skipDepth becomes 2; the end tag met at
                    // depth 2 then closes the span before depth drops back to 1.
                    skipDepth = depth + 1;
                    skipStart = s;
                }
            }
        }
        if (kind == START_TAG) {
            ++depth;
        } else if (kind == END_TAG) {
            if (skipDepth && depth == skipDepth) {
                skipped.emplace_back(skipStart, e);
                skipDepth = 0;
            }
            if (--depth == 0)
                return e;
        }
        i = e;
    }
    return npos;
}

// A parse error of a document made of text starting at the current row and
// column; where TinyXML knows no place, the start of that text.
void XmlElementStream::throwDocumentError(const TiXmlDocument& d)
{
    int relRow = d.ErrorRow() - 1;
    int relCol = d.ErrorCol() - 1;
    if (relRow < 0 || relCol < 0)
        relRow = relCol = 0;
    // TinyXML's column is relative only on the fragment's first row. With the fragment at row 10,
    // column 4, an error at its row 1, column 6 is reported as row 11, column 10.
    int absCol = relRow == 0 ? col + relCol : relCol;
    throw tinybind::parse_err(d.ErrorId(), d.ErrorDesc() ? d.ErrorDesc() : "", row + relRow + 1, absCol + 1);
}

// The column of buf[index] in the whole file, the current child starting at
// buf[from] in the current column.
int XmlElementStream::columnAt(size_t from, size_t index) const
{
    // Counts without moving counted, row or col, which must stay at the child's start until its
    // nodes are shifted.
    size_t lineStart = index;
    while (lineStart > from && buf[lineStart - 1] != '\n')
        --lineStart;
    int c = lineStart == from ? col : 0;
    for (size_t k = lineStart; k < index; ++k) {
        unsigned char ch = static_cast<unsigned char>(buf[k]);
        if (ch == '\t')
            c = (c / TAB_SIZE + 1) * TAB_SIZE;
        else if ((ch & 0xC0) != 0x80 && ch != '\r')
            ++c;
    }
    return c;
}

void XmlElementStream::throwTooDeep()
{
    throw tinybind::parse_err(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT,
                              "Elements nest deeper than " + std::to_string(MAX_NESTING_DEPTH) + " levels", row + 1,
                              col + 1);
}

void XmlElementStream::parseText(std::string_view text, bool keepWhiteSpace)
{
    // The parser recurses per level: a deep element would run the stack out.
    const char* readable = tinybind::guardedForParse(padded, text, MAX_NESTING_DEPTH, TIXML_ENCODING_UTF8);
    if (!readable)
        throwTooDeep();
    // doc is reused for each child. Nodes left from the last one would come first and RootElement
    // would return them; clearing also ends the life of the element returned earlier.
    doc.Clear();
    doc.ClearError();
    if (keepWhiteSpace) {
        // TinyXML keeps white space condensing as one static setting for all documents, so this
        // object's scope is just the one Parse.
        tinybind::KeepWhiteSpace keep;
        doc.Parse(readable, nullptr, TIXML_ENCODING_UTF8);
    } else {
        doc.Parse(readable, nullptr, TIXML_ENCODING_UTF8);
    }
}

void XmlElementStream::parseFragment(size_t from, size_t to, bool keepWhiteSpace)
{
    if (skipped.empty()) {
        parseText(std::string_view(buf.data() + from, to - from), keepWhiteSpace);
    } else {
        // A left-out element becomes its line ends, and blanks for its
        // width where more markup follows on its last line, so that what
        // follows keeps its row and column.
        fragment.clear();
        size_t at = from;
        for (const auto& span : skipped) {
            fragment.append(buf.data() + at, span.first - at);
            bool newline = false;
            for (size_t k = span.first; k < span.second; ++k)
                if (buf[k] == '\n') {
                    fragment += '\n';
                    newline = true;
                }
            size_t k = span.second;
            while (k < to && (buf[k] == ' ' || buf[k] == '\t' || buf[k] == '\r'))
                ++k;
            if (k < to && buf[k] != '\n') {
                // The width is taken in columns, not bytes, because of tabs and multi-byte
                // letters. A span from column 10 to 25 on one line becomes 15 blanks; one that
                // crosses lines and ends at column 6 becomes its line ends and 6 blanks.
                int startCol = columnAt(from, span.first);
                int endCol = columnAt(from, span.second);
                fragment.append(static_cast<size_t>(newline ? endCol : endCol - startCol), ' ');
            }
            at = span.second;
        }
        fragment.append(buf.data() + at, to - at);
        parseText(fragment, keepWhiteSpace);
    }
    if (doc.Error())
        throwDocumentError(doc);
    // Each parse makes new nodes with positions relative to the fragment, so a second call for the
    // same child does not shift twice.
    shiftNodes(doc.FirstChild(), row, col);
}

// Malformed or cut-short markup from buf[from] to buf[to]: TinyXML says
// what is wrong with it.
void XmlElementStream::parseError(size_t from, size_t to)
{
    advanceTo(from);
    // Spans left by the failed scan may refer to data that fill has since moved. If TinyXML
    // accepts the text after all, the general error below is thrown, so this method never returns.
    skipped.clear();
    parseFragment(from, to, false);
    parseErrorAt(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, row, col);
}

void XmlElementStream::parseErrorAt(int id, int atRow, int atCol)
{
    throw tinybind::parse_err(id, LocationAccess::errorText(id), atRow + 1, atCol + 1);
}

std::string XmlElementStream::readRoot(const std::string& expected)
{
    if (!fill(0))
        parseErrorAt(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, 0, 0);
    // The byte order mark is stepped over without being counted, so the first character after it
    // is still at column 0.
    if (filled >= 3 && std::memcmp(buf.data(), "\xEF\xBB\xBF", 3) == 0)
        pos = counted = 3;
    for (;;) {
        const void* lt = std::memchr(buf.data() + pos, '<', filled - pos);
        if (!lt) {
            advanceTo(filled);
            pos = filled;
            if (!fill(pos))
                parseErrorAt(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, row, col);
            continue;
        }
        size_t s = static_cast<size_t>(static_cast<const char*>(lt) - buf.data());
        int kind;
        size_t e = tagEnd(s, kind);
        if (e == npos) {
            advanceTo(s);
            pos = s;
            // fill moved the unfinished markup to the front before it met the end of the file, so
            // the broken text is buf[0, filled).
            if (!fill(s))
                parseError(0, filled);
            continue;
        }
        if (kind == OTHER) {
            pos = e;
            continue;
        }
        if (kind == END_TAG)
            parseError(s, e);
        advanceTo(s);
        rootRow = row;
        rootCol = col;
        size_t nameEnd = s + 1;
        while (nameEnd < e && !std::strchr(" \t\r\n/>", buf[nameEnd]))
            ++nameEnd;
        std::string name(buf.data() + s + 1, nameEnd - s - 1);
        // The start tag alone, closed, shows whether its attributes are well-formed.
        std::string tag(buf.data() + s, e - s);
        // <list a="1"> becomes <list a="1"/>, a complete document that TinyXML can judge without
        // the root's content.
        if (kind == START_TAG)
            tag.insert(tag.size() - 1, "/");
        {
            // The parser may end the tag before this reader does and take
            // the rest for markup: the tag is measured like any fragment.
            TiXmlDocument check;
            if (!tinybind::parseWithin(check, tag, MAX_NESTING_DEPTH, TIXML_ENCODING_UTF8))
                throwTooDeep();
            if (check.Error())
                throwDocumentError(check);
        }
        if (!expected.empty() && name != expected)
            throw tinybind::err(1, "Root element name not match");
        rootOpen = true;
        // An empty root has no children, so the next advance returns false at once.
        finished = kind == EMPTY_TAG;
        pos = e;
        return name;
    }
}

TiXmlElement* XmlElementStream::next(bool keepWhiteSpace, const char* const* skip)
{
    return advance(skip) ? element(keepWhiteSpace) : nullptr;
}

bool XmlElementStream::advance(const char* const* skip)
{
    if (!rootOpen)
        readRoot(std::string());
    if (finished)
        return false;
    // Keep the buffer from growing with the file.
    if (pos > CHUNK) {
        // counted still lies at the last child's start, before pos; unless it catches up first,
        // counted - pos would wrap and the skipped lines would be lost.
        advanceTo(pos);
        std::memmove(buf.data(), buf.data() + pos, filled - pos);
        filled -= pos;
        counted -= pos;
        pos = 0;
    }
    // Emptiness is the sign for text() that the copy has not been made for this child.
    childText.clear();
    for (;;) {
        const void* lt = std::memchr(buf.data() + pos, '<', filled - pos);
        if (!lt) {
            advanceTo(filled);
            pos = filled;
            if (!fill(pos))
                parseErrorAt(TiXmlBase::TIXML_ERROR_READING_END_TAG, row, col);
            continue;
        }
        size_t s = static_cast<size_t>(static_cast<const char*>(lt) - buf.data());
        int kind;
        size_t e = tagEnd(s, kind);
        size_t end = e;
        skipped.clear();
        if (e != npos && kind == START_TAG)
            end = findElementEnd(s, e, skip);
        // Either the tag or the element's end is not in the buffer yet. Scanning resumes at the
        // child's start, so the whole child ends up in buf in one piece.
        if (end == npos) {
            advanceTo(s);
            pos = s;
            if (!fill(s))
                parseError(0, filled);
            continue;
        }
        if (kind == OTHER) {
            pos = e;
            continue;
        }
        // The end tags of children are consumed by findElementEnd, so one met here closes the
        // root. Its name is not compared, and nothing after it is read.
        if (kind == END_TAG) {
            finished = true;
            pos = e;
            return false;
        }
        // Counts up to the child's start and no further: element and childPosition take row and
        // col as that place, though pos already stands behind the child.
        advanceTo(s);
        childStart = s;
        childEnd = end;
        pos = end;
        return true;
    }
}

std::vector<char>& XmlElementStream::text()
{
    if (childText.empty()) {
        size_t at = childStart;
        for (const auto& span : skipped) {
            childText.insert(childText.end(), buf.data() + at, buf.data() + span.first);
            // The blank keeps the texts on both sides apart. Unlike parseFragment, this copy does
            // not preserve rows and columns; buf stays as it was, so element can still be called
            // after the copy is changed.
            childText.push_back(' ');
            at = span.second;
        }
        childText.insert(childText.end(), buf.data() + at, buf.data() + childEnd);
        childText.push_back('\0');
    }
    return childText;
}

TiXmlElement* XmlElementStream::element(bool keepWhiteSpace)
{
    parseFragment(childStart, childEnd, keepWhiteSpace);
    return doc.RootElement();
}

std::string XmlElementStream::childPosition() const
{
    return " (line " + std::to_string(row + 1) + " column " + std::to_string(col + 1) + ")";
}
