/*
 * Reads one XML element in a single pass over a writable buffer and returns false at the first
 * construct it does not handle. parse moves from one '<' to the next, keeps the open elements on a
 * stack and notes where names, values and texts end. The NULs are written after the whole text is
 * accepted, so a refused buffer is unchanged and can go to another parser. The lookups compare
 * NUL-terminated names and therefore need a successful parse. Their results point into the buffer
 * and the arrays, so both must stay in place while they are used.
 */
#include "packages/XmlFlatTree.h"

#include <cstring>

#include "common/NestingDepth.h"

namespace {

// Marks a link that has no target while links are still indexes.
const uint32_t NONE = UINT32_MAX;

// TinyXML's blanks (isspace in the C locale).
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

char* skipBlanks(char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

// A character TinyXML would change or read otherwise in a text or value:
// entities, UTF-8 sequences, line ends it counts on its own, the end of
// the text.
bool needsTinyXml(char c)
{
    return c == '&' || c == '\r' || c == '\0' || static_cast<unsigned char>(c) >= 0x80;
}

// Returns the position behind the name, or null when none starts here. Comments, CDATA and
// declarations are refused this way, since '!' and '?' cannot start a name.
char* readName(char* p)
{
    if (!isNameStart(*p))
        return nullptr;
    while (isNameChar(*p))
        ++p;
    return p;
}

} // namespace

bool XmlFlatTree::parse(std::vector<char>& buffer, bool keepWhiteSpace)
{
    elements.clear();
    attributeList.clear();
    open.clear();
    ends.clear();
    firstChildIndex.clear();
    nextSiblingIndex.clear();
    // The final NUL stops the scans below, none of which checks the buffer's length.
    if (buffer.empty() || buffer.back() != '\0')
        return false;
    char* p = skipBlanks(buffer.data());
    if (*p != '<')
        return false;
    for (;;) {
        // At a '<'.
        if (p[1] == '/') {
            if (open.empty())
                return false;
            const char* name = elements[open.back().element].name;
            char* q = p + 2;
            const char* n = name;
            // The name is not NUL-terminated yet: it ends where its
            // characters do.
            while (isNameChar(*n) && *q == *n) {
                ++q;
                ++n;
            }
            // The open name has characters left, as in <ab></a>. The reverse, <a></ab>, fails at
            // the test for '>' below.
            if (isNameChar(*n))
                return false;
            q = skipBlanks(q);
            if (*q != '>')
                return false;
            p = q + 1;
            open.pop_back();
            if (open.empty())
                break;
        } else {
            uint32_t index = static_cast<uint32_t>(elements.size());
            if (open.empty()) {
                if (index != 0)
                    return false;
            } else {
                // For <a><b/><c/></a>, b has index 1 and becomes the first child of element 0; c
                // has index 2 and becomes the next sibling of element 1.
                Open& parent = open.back();
                if (parent.lastChild == NONE)
                    firstChildIndex[parent.element] = index;
                else
                    nextSiblingIndex[parent.lastChild] = index;
                parent.lastChild = index;
            }
            char* nameEnd = readName(p + 1);
            if (!nameEnd)
                return false;
            // A tag's attributes are read before any child's, so a start index and a count are
            // enough to find them in attributeList.
            elements.push_back(Element{p + 1, nullptr, 0, static_cast<uint32_t>(attributeList.size()), 0,
                                       nullptr, nullptr});
            firstChildIndex.push_back(NONE);
            nextSiblingIndex.push_back(NONE);
            // The byte at nameEnd may be the '>' or '/' that is read next, so its NUL has to wait.
            ends.push_back(nameEnd);
            p = nameEnd;
            bool empty = false;
            for (;;) {
                p = skipBlanks(p);
                if (*p == '/') {
                    if (p[1] != '>')
                        return false;
                    p += 2;
                    empty = true;
                    break;
                }
                if (*p == '>') {
                    ++p;
                    break;
                }
                char* attributeEnd = readName(p);
                if (!attributeEnd)
                    return false;
                char* q = skipBlanks(attributeEnd);
                if (*q != '=')
                    return false;
                q = skipBlanks(q + 1);
                char quote = *q;
                if (quote != '"' && quote != '\'')
                    return false;
                char* value = ++q;
                // An unclosed quote ends at the buffer's NUL, which needsTinyXml reports.
                while (*q != quote) {
                    if (needsTinyXml(*q))
                        return false;
                    ++q;
                }
                // A repeated attribute is an error.
                Element& element = elements.back();
                size_t nameLength = static_cast<size_t>(attributeEnd - p);
                for (uint32_t a = element.firstAttribute; a < element.firstAttribute + element.attributes; ++a) {
                    const char* other = attributeList[a].name;
                    // Names have no NUL yet, so the earlier one must also end here: "id" and "id2"
                    // share two bytes but differ. The earlier name lies before p, so memcmp stays
                    // inside the buffer.
                    if (std::memcmp(other, p, nameLength) == 0 && !isNameChar(other[nameLength]))
                        return false;
                }
                attributeList.push_back(Attribute{p, value});
                ++element.attributes;
                ends.push_back(attributeEnd);
                ends.push_back(q);
                p = q + 1;
            }
            if (!empty) {
                if (open.size() >= MAX_NESTING_DEPTH)
                    return false;
                open.push_back(Open{index, NONE});
            } else if (open.empty()) {
                // A root of the form <a/> was never pushed, so the element is complete.
                break;
            }
        }
        // The content up to the next '<'.
        char* start = p;
        bool blank = true;
        bool innerBlank = false;
        bool lineFeed = false;
        char* lastNonBlank = nullptr;
        for (; *p != '<'; ++p) {
            char c = *p;
            if (isBlank(c)) {
                if (!blank)
                    innerBlank = true;
                // A "\r" is a blank and passes between tags; it leads to refusal below when the
                // same stretch holds text.
                lineFeed = lineFeed || c == '\r';
                continue;
            }
            if (needsTinyXml(c))
                return false;
            // Condensing would have to rewrite blanks between words, so "a b" is refused. Blanks
            // around the text can simply be cut: " ab " reads as "ab".
            if (!blank && innerBlank && !keepWhiteSpace)
                return false;
            innerBlank = false;
            blank = false;
            lastNonBlank = p;
        }
        if (!blank) {
            if (lineFeed)
                return false;
            // The stack is not empty here, because the loop ends as soon as the root is closed.
            Element& element = elements[open.back().element];
            // Later texts of the same element are counted but not kept.
            if (element.texts++ == 0) {
                if (keepWhiteSpace) {
                    element.text = start;
                    // p is at the '<' of the next tag, which is still to be parsed; this is
                    // another reason to put off the NULs.
                    ends.push_back(p);
                } else {
                    element.text = skipBlanks(start);
                    ends.push_back(lastNonBlank + 1);
                }
            }
        }
    }
    // Only blanks may follow the element.
    if (*skipBlanks(p) != '\0')
        return false;
    for (char* end : ends)
        *end = '\0';
    for (size_t i = 0; i < elements.size(); ++i) {
        // The array no longer grows, so addresses of its elements are stable until the next parse.
        elements[i].firstChild = firstChildIndex[i] == NONE ? nullptr : &elements[firstChildIndex[i]];
        elements[i].nextSibling = nextSiblingIndex[i] == NONE ? nullptr : &elements[nextSiblingIndex[i]];
    }
    return true;
}

// Looks at direct children, not deeper ones; parent must not be null.
const XmlFlatTree::Element* XmlFlatTree::firstChild(const Element* parent, const char* name)
{
    for (const Element* e = parent->firstChild; e; e = e->nextSibling)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

const XmlFlatTree::Element* XmlFlatTree::nextSibling(const Element* element, const char* name)
{
    for (const Element* e = element->nextSibling; e; e = e->nextSibling)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

const char* XmlFlatTree::attribute(const Element* element, const char* name) const
{
    for (uint32_t a = element->firstAttribute; a < element->firstAttribute + element->attributes; ++a)
        if (std::strcmp(attributeList[a].name, name) == 0)
            return attributeList[a].value;
    return nullptr;
}
