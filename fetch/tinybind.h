#ifndef CATALOG_TINYBIND_H
#define CATALOG_TINYBIND_H

#include <string>
#include <string_view>

#include <tinyxml.h>

#include "common/NestingDepth.h"

// A thin reading layer over TinyXML: loading with distinct errors, the root
// check, child lookup and attribute/text access with messages that name the
// element and its position. Element pointers point into the owning Document
// and are valid only while it lives.
namespace tinybind {

// Base exception of the layer; deliberately not derived from `error` or
// std::exception: readers decide whether and how to turn it into an `error`.
struct err {
    int code;
    std::string message;

    err(int code, const std::string& message) : code(code), message(message) {}
};

// A required child element is missing.
struct notfound : err {
    notfound(const std::string& tag, const std::string& child);
};

// The file cannot be parsed; row and col are 1-based.
struct parse_err : err {
    int row;
    int col;

    parse_err(int code, const std::string& message, int row, int col)
        : err(code, message), row(row), col(col)
    {
    }
};

// An element found by a lookup step; a null element means the step failed,
// and reason then says why.
struct ElementHandle {
    TiXmlElement* element;
    std::string reason;

    ElementHandle(TiXmlElement* element = nullptr) : element(element) {}
    ElementHandle(TiXmlElement* element, const std::string& reason)
        : element(element), reason(reason)
    {
    }
};

// Walks the child elements of one name (any name when empty) in document order.
struct ChildCursor {
    std::string name;
    TiXmlElement* current;

    ChildCursor& next();
};

// TinyXML steps over what it takes for the rest of a UTF-8 sequence, and
// over the end of an unended comment or value, even past the text's
// terminating zero. It is handed text that ends in this many zero bytes, so
// it reads zeros there and stops, never memory beyond or bytes after a zero.
constexpr size_t PARSE_PADDING = 16;

// The text up to its first zero byte, with the padding, copied into scratch
// (which keeps its capacity for the next call); the pointer is for Parse.
const char* paddedForParse(std::string& scratch, std::string_view text);

// The text as the parser is to read it: up to its first zero byte and,
// where it is read as UTF-8 (encoding says so, or a byte-order mark, or its
// declaration, or it declares no encoding), with every byte that is not
// part of a valid UTF-8 sequence made U+FFFD. A text whose declaration
// names another encoding stays as it is. The nesting scan and the parser
// both read this text, so a stray lead byte cannot take markup with it for
// one of them only.
std::string readableText(std::string_view text, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

// The readable text, padded, in scratch (which keeps its capacity for the
// next call); null where its elements nest deeper than limit.
const char* guardedForParse(std::string& scratch, std::string_view text, size_t limit = MAX_NESTING_DEPTH,
                            TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

// document.Parse(text, nullptr, encoding) on the padded readable text.
void parse(TiXmlDocument& document, std::string_view text,
           TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

// The same for outside text, unless its elements nest deeper than limit:
// then nothing is parsed, the document holds a parse error and the answer
// is false.
bool parseWithin(TiXmlDocument& document, std::string_view text, size_t limit = MAX_NESTING_DEPTH,
                 TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

// Reads the file as document.LoadFile does (CR LF and a lone CR become LF)
// into a padded buffer and parses it; false with the document's error set
// when the file cannot be read or parsed, or nests deeper than
// MAX_NESTING_DEPTH. The text read is left in text.
bool loadFile(TiXmlDocument& document, const std::string& path, std::string* text = nullptr);

class Document : public TiXmlDocument {
public:
    // An empty document to be filled and saved.
    Document();
    // Loads the file: err -1 for a missing path or a directory, parse_err
    // for a file that is not well-formed.
    explicit Document(const std::string& path);
    ~Document() override;

    // Writes to the given path, or to the document's own file name when empty.
    void save(const std::string& path = std::string());
    // The root element, checked against the expected name unless it is empty.
    TiXmlElement* root(const std::string& expected = std::string());
};

// TinyXML condenses white space process-wide at parse time. Texts whose
// layout matters (command output, logs, messages) are loaded while one of
// these is alive; it restores the previous setting when it ends, so later
// documents (catalog names, package names) are condensed again. The
// setting is process-wide: keep the guard's life to the one parse.
class KeepWhiteSpace {
public:
    KeepWhiteSpace() : saved(TiXmlBase::IsWhiteSpaceCondensed()) { TiXmlBase::SetCondenseWhiteSpace(false); }
    ~KeepWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(saved); }
    KeepWhiteSpace(const KeepWhiteSpace&) = delete;
    KeepWhiteSpace& operator=(const KeepWhiteSpace&) = delete;

private:
    bool saved;
};

// The first child element of that name; throws notfound when there is none,
// err 0 for a null parent.
ElementHandle getChild(const ElementHandle& parent, const std::string& name);

// Narrows the handle to its first child named `child` (with attribute
// `attr` equal to `value` when attr is not empty); never throws, a failure
// nulls the element and sets reason. A failed handle stays as it is.
ElementHandle& findChildWithAttribute(ElementHandle& handle, const std::string& child,
                                      const std::string& attr = std::string(),
                                      const std::string& value = std::string());

ChildCursor childCursor(const ElementHandle& parent, const std::string& name = std::string());

// The attribute's text, "" when absent; err 0 for a null element.
std::string getAttributeOrEmpty(const ElementHandle& element, const std::string& name);
std::string getAttributeOrEmpty(const TiXmlElement* element, const std::string& name);
// Required attribute: err 0 for a null element, err 1 when absent.
std::string getAttribute(const TiXmlElement* element, const std::string& name);
// "true"/"yes" or "false"/"no" exactly; err 1 when absent or anything else.
bool getBoolAttribute(const TiXmlElement* element, const std::string& name);
std::string getElementName(const TiXmlElement* element);
// The element's one text node; err 1 for none (unless allowEmpty) or several.
std::string getText(const TiXmlElement* element, bool allowEmpty = false);
// " (line L column C)" for messages of the readers.
std::string positionText(const TiXmlNode* node);

} // namespace tinybind

#endif
