/*
 * Measures how deep XML elements or JSON brackets nest without building a tree, so a caller can
 * refuse a text before parsing it. The XML readers take a position in the text and return the
 * position behind what they read, or FAIL. document() walks the top-level nodes, while node(),
 * element() and content() call each other for the levels below and depth counts the open elements.
 * JSON needs one loop over the bytes and a flag for being inside a string.
 */
#include "common/NestingDepth.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The XML parser's own reading rules, followed step by step: which '<' opens
// an element depends on where the nodes before it end, and those ends are
// the parser's, not the XML standard's (an unknown node "< '…" ends at the
// first '>', a character entity "&#x…x;" or a UTF-8 lead byte swallows what
// follows it). Where the parser gives up, its parse stops, so the scan may
// stop there too; where in doubt the scan goes on, which can only count more.
class XmlScan {
public:
    // UNKNOWN lets document() settle the encoding from a byte order mark or the first declaration.
    // Until then, and under LEGACY, each byte is one character.
    enum Encoding { UNKNOWN, UTF8, LEGACY };

    // The text is cut at its first zero byte, so a 0 from at() means the end everywhere below.
    XmlScan(std::string_view text, size_t limit, Encoding encoding)
        : text(text.substr(0, text.find('\0'))), limit(limit), encoding(encoding)
    {
    }

    // Good for one call per object, since depth and encoding are not put back. Malformed text ends
    // the scan with false unless the limit was passed before that point.
    bool deeper()
    {
        document();
        return tooDeep;
    }

private:
    // at(FAIL) reads as 0, but FAIL + 1 wraps round to the start of the text, so FAIL has to be
    // tested before a position is moved on.
    static constexpr size_t FAIL = std::string_view::npos;

    std::string_view text;
    size_t limit;
    Encoding encoding;
    size_t depth = 0;
    bool tooDeep = false;

    // Past the end the parser reads the zero bytes its buffer ends in.
    unsigned char at(size_t p) const { return p < text.size() ? static_cast<unsigned char>(text[p]) : 0; }

    bool equal(size_t p, const char* tag, bool ignoreCase = false) const
    {
        for (; *tag; ++p, ++tag) {
            unsigned char c = at(p);
            if (!c)
                return false;
            if (ignoreCase ? std::tolower(c) != std::tolower(static_cast<unsigned char>(*tag)) : c != *tag)
                return false;
        }
        return true;
    }

    static bool white(unsigned char c) { return std::isspace(c); }
    static bool alpha(unsigned char c) { return c >= 127 || std::isalpha(c); }
    static bool alnum(unsigned char c) { return c >= 127 || std::isalnum(c); }

    // Starting at the end gives FAIL, but reaching the end while skipping gives the end position,
    // so callers test for both. In UTF-8 the byte order mark and the sequences EF BF BE and EF BF
    // BF count as white space.
    size_t skipWhite(size_t p) const
    {
        if (p == FAIL || !at(p))
            return FAIL;
        while (at(p)) {
            if (encoding == UTF8 && at(p) == 0xef
                && ((at(p + 1) == 0xbb && at(p + 2) == 0xbf) || (at(p + 1) == 0xbf && (at(p + 2) == 0xbe || at(p + 2) == 0xbf)))) {
                p += 3;
                continue;
            }
            if (!white(at(p)))
                break;
            ++p;
        }
        return p;
    }

    // The lead byte alone decides; the bytes after it are not looked at. In UTF-8 a lone 0xE2
    // before "<a" therefore swallows both characters and no element opens there, while with one
    // byte per character it does.
    size_t charLength(size_t p) const
    {
        if (encoding != UTF8)
            return 1;
        unsigned char c = at(p);
        return c < 0xc2 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf5 ? 4 : 1;
    }

    // A character reference runs to the first ';' if the characters just
    // before it back to the last 'x' (or '#') are digits of its base.
    size_t entity(size_t p, std::string* value) const
    {
        if (at(p + 1) == '#' && at(p + 2)) {
            bool hex = at(p + 2) == 'x';
            if (hex && !at(p + 3))
                return FAIL;
            size_t end = text.find(';', p + (hex ? 3 : 2));
            if (end == std::string_view::npos)
                return FAIL;
            unsigned long code = 0, mult = 1;
            // The digits are read backwards from the ';'. For "&#x41;" the '1' adds 1, the '4'
            // adds 4 * 16, and the loop stops at the 'x' with 65, an 'A'. The search for ';' began
            // behind the 'x' or '#', so the loop meets one of them before it can leave the
            // reference.
            for (size_t q = end - 1; at(q) != (hex ? 'x' : '#'); --q, mult *= hex ? 16 : 10) {
                unsigned char c = at(q);
                if (c >= '0' && c <= '9')
                    code += mult * (c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    code += mult * (c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    code += mult * (c - 'A' + 10);
                else
                    return FAIL;
            }
            if (value)
                *value += static_cast<char>(code);
            return end + 1;
        }
        static const struct {
            const char* text;
            char c;
        } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& n : named)
            if (equal(p, n.text)) {
                if (value)
                    *value += n.c;
                return p + std::strlen(n.text);
            }
        // An '&' that begins none of the known names is one ordinary character.
        return p + 1;
    }

    size_t character(size_t p, std::string* value) const
    {
        size_t length = charLength(p);
        if (length == 1 && at(p) == '&')
            return entity(p, value);
        if (value)
            value->append(text.substr(p, length));
        // A character cut off by the end of the text gives a position beyond it, where at() reads
        // 0 and the loops stop.
        return p + length;
    }

    // Text up to end; the parser steps over end even where the text stops.
    size_t readText(size_t p, const char* end, std::string* value = nullptr) const
    {
        while (p != FAIL && at(p) && !equal(p, end))
            p = character(p, value);
        return p == FAIL ? FAIL : p + std::strlen(end);
    }

    size_t name(size_t p) const
    {
        if (p == FAIL || !(alpha(at(p)) || at(p) == '_'))
            return FAIL;
        // The end is tested first because strchr also finds the zero that closes its list.
        while (at(p) && (alnum(at(p)) || std::strchr("_-.:", at(p))))
            ++p;
        return p;
    }

    // A quoted value runs to the same quote again, so the '<' and '>' in a="<b>" open and close
    // nothing. An unquoted one ends at white space, '/' or '>', and a quote inside it is a
    // failure.
    size_t attribute(size_t p, std::string* value = nullptr) const
    {
        p = name(skipWhite(p));
        if (p == FAIL || !at(p))
            return FAIL;
        p = skipWhite(p);
        if (p == FAIL || at(p) != '=')
            return FAIL;
        p = skipWhite(p + 1);
        if (p == FAIL)
            return FAIL;
        if (at(p) == '\'' || at(p) == '"') {
            const char end[] = {static_cast<char>(at(p)), 0};
            return readText(p + 1, end, value);
        }
        while (at(p) && !white(at(p)) && at(p) != '/' && at(p) != '>') {
            if (at(p) == '\'' || at(p) == '"')
                return FAIL;
            if (value)
                *value += static_cast<char>(at(p));
            ++p;
        }
        return p;
    }

    size_t declaration(size_t p, std::string* encodingName)
    {
        p += 5;
        while (p != FAIL && at(p)) {
            if (at(p) == '>')
                return p + 1;
            p = skipWhite(p);
            if (p == FAIL)
                return FAIL;
            if (equal(p, "version", true) || equal(p, "standalone", true)) {
                p = attribute(p);
            } else if (equal(p, "encoding", true)) {
                // attribute() appends to the value, so a repeated encoding replaces the earlier
                // one instead of being joined to it.
                encodingName->clear();
                p = attribute(p, encodingName);
            } else {
                while (at(p) && at(p) != '>' && !white(at(p)))
                    ++p;
            }
        }
        return FAIL;
    }

    size_t unknown(size_t p) const
    {
        for (++p; at(p) && at(p) != '>'; ++p) {
        }
        return at(p) == '>' ? p + 1 : p;
    }

    size_t comment(size_t p) const
    {
        // The search starts behind the four opening characters, so "<!-->" does not close itself.
        for (p += 4; at(p) && !equal(p, "-->"); ++p) {
        }
        return p + 3;
    }

    size_t cdata(size_t p) const
    {
        for (p += 9; at(p) && !equal(p, "]]>"); ++p) {
        }
        return p + 3;
    }

    // One node starting at the '<' at p; declarations report their encoding.
    size_t node(size_t p, std::string* encodingName = nullptr)
    {
        if (equal(p, "<?xml", true)) {
            std::string ignored;
            return declaration(p, encodingName ? encodingName : &ignored);
        }
        if (equal(p, "<!--"))
            return comment(p);
        if (equal(p, "<![CDATA["))
            return cdata(p);
        // Has to come after the comment and CDATA tests, which begin with the same two characters
        // but may contain a '>' before their end.
        if (equal(p, "<!"))
            return unknown(p);
        if (alpha(at(p + 1)) || at(p + 1) == '_')
            return element(p);
        return unknown(p);
    }

    // Returns the position behind the element's end. Passing the limit sets tooDeep and returns
    // FAIL, which unwinds all the levels: with limit 2, the third tag of "<a><b><c>" raises depth
    // to 3 and ends the scan. The limit thus bounds this scan's own recursion too. Failing paths
    // leave depth raised, which does no harm because nothing is read after them.
    size_t element(size_t p)
    {
        if (++depth > limit) {
            tooDeep = true;
            return FAIL;
        }
        // The byte after '<' passed as a letter, but in UTF-8 it may begin a byte order mark,
        // which is stepped over before the name.
        size_t start = skipWhite(p + 1);
        p = name(start);
        if (p == FAIL || !at(p))
            return FAIL;
        std::string_view tag = text.substr(start, p - start);
        while (p != FAIL && at(p)) {
            p = skipWhite(p);
            if (p == FAIL)
                return FAIL;
            if (at(p) == '/') {
                if (at(p + 1) != '>')
                    return FAIL;
                --depth;
                return p + 2;
            }
            if (at(p) == '>') {
                p = content(p + 1);
                // The "</" test must precede substr, which throws when its start lies beyond the
                // text.
                if (p == FAIL || !at(p) || !equal(p, "</") || text.substr(p + 2, tag.size()) != tag)
                    return FAIL;
                // The name was compared as a prefix only; requiring '>' next keeps "</ab>" from
                // closing "<a>".
                p = skipWhite(p + 2 + tag.size());
                if (p == FAIL || at(p) != '>')
                    return FAIL;
                --depth;
                return p + 1;
            }
            p = attribute(p);
            if (p == FAIL || !at(p))
                return FAIL;
        }
        return FAIL;
    }

    // An element's text and children, up to its end tag.
    size_t content(size_t p)
    {
        p = skipWhite(p);
        while (p != FAIL && at(p)) {
            if (at(p) != '<') {
                p = readText(p, "<");
                // readText has stepped over the '<', so one step back lets the next round see the
                // tag from its start.
                p = p != FAIL && at(p) ? p - 1 : FAIL;
            } else if (equal(p, "</")) {
                return p;
            } else {
                p = node(p);
            }
            p = skipWhite(p);
        }
        return p;
    }

    void document()
    {
        if (encoding == UNKNOWN && at(0) == 0xef && at(1) == 0xbb && at(2) == 0xbf)
            encoding = UTF8;
        size_t p = skipWhite(0);
        while (p != FAIL && at(p) == '<') {
            // Only the first declaration met while the encoding is open can settle it. One without
            // an encoding name means UTF-8, and a name such as "ISO-8859-1" means LEGACY.
            bool declared = encoding == UNKNOWN && equal(p, "<?xml", true);
            std::string encodingName;
            p = node(p, &encodingName);
            if (declared) {
                bool utf8 = encodingName.empty() || startsLower(encodingName, "utf-8") || startsLower(encodingName, "utf8");
                encoding = utf8 ? UTF8 : LEGACY;
            }
            p = skipWhite(p);
        }
    }

    static bool startsLower(const std::string& value, const char* prefix)
    {
        size_t n = std::strlen(prefix);
        if (value.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(value[i])) != prefix[i])
                return false;
        return true;
    }
};

}  // namespace

bool xmlNestsDeeperThan(std::string_view text, size_t limit, XmlCharacters characters)
{
    // A text that the caller parses byte by byte needs one scan; otherwise either reading being
    // too deep is enough to refuse it.
    if (characters == XmlCharacters::BYTES)
        return XmlScan(text, limit, XmlScan::LEGACY).deeper();
    // Readers parse with the encoding found in the text or as UTF-8.
    return XmlScan(text, limit, XmlScan::UNKNOWN).deeper() || XmlScan(text, limit, XmlScan::UTF8).deeper();
}

// Counts brackets without checking the syntax: a '}' also closes a '['.
bool jsonNestsDeeperThan(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // The escaped character is skipped, so the quote in "\"[" does not end the string and
            // the bracket after it is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets at depth 0 are ignored; lowering the unsigned count there
            // would wrap it to a huge value and the next opening bracket would start from it.
            --depth;
        }
    }
    return false;
}
