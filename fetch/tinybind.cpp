/*
 * Prepares text for TinyXML, parses it, and reads elements and attributes with errors that name
 * the place. The text is cut at its first zero byte, repaired where it is read as UTF-8, and
 * padded with zeros in a scratch string; the guarded entry points then scan its nesting before the
 * parser sees it. Scan and parser have to work on the same prepared text, or they could disagree
 * on where the markup is. The lookup functions take the resulting elements and report failure by
 * throwing, except findChildWithAttribute and the cursor, which hand back a null element.
 */
#include "fetch/tinybind.h"

#include <sys/stat.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/StringUtils.h"

namespace tinybind {

namespace {

std::string rowCol(const TiXmlNode* node)
{
    return " (row:" + std::to_string(node->Row()) + " col:" + std::to_string(node->Column()) + ")";
}

void requireElement(const TiXmlElement* element)
{
    if (!element)
        throw err(0, "no element pointer");
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// LoadFile's reading: CR LF and a lone CR become LF, up to the first zero.
std::string newlinesAsLoadFile(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

// Whether the parser, left to find the encoding, reads the padded text as
// UTF-8: it does unless the text, with no byte-order mark, starts with a
// declaration that names another encoding. The declaration is read by the
// parser's own code, so that both agree on the name.
bool foundUtf8(const char* padded)
{
    // The padding makes this comparison of three bytes stay inside the buffer even for an empty
    // text, and its zeros also end the white space loop below.
    if (std::memcmp(padded, "\xEF\xBB\xBF", 3) == 0)
        return true;
    const char* p = padded;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (::strncasecmp(p, "<?xml", 5) != 0)
        return true;
    TiXmlDeclaration declaration;
    declaration.Parse(p, nullptr, TIXML_ENCODING_UNKNOWN);
    const char* name = declaration.Encoding();
    // A declaration without an encoding counts as UTF-8. Only the beginning of the name is
    // compared, in either letter case.
    return !*name || ::strncasecmp(name, "utf-8", 5) == 0 || ::strncasecmp(name, "utf8", 4) == 0;
}

// The readable text, padded, into scratch; whether it is read as UTF-8.
bool prepare(std::string& scratch, std::string_view text, TiXmlEncoding encoding)
{
    // text must not be a view into scratch, which is overwritten while text is still being read.
    text = text.substr(0, text.find('\0'));
    if (encoding != TIXML_ENCODING_UTF8) {
        paddedForParse(scratch, text);
        // The raw padded text stays in scratch as the result when the caller named another
        // encoding or the declaration does. Otherwise it served only for the detection, and is
        // rebuilt below from text with the invalid bytes replaced.
        if (encoding != TIXML_ENCODING_UNKNOWN || !foundUtf8(scratch.c_str()))
            return false;
    }
    scratch.clear();
    appendValidUtf8(scratch, text);
    scratch.append(PARSE_PADDING, '\0');
    return true;
}

} // namespace

const char* paddedForParse(std::string& scratch, std::string_view text)
{
    scratch.assign(text.substr(0, text.find('\0')));
    scratch.append(PARSE_PADDING, '\0');
    return scratch.c_str();
}

std::string readableText(std::string_view text, TiXmlEncoding encoding)
{
    std::string scratch;
    prepare(scratch, text, encoding);
    // prepare appends exactly PARSE_PADDING zeros in both of its branches, so cutting that many
    // leaves just the text.
    scratch.resize(scratch.size() - PARSE_PADDING);
    return scratch;
}

const char* guardedForParse(std::string& scratch, std::string_view text, size_t limit, TiXmlEncoding encoding)
{
    bool utf8 = prepare(scratch, text, encoding);
    // The scan gets the text without the padding, while the parser gets the pointer to the padded
    // buffer. That pointer is good only until scratch is changed or destroyed.
    std::string_view readable(scratch.data(), scratch.size() - PARSE_PADDING);
    if (xmlNestsDeeperThan(readable, limit, utf8 ? XmlCharacters::DECLARED_OR_UTF8 : XmlCharacters::BYTES))
        return nullptr;
    return scratch.c_str();
}

void parse(TiXmlDocument& document, std::string_view text, TiXmlEncoding encoding)
{
    std::string scratch;
    prepare(scratch, text, encoding);
    document.Parse(scratch.c_str(), nullptr, encoding);
}

bool parseWithin(TiXmlDocument& document, std::string_view text, size_t limit, TiXmlEncoding encoding)
{
    std::string scratch;
    const char* readable = guardedForParse(scratch, text, limit, encoding);
    if (!readable) {
        // TinyXML keeps the first error it was given, so one left from an earlier parse would hide
        // this one.
        document.ClearError();
        document.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, encoding);
        return false;
    }
    document.Parse(readable, nullptr, encoding);
    // True says that the parser ran, not that the text was well-formed; the caller still has to
    // look at document.Error().
    return true;
}

bool loadFile(TiXmlDocument& document, const std::string& path, std::string* text)
{
    // Drops the nodes of an earlier load, so a file that cannot be read does not leave old content
    // behind.
    document.Clear();
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream read;
    if (in)
        read << in.rdbuf();
    std::string content = read.str();
    // Inserting an empty buffer sets the fail state of read, not of in. An empty file therefore
    // leaves in good and is told apart from one that could not be opened.
    if (!in || content.empty()) {
        document.SetError(in ? TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY : TiXmlBase::TIXML_ERROR_OPENING_FILE,
                          nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        if (text)
            *text = content;
        return false;
    }
    // TinyXML keeps a document's file name as its value, and SaveFile without a path writes there;
    // Parse does not set it.
    document.SetValue(path.c_str());
    std::string scratch;
    // The converted text is a temporary that ends with this statement; the returned pointer stays
    // good because it points into scratch.
    const char* readable = guardedForParse(scratch, newlinesAsLoadFile(content));
    if (readable)
        document.Parse(readable, nullptr, TIXML_DEFAULT_ENCODING);
    else
        document.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    // The caller gets the bytes as read, with their original line ends. The parser worked on a
    // copy, so content can be moved away.
    if (text)
        *text = std::move(content);
    return readable && !document.Error();
}

notfound::notfound(const std::string& tag, const std::string& child)
    : err(1, "There is no child element '" + child + "' in tag '" + tag + "'")
{
}

// The step starts from the current element, so a caller that removes elements has to advance
// before removing the current one. A finished cursor stays finished.
ChildCursor& ChildCursor::next()
{
    if (current)
        current = name.empty() ? current->NextSiblingElement()
                               : current->NextSiblingElement(name.c_str());
    return *this;
}

Document::Document() {}

// The base constructor only stores the name; the loading is done here. Each failure throws, so the
// caller never holds a partly loaded document.
Document::Document(const std::string& path) : TiXmlDocument(path.c_str())
{
    struct stat st;
    // Remote names never exist locally: the caller has to fetch them first.
    if (startsWith(path, "http://") || startsWith(path, "ftp://") || ::stat(path.c_str(), &st) != 0)
        throw err(-1, "File " + path + " not exists");
    if (S_ISDIR(st.st_mode))
        throw err(-1, path + " is directory, xml file expected.");
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    // The parser reads the lines as LoadFile hands them: so does the scan.
    std::string scratch;
    const char* readable = guardedForParse(scratch, newlinesAsLoadFile(text));
    // The scan only answers whether the limit is passed, so there is no position to report and row
    // and column are 0.
    if (!readable)
        throw parse_err(TIXML_ERROR_PARSING_ELEMENT,
                        "Elements nest deeper than " + std::to_string(MAX_NESTING_DEPTH) + " levels", 0, 0);
    if (!in || text.empty()) {
        // What LoadFile says of an empty or unreadable file.
        SetError(text.empty() && in ? TIXML_ERROR_DOCUMENT_EMPTY : TIXML_ERROR_OPENING_FILE, nullptr, nullptr,
                 TIXML_ENCODING_UNKNOWN);
        throw parse_err(ErrorId(), ErrorDesc() ? ErrorDesc() : "", ErrorRow(), ErrorCol());
    }
    Parse(readable, nullptr, TIXML_DEFAULT_ENCODING);
    if (Error())
        // The parser counts its error location from 1 already.
        throw parse_err(ErrorId(), ErrorDesc() ? ErrorDesc() : "", ErrorRow(), ErrorCol());
}

Document::~Document() {}

void Document::save(const std::string& path)
{
    bool ok = path.empty() ? SaveFile() : SaveFile(path.c_str());
    if (!ok)
        throw err(ErrorId(), ErrorDesc() ? ErrorDesc() : "");
}

TiXmlElement* Document::root(const std::string& expected)
{
    TiXmlElement* r = RootElement();
    if (!r)
        throw err(ErrorId(), ErrorDesc() ? ErrorDesc() : "");
    // The comparison is exact, including letter case and any namespace prefix.
    if (!expected.empty() && expected != r->Value())
        throw err(1, "Root element name not match");
    return r;
}

// Looks at direct children only and takes the first of that name; later ones are reached through
// childCursor.
ElementHandle getChild(const ElementHandle& parent, const std::string& name)
{
    requireElement(parent.element);
    TiXmlElement* child = parent.element->FirstChildElement(name.c_str());
    if (!child)
        throw notfound(parent.element->Value(), name);
    return ElementHandle(child);
}

ElementHandle& findChildWithAttribute(ElementHandle& handle, const std::string& child,
                                      const std::string& attr, const std::string& value)
{
    // A failed handle keeps its first reason, so several lookups can be chained and checked once
    // at the end.
    if (!handle.element)
        return handle;
    if (child.empty()) {
        handle.reason = "not specified child element name";
        handle.element = nullptr;
        return handle;
    }
    TiXmlElement* found = handle.element->FirstChildElement(child.c_str());
    if (!attr.empty()) {
        // Walks the children of that name until one has the value. With <c id="1"/><c id="2"/> and
        // id wanted as "2", the first is passed over and the second ends the loop. A missing
        // attribute does not match, not even an empty value; without a match found ends null.
        for (; found; found = found->NextSiblingElement(child.c_str())) {
            const char* a = found->Attribute(attr.c_str());
            if (a && value == a)
                break;
        }
    }
    if (found) {
        handle.element = found;
        return handle;
    }
    // Built before the element is nulled, because the message needs its name.
    handle.reason = "not found child element " + child + " in element " + handle.element->Value();
    if (!attr.empty())
        handle.reason += " with attribute " + attr + "=\"" + value + "\"";
    handle.element = nullptr;
    return handle;
}

ChildCursor childCursor(const ElementHandle& parent, const std::string& name)
{
    ChildCursor c;
    c.name = name;
    c.current = nullptr;
    // A null parent gives a cursor that is finished from the start, so a loop over it runs zero
    // times.
    if (parent.element)
        c.current = name.empty() ? parent.element->FirstChildElement()
                                 : parent.element->FirstChildElement(name.c_str());
    return c;
}

std::string getAttributeOrEmpty(const ElementHandle& element, const std::string& name)
{
    // The pointer overload checks for null, so a failed handle throws err 0 here and is not
    // mistaken for an absent attribute. The handle's reason is not passed on.
    return getAttributeOrEmpty(static_cast<const TiXmlElement*>(element.element), name);
}

std::string getAttributeOrEmpty(const TiXmlElement* element, const std::string& name)
{
    requireElement(element);
    const char* a = element->Attribute(name.c_str());
    return a ? std::string(a) : std::string();
}

std::string getAttribute(const TiXmlElement* element, const std::string& name)
{
    requireElement(element);
    const char* a = element->Attribute(name.c_str());
    // Only absence is an error: an attribute written as "" is returned as an empty string.
    if (!a)
        throw err(1, "There is no attribute '" + name + "' in element " + element->Value() +
                         rowCol(element));
    return a;
}

bool getBoolAttribute(const TiXmlElement* element, const std::string& name)
{
    // An absent attribute already throws in here. The words are matched exactly, so "True" or "1"
    // ends in the error below.
    std::string v = getAttribute(element, name);
    if (v == "true" || v == "yes")
        return true;
    if (v == "false" || v == "no")
        return false;
    throw err(1, "There is incorrect boolean attribute '" + name + "' in element " +
                     element->Value() + rowCol(element) + ". Must be 'true' or 'false'.");
}

std::string getElementName(const TiXmlElement* element)
{
    requireElement(element);
    return element->Value();
}

std::string getText(const TiXmlElement* element, bool allowEmpty)
{
    requireElement(element);
    const TiXmlText* text = nullptr;
    // Comments and child elements are skipped, but they split the text around them: "a<b/>c" has
    // two text nodes and throws. TinyXML makes a CDATA section a text node too, so it counts as
    // one.
    for (const TiXmlNode* n = element->FirstChild(); n; n = n->NextSibling()) {
        const TiXmlText* t = n->ToText();
        if (!t)
            continue;
        if (text)
            throw err(1, std::string("There is not only text node in element '") +
                             element->Value() + "'" + rowCol(element));
        text = t;
    }
    if (text)
        return text->Value();
    if (allowEmpty)
        return std::string();
    throw err(1, std::string("Text node not found in element '") + element->Value() + "'" +
                     rowCol(element));
}

// node is read without a null check, so the caller must pass a real one.
std::string positionText(const TiXmlNode* node)
{
    return " (line " + std::to_string(node->Row()) + " column " + std::to_string(node->Column()) + ")";
}

} // namespace tinybind
